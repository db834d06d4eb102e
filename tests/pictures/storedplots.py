"""A reader of the stored plot file of a run, of its own: the header, the
groups (group header, per-plot records with their three views, the closing
0) and the end record."""
import struct


class reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def take(self, fmt):
        v = struct.unpack_from("<" + fmt, self.data, self.at)
        self.at += struct.calcsize("<" + fmt)
        return v[0] if len(v) == 1 else v

    def text(self):
        n = self.take("h")
        s = self.data[self.at:self.at + n].decode("latin-1")
        self.at += n
        return s

    def at_end_record(self):
        return self.data[self.at:self.at + 5] == b"\x03\x00END"


def read_view(r, tag, texts=None):
    """One display-list view: its header and tag, then its records up to the
    0 word; returns the record count. With a list for texts, the texts its
    print records hold (UTF-8) are appended to it."""
    head, got = r.take("I"), r.take("i")
    if head != (1 << 16 | 37) or got != tag:
        raise ValueError("view %d: header %x tag %d" % (tag, head, got))
    records = 0
    while True:
        word = r.take("I")
        if word == 0:
            return records
        count = word >> 16
        if texts is not None and word & 0xFFFF == 30:
            raw = r.data[r.at:r.at + 4 * count]
            texts.append(raw.split(b"\0")[0].decode("utf-8"))
        r.at += 4 * count
        records += 1


def read_file(path):
    """The whole file: (header, groups); each group a dict with its header
    fields and its records, each record a dict with its fields, the record
    counts of its three views and the texts drawn in them ("texts", one list
    per view). Raises ValueError on a malformed file."""
    r = reader(open(path, "rb").read())
    header = {"banner": r.text(), "run": r.text()}
    header["slots"], header["modes"], header["timedep"], header["stages"], zero = r.take("hhhhh")
    if zero != 0:
        raise ValueError("header end %d" % zero)
    groups = []
    while not r.at_end_record():
        g = dict(zip(("nodes", "cells", "rms", "time", "cycle", "elapsed", "stage", "regrids",
                      "count", "zero"), r.take("iiddiihhhh")))
        g["records"] = []
        for _ in range(g["count"]):
            rec = dict(zip(("number", "index", "mode", "counter"), r.take("hhhh")))
            rec["title"] = r.text()
            rec["reserved"] = r.take("h")
            rec["texts"] = [[], [], []]
            rec["views"] = [read_view(r, 4 * rec["number"] + i, rec["texts"][i]) for i in range(3)]
            g["records"].append(rec)
        if r.take("h") != 0:
            raise ValueError("group %d has no closing 0" % (len(groups) + 1))
        groups.append(g)
    before = r.at
    if r.text() != "END" or r.take("i") != before or r.at != len(r.data):
        raise ValueError("end record")
    return header, groups
