#!/usr/bin/python3
"""Reads the files of a run of examples/membrane_modes.pde back: the stored
plot file holds one group, the eigenvalue list first and then the CONTOUR of
each mode titled with its mode number; each mode's PNG opens with its size
and shows a picture of its own.

Usage: check_membrane_modes.py RUN_FOLDER REFERENCE_FOLDER
Prints one line per failure and 'N passed, N failed' at the end."""
import os
import sys

from PIL import Image, ImageChops

import storedplots
from checks import check, finish

run = sys.argv[1]


def ink_bands(im, rows, columns):
    """The runs of rows (first, last + 1) that hold dark pixels in the columns."""
    px = im.load()
    bands, top = [], None
    for y in list(rows) + [None]:
        inked = y is not None and any(sum(px[x, y][:3]) < 300 for x in columns)
        if inked and top is None:
            top = y
        elif not inked and top is not None:
            bands.append((top, y if y is not None else rows[-1] + 1))
            top = None
    return bands


modes = 6
records = []


try:
    header, groups = storedplots.read_file(os.path.join(run, "membrane_modes.pg6"))
    check("header", header["modes"] == modes and header["timedep"] == 0, str(header))
    check("one group", len(groups) == 1, str(len(groups)))
    records = groups[0]["records"]
    check("group count", groups[0]["count"] == modes + 1, str(groups[0]["count"]))
    first = records[0]
    check("eigenvalue list", (first["number"], first["index"], first["mode"], first["counter"],
                              first["title"]) == (1, 1, 0, 1, "Eigenvalues:") and
          first["views"][1] > 0, str(first))
    for m in range(1, modes + 1):
        rec = records[m] if m < len(records) else {}
        check("mode %d record" % m, rec.get("title") == "u #%d" % m and rec.get("mode") == m and
              rec.get("number") == m + 1 and rec.get("counter") == 1 and
              rec.get("views", [0, 0])[1] > 0, str(rec))
except (OSError, ValueError, IndexError) as e:
    check("pg6 parse", False, repr(e))

# ---- the eigenvalue list: the SUMMARY, which stands before every plot
# (number 00), is printed as membrane_modes.p00 with a line per mode and
# drawn as membrane_modes_00.png (it wrote no picture, and its print was
# membrane_modes_0.p00, as if of a mode 0).
try:
    lines = open(os.path.join(run, "membrane_modes.p00")).read().split("\n")
    modes_listed = [l for l in lines if l.startswith(" Mode ")]
    check("eigenvalue print", len(modes_listed) == modes and "ratio=" in modes_listed[0],
          str(modes_listed))
except OSError as e:
    check("eigenvalue print", False, repr(e))
check("no print of mode 0", not any(f.startswith("membrane_modes_0.") for f in os.listdir(run)),
      str(sorted(os.listdir(run))))
try:
    im = Image.open(os.path.join(run, "membrane_modes_00.png")).convert("RGB")
    check("eigenvalue picture size", im.size == (320, 240), str(im.size))
    # Its lines of text: dark pixels in the rows of the mode lines.
    dark = sum(1 for p in im.getdata() if sum(p) < 200)
    check("eigenvalue picture drawn", dark > 500, str(dark))
    # Regression: at 320 the list's lines were drawn into each other and the
    # status line ran off the right edge. Below the list's title, each mode's
    # line is a band of rows of its own; the status line ends inside.
    w, h = im.size
    px = im.load()
    inked = [any(sum(px[x, y]) < 300 for x in range(w // 2)) for y in range(h)]
    bands, y = [], int(0.2 * h)
    while y < int(0.75 * h):
        if inked[y]:
            top = y
            while inked[y]:
                y += 1
            bands.append((top, y))
        y += 1
    check("eigenvalue lines apart", len(bands) == modes, str(bands))
    footer = [x for y in range(int(0.75 * h), h) for x in range(w) if sum(px[x, y]) < 300]
    check("status line inside", footer and max(footer) < w - 2,
          "rightmost ink at %s of %d" % (max(footer) if footer else None, w))
except OSError as e:
    check("eigenvalue picture", False, repr(e))

pictures = []
for m in range(1, modes + 1):
    name = "membrane_modes_01_%d.png" % m
    try:
        im = Image.open(os.path.join(run, name)).convert("RGB")
        check(name + " size", im.size == (320, 240), str(im.size))
        pictures.append(im)
    except OSError as e:
        check(name + " opens", False, str(e))
# The legend's numbers can be read in a picture of 320: the rows of its
# values (the numbers among the legend texts of the first mode's stored
# view) stand at least 8 pixels apart (they stood 4.4 apart, with digits 5
# pixels high, then 6.7 apart with a text of 9 pixels).
if pictures and records:
    im = pictures[0]
    w, h = im.size
    values = [t for t in records[1]["texts"][2] if t.strip().replace(".", "", 1).lstrip("-").isdigit()]
    # Rows with text (in the level colours) in the values' part of the strip.
    dark = [y for y in range(int(h * 0.07), int(h * 0.9))
            if any(min(im.getpixel((x, y))) < 160 for x in range(int(w * 0.78), int(w * 0.97)))]
    pitch = (dark[-1] - dark[0]) / (len(values) - 1) if len(values) > 1 and dark else 0
    check("legend rows readable", len(values) >= 10 and pitch >= 8, "%d values, %.1f pixels apart"
          % (len(values), pitch))

# Regression: at 320 the page's two bottom lines (the status line and the
# mode's line under it) were drawn into each other. At the left edge, where
# only they stand, below the plot they are two bands of ink apart.
for m, im in enumerate(pictures, 1):
    w, h = im.size
    bands = ink_bands(im, range(int(0.8 * h), h), range(int(0.07 * w)))
    check("mode %d bottom lines apart" % m, len(bands) == 2, str(bands))

# Every mode draws its own contours: no two pictures are the same.
for i in range(len(pictures)):
    for j in range(i + 1, len(pictures)):
        check("modes %d and %d differ" % (i + 1, j + 1),
              ImageChops.difference(pictures[i], pictures[j]).getbbox() is not None)

finish()
