#!/usr/bin/python3
"""Reads the files of a run of examples/pictures.pde back with readers of
their own: the PNGs through PIL (sizes, the colours of a painted contour of
u = x, the plot interiors against the reference pictures), the stored plot
file through a parser of its records, the EMF through a parser of its
records, and the EPS through Ghostscript.

Usage: check_pictures.py RUN_FOLDER REFERENCE_FOLDER
Prints one line per failure and 'N passed, N failed' at the end."""
import colorsys
import os
import struct
import subprocess
import sys

from PIL import Image, ImageChops, ImageStat

import storedplots
from storedplots import read_view, reader
from checks import check, finish, png_of_size
import frames

run, refs = sys.argv[1], sys.argv[2]


def path(name):
    return os.path.join(run, name)


# ---- PNG sizes: the width asked for, 3/4 of it high
sizes = {"pictures_01.png": 640, "pictures_02.png": 800, "pictures_03.png": 640,
         "pictures_04.png": 640, "pictures_05.png": 640, "pictures_06.png": 640}
for name, width in sizes.items():
    png_of_size(run, name, (width, width * 3 // 4))


# ---- the painted contour of u = x: vertical bands from magenta (low) to
# red (high) across the plot square
def plot_square(im):
    """The columns and rows of the coloured interior of the plot frame."""
    rgb = im.convert("RGB")
    w, h = rgb.size
    y = int(h * (1 - (0.097 + 0.95) / 2))  # middle of the plot frame window
    coloured = [x for x in range(int(w * 0.66)) if is_colour(rgb.getpixel((x, y)))]
    x = (coloured[0] + coloured[-1]) // 2
    rows = [yy for yy in range(h) if is_colour(rgb.getpixel((x, yy)))]
    return coloured[0], coloured[-1], rows[0], rows[-1]


def is_colour(p):
    r, g, b = p
    return max(p) - min(p) > 60


def hue(p):
    return colorsys.rgb_to_hsv(*(c / 255.0 for c in p))[0] * 360


try:
    im = Image.open(path("pictures_01.png")).convert("RGB")
    x0, x1, y0, y1 = plot_square(im)
    # Equal scales: a unit of x and of y take the same pixels, so the frame
    # and the painted unit square are square at either picture size.
    check("contour square", abs((x1 - x0) - (y1 - y0)) <= 1, str((x0, x1, y0, y1)))
    for name in ("pictures_01.png", "pictures_02.png"):
        fx0, fy0, fx1, fy1 = frames.frame_box(path(name))
        check(name + " frame square", abs((fx1 - fx0) - (fy1 - fy0)) <= 1,
              str((fx0, fy0, fx1, fy1)))
    ym = (y0 + y1) // 2
    at = lambda f, yy=ym: im.getpixel((int(x0 + f * (x1 - x0)), yy))
    # The palette colours of three bands of a 20-band spectrum, as this
    # program's plot palette defines them: lowest, middle, highest.
    expected = {0.025: (219, 0, 230), 0.525: (0, 207, 89), 0.975: (230, 29, 0)}
    for f, want in expected.items():
        for yy in (y0 + 5, ym, y1 - 5):
            got = at(f, yy)
            check("contour colour at x=%.3f" % f, got == want, "%s != %s" % (got, want))
    hues = [hue(at(0.05 + 0.1 * k)) for k in range(10)]
    # Red (hue 0) at the right, through green and blue to magenta at the left.
    check("contour hues fall from left to right",
          all(a >= b - 1 for a, b in zip(hues, hues[1:])), str(hues))
    check("contour ends", hues[0] > 260 and hues[-1] < 30, str(hues))
    for ref in ("pictures_01.png", "pictures_06.png"):
        got = Image.open(path(ref)).convert("RGB")
        gx0, gx1, gy0, gy1 = plot_square(got) if ref == "pictures_01.png" else (x0, x1, y0, y1)
        crop = got.crop((gx0 - 8, gy0 - 8, gx1 + 8, gy1 + 8)).resize((96, 96))
        reference = os.path.join(refs, ref.replace(".png", "_plot.png"))
        if os.environ.get("TOLV_WRITE_REFERENCES"):
            crop.save(reference)
        want = Image.open(reference).convert("RGB")
        diff = ImageStat.Stat(ImageChops.difference(crop, want)).mean
        check(ref + " against its reference", max(diff) < 6.0, str(diff))
except (OSError, IndexError) as e:
    check("contour pixels", False, repr(e))


# ---- the stored plot file, through the shared reader of its records
try:
    r = reader(open(path("pictures.pg6"), "rb").read())
    banner, run_line = r.text(), r.text()
    slots, modes, timedep, stages, zero = r.take("hhhhh")
    check("pg6 header", banner.startswith("Tolvane") and slots == 7 and zero == 0,
          str((banner, slots, modes, timedep, stages)))
    nodes, cells, rms, time, cycle, elapsed, stage, regrids, count, z = r.take("iiddiihhhh")
    check("pg6 group", count == 7 and nodes > 0 and cells > 0 and z == 0,
          str((nodes, cells, count)))
    titles = []
    for k in range(count):
        number, index, mode, counter = r.take("hhhh")
        titles.append(r.text())
        reserved = r.take("h")
        views = [read_view(r, 4 * number + i) for i in range(3)]
        # Every plot draws on the pane and in the plot frame; the SUMMARY
        # (PRINTONLY) keeps empty views.
        drawn = k < 6
        check("pg6 record %d" % (k + 1), number == k + 1 and counter == 1 and reserved == 0 and
              (views[0] > 0 and views[1] > 0) == drawn, str((number, index, mode, counter, views)))
    check("pg6 group end", r.take("h") == 0)
    check("pg6 titles", titles[0] == "u" and titles[3] == "grad(u)" and titles[6] == "SUMMARY",
          str(titles))
    before = r.at
    check("pg6 end record", r.text() == "END" and r.take("i") == before and r.at == len(r.data))
except (OSError, ValueError, struct.error) as e:
    check("pg6 parse", False, repr(e))

# ---- legends: the values a painted legend lists lie within its range.
# Regression: the arrows of the uniform field grad(u) = (1, 0) were listed
# up to 1.0005 above "max 1.0000" (its largest arrow, 1 + 1e-15, counted as
# past the level 1 and added a level beyond it).
try:
    _, groups = storedplots.read_file(path("pictures.pg6"))
    for rec in groups[0]["records"]:
        texts = rec["texts"][2]
        if "max" not in texts or "min" not in texts:
            continue
        top, bottom = float(texts[texts.index("max") + 1]), float(texts[texts.index("min") + 1])
        values = [float(t) for t in texts[texts.index("max") + 2:texts.index("min")]
                  if t.strip().replace(".", "", 1).lstrip("-").isdigit()]
        check("legend of %s within max and min" % rec["title"],
              values and max(values) <= top and min(values) >= bottom, str(texts))
except (OSError, ValueError) as e:
    check("legend ranges", False, repr(e))


def tick_gaps(im):
    """The pixels between the end of each tick of a colour legend (the dark
    line right of its colour boxes) and the first ink of the value beside it,
    in the rows just above and below the tick; negative where they overlap."""
    w, h = im.size
    px = im.load()
    dark = lambda p: sum(p) < 300
    x0, x1 = int(0.67 * w), int(0.97 * w)
    xb = max(x for x in range(x0, x1) for y in range(int(0.1 * h), int(0.9 * h), 3)
             if is_colour(px[x, y]))
    boxed = [y for y in range(h) if is_colour(px[xb - 3, y])]
    gaps = []
    for y in range(boxed[0] - 2, boxed[-1] + 3):
        if not dark(px[xb + 2, y]) or dark(px[xb + 2, y - 1]):
            continue
        x = xb + 2
        while x < x1 and dark(px[x, y]):
            x += 1
        if x - xb > 0.5 * (x1 - x0):
            continue  # the rule under the legend's labels
        ink = [xx for yy in (y - 3, y - 2, y + 2, y + 3) for xx in range(xb + 2, x1)
               if sum(px[xx, yy]) < 600]
        gaps.append(min(ink) - x if ink else w)
    return gaps


# Regression: the values of the VECTOR legend (six digits, 0.9995) ran into
# the ticks beside them (the value column was held to half the strip).
for name in ("pictures_01.png", "pictures_04.png"):
    try:
        gaps = tick_gaps(Image.open(path(name)).convert("RGB"))
        check(name + " legend values clear of their ticks", len(gaps) > 15 and min(gaps) >= 2,
              str(gaps))
    except (OSError, ValueError) as e:
        check(name + " legend ticks", False, repr(e))

# ---- the EMF: records from the header to the end record
try:
    data = open(path("pictures_02.emf"), "rb").read()
    kinds, at, records = {}, 0, 0
    while at < len(data):
        kind, size = struct.unpack_from("<II", data, at)
        if size < 8 or size % 4 or at + size > len(data):
            raise ValueError("record %d at %d: size %d" % (kind, at, size))
        if records == 0:
            check("emf header", kind == 1 and struct.unpack_from("<I", data, 40)[0] == 0x464D4520)
            nbytes, nrec = struct.unpack_from("<II", data, 48)
            dev = struct.unpack_from("<ii", data, 72)
            check("emf device", dev == (1024, 768), str(dev))
        if kind == 84:  # text: its UTF-16 string
            n, off = struct.unpack_from("<II", data, at + 44)
            kinds.setdefault("texts", []).append(
                data[at + off:at + off + 2 * n].decode("utf-16-le"))
        if kind == 43:  # rectangle: its box
            kinds.setdefault("boxes", []).append(struct.unpack_from("<iiii", data, at + 8))
        if kind in (3, 4):  # polygon, polyline: a count and that many points
            n = struct.unpack_from("<I", data, at + 24)[0]
            check("emf poly size", size == 28 + 8 * n, str((size, n)))
        kinds[kind] = kinds.get(kind, 0) + 1
        records += 1
        at += size
        if kind == 14:
            break
    check("emf totals", at == len(data) == nbytes and records == nrec, str((at, nbytes, records, nrec)))
    check("emf content", kinds.get(4, 0) > 0 and kinds.get(38, 0) > 0 and kinds.get(54, 0) > 10,
          str({k: v for k, v in kinds.items() if k not in ("texts", "boxes")}))
    check("emf title", "pictures of a linear field" in kinds.get("texts", []))
    # The plot frame (the rectangle left of the legend strip) is square.
    boxes = [b for b in kinds.get("boxes", []) if b[2] < 0.66 * 1024]
    check("emf frame square", len(boxes) == 1 and
          abs((boxes[0][2] - boxes[0][0]) - (boxes[0][3] - boxes[0][1])) <= 1, str(boxes))
except (OSError, ValueError, struct.error) as e:
    check("emf parse", False, repr(e))

# ---- the EPS: a square frame round a square clip window (the unit square)
try:
    fx0, fy0, fx1, fy1 = frames.eps_rectangles(path("pictures_02.eps"))[0]
    cx0, cy0, cx1, cy1 = frames.eps_rectangles(path("pictures_02.eps"), "closepath clip newpath")[0]
    check("eps frame square", abs((fx1 - fx0) - (fy1 - fy0)) <= 7, str((fx0, fy0, fx1, fy1)))
    check("eps unit square", abs((cx1 - cx0) - (cy1 - cy0)) <= 7, str((cx0, cy0, cx1, cy1)))
except (OSError, IndexError) as e:
    check("eps frame", False, repr(e))

# ---- the EPS through Ghostscript
out = path("eps_page.png")
proc = subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dEPSCrop",
                       "-sDEVICE=png16m", "-r72", "-sOutputFile=" + out, path("pictures_02.eps")],
                      capture_output=True, text=True)
check("eps through gs", proc.returncode == 0 and not proc.stderr.strip(), proc.stderr)
try:
    page = Image.open(out)
    check("eps page", page.size == (720, 540), str(page.size))
    colours = len(set(page.convert("RGB").getdata()))
    check("eps colours", colours > 20, str(colours))
except OSError as e:
    check("eps page", False, str(e))

finish()
