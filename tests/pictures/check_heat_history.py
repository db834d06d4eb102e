#!/usr/bin/python3
"""Reads the files of a run of examples/heat_history.pde back: the HISTORY
and SUMMARY pictures at both plot times (PIL: their size, the two decaying
curves of the history where they must be, and the square outline of the mesh
in its legend), and the stored plot file with a
group per plot time holding both pictures.

Usage: check_heat_history.py RUN_FOLDER REFERENCE_FOLDER
Prints one line per failure and 'N passed, N failed' at the end."""
import math
import os
import sys

from PIL import Image

import storedplots
from checks import check, finish, png_of_size

run = sys.argv[1]


def path(name):
    return os.path.join(run, name)


# ---- the pictures of both plot times
for record in ("01", "02"):
    for time in ("1", "2"):
        png_of_size(run, "heat_history_%s_%s.png" % (record, time), (640, 480))

# ---- the curves of the last history picture
# Curve a (the centre) and curve b (sin(pi/4) of it) in their palette
# colours, as this program's plot palette defines the first and second of
# two curves; the second, a light yellow-green, darkened as lines on white
# are (it was too pale to read). The scales are read off the grid: six grey columns for
# t = 0, 0.02 .. 0.1 and ten grey rows for u = 1, 0.9 .. 0.1 inside the frame
# (whose own edges are grey too). Each curve has a gap where its label sits,
# placed at random along it, so a curve is read at its pixel column nearest
# the time asked. Both must start at 1 and sin(pi/4) and fall to
# exp(-2 pi^2 t) times their start at t = 0.05 and t = 0.1.
A, B = (6, 47, 230), (147, 152, 0)
GRID = (127, 127, 127)
try:
    im = Image.open(path("heat_history_01_2.png")).convert("RGB")
    w, h = im.size
    frame_w = int(w * 0.66)  # the plot frame, left of the legend strip
    rows = {A: {}, B: {}}
    grid_cols, grid_rows = {}, {}
    for x in range(frame_w):
        for y in range(h):
            p = im.getpixel((x, y))
            if p in rows:
                rows[p].setdefault(x, []).append(y)
            elif p == GRID:
                grid_cols[x] = grid_cols.get(x, 0) + 1
                grid_rows[y] = grid_rows.get(y, 0) + 1
    check("both curves drawn", len(rows[A]) > 200 and len(rows[B]) > 200,
          str((len(rows[A]), len(rows[B]))))
    cols = sorted(x for x, n in grid_cols.items() if n > h * 0.5)[1:-1]
    lines = sorted(y for y, n in grid_rows.items() if n > frame_w * 0.5)[1:-1]
    check("time and value grid", len(cols) == 6 and len(lines) == 10, str((cols, lines)))
    x0, x1 = cols[0], cols[-1]
    y_one, y_tenth = lines[0], lines[-1]

    def value(curve, t):
        """The curve's value at its drawn column nearest time t, and that
        column's time."""
        want = x0 + t / 0.1 * (x1 - x0)
        x = min(rows[curve], key=lambda xx: abs(xx - want))
        check("curve drawn near t=%g" % t, abs(x - want) <= 12, str((x, want)))
        ys = rows[curve][x]
        y = sum(ys) / len(ys)
        return 1 - (y - y_one) * 0.9 / (y_tenth - y_one), (x - x0) / (x1 - x0) * 0.1

    for curve, start, name in ((A, 1.0, "a"), (B, math.sin(math.pi / 4), "b")):
        for t in (0.0, 0.05, 0.1):
            got, at = value(curve, t)
            want = start * math.exp(-2 * math.pi ** 2 * at)
            check("curve %s at t=%g" % (name, at), abs(got - want) < 0.03,
                  "%.4f != %.4f" % (got, want))
except (OSError, ValueError, IndexError) as e:
    check("history curves", False, repr(e))

# ---- the legend names each curve in the colour it is drawn with (it named
# "u" in a teal neither curve had): text in both curves' colours, and in
# no other, in the upper half of the legend strip. The text is smoothed
# into the white: its pixels are told by their hue, blue for A, yellow-green
# for B.
def hue_of(p):
    r, g, b = p
    if b - max(r, g) > 50:
        return A
    if min(r, g) - b > 40 and abs(r - g) < 40:
        return B
    if max(p) - min(p) > 40:
        return "other"
    return None


try:
    im = Image.open(path("heat_history_01_2.png")).convert("RGB")
    w, h = im.size
    counts = {A: 0, B: 0, "other": 0}
    for x in range(int(w * 0.67), int(w * 0.97)):
        for y in range(int(h * (1 - 0.93)), int(h * 0.5)):
            c = hue_of(im.getpixel((x, y)))
            if c:
                counts[c] += 1
    check("legend lines in the curves' colours",
          counts[A] > 20 and counts[B] > 20 and counts["other"] < 20, str(counts))
except (OSError, ValueError) as e:
    check("legend colours", False, repr(e))

# ---- the outline of the mesh under the legend: the unit square drawn
# square, in black, in the lower half of the legend strip (the right part
# of the page, 0.67 to 0.97 across and 0.10 to 0.93 up).
try:
    im = Image.open(path("heat_history_01_2.png")).convert("RGB")
    w, h = im.size
    x_lo, x_hi = int(w * 0.67), int(w * 0.97)
    y_lo, y_hi = int(h * (1 - 0.93)), int(h * (1 - 0.10))
    middle = (y_lo + y_hi) // 2
    xs, ys = [], []
    for x in range(x_lo, x_hi):
        for y in range(middle, y_hi):
            if im.getpixel((x, y)) == (0, 0, 0):
                xs.append(x)
                ys.append(y)
    check("mesh outline drawn", len(xs) > 100, str(len(xs)))
    if xs:
        across, up = max(xs) - min(xs), max(ys) - min(ys)
        check("mesh outline square", across > 50 and abs(across - up) <= 2,
              "%d x %d pixels" % (across, up))
except (OSError, ValueError) as e:
    check("mesh outline", False, repr(e))

# ---- the stored plot file: a group per plot time with the HISTORY and the
# SUMMARY drawn
try:
    header, groups = storedplots.read_file(path("heat_history.pg6"))
    check("header", header["timedep"] == 1 and header["modes"] == 0, str(header))
    check("two groups", len(groups) == 2, str(len(groups)))
    for k, g in enumerate(groups):
        check("group %d time" % (k + 1), abs(g["time"] - 0.05 * (k + 1)) < 1e-9, str(g["time"]))
        titles = [r["title"] for r in g["records"]]
        check("group %d titles" % (k + 1), titles == ["u", "SUMMARY"], str(titles))
        for r in g["records"]:
            check("group %d %s drawn" % (k + 1, r["title"]),
                  r["counter"] == k + 1 and r["views"][0] > 0 and r["views"][1] > 0, str(r))
except (OSError, ValueError) as e:
    check("pg6 parse", False, repr(e))

finish()
