#!/usr/bin/python3
"""Reads the files of a run of examples/heat_history.pde back: the HISTORY
and SUMMARY pictures at both plot times (PIL: their size, and the two decaying
curves of the history where they must be), and the stored plot file with a
group per plot time holding both pictures.

Usage: check_heat_history.py RUN_FOLDER REFERENCE_FOLDER
Prints one line per failure and 'N passed, N failed' at the end."""
import math
import os
import sys

from PIL import Image

import storedplots

run = sys.argv[1]
results = []


def check(name, ok, detail=""):
    results.append(ok)
    if not ok:
        print("FAIL: %s %s" % (name, detail))


def path(name):
    return os.path.join(run, name)


# ---- the pictures of both plot times
for record in ("01", "02"):
    for time in ("1", "2"):
        name = "heat_history_%s_%s.png" % (record, time)
        try:
            im = Image.open(path(name))
            im.load()
            check(name + " size", im.size == (640, 480) and im.format == "PNG", str(im.size))
        except OSError as e:
            check(name + " opens", False, str(e))

# ---- the curves of the last history picture
# Curve a (the centre) and curve b (sin(pi/4) of it) in their palette
# colours, as this program's plot palette defines the first and second of
# two curves. The value scale is read off the two curves' starts (1 and
# sin(pi/4) at t = 0); both must then fall to exp(-2 pi^2 t) times their
# start, at the middle (t = 0.05) and the end (t = 0.1) of the time axis.
A, B = (6, 47, 230), (200, 207, 0)
try:
    im = Image.open(path("heat_history_01_2.png")).convert("RGB")
    w, h = im.size
    rows = {A: {}, B: {}}
    for x in range(int(w * 0.66)):  # the plot frame, left of the legend strip
        for y in range(h):
            p = im.getpixel((x, y))
            if p in rows:
                rows[p].setdefault(x, []).append(y)
    check("both curves drawn", len(rows[A]) > 200 and len(rows[B]) > 200,
          str((len(rows[A]), len(rows[B]))))
    x0, x1 = min(rows[A]), max(rows[A])
    check("curves share the time axis", abs(min(rows[B]) - x0) <= 2 and abs(max(rows[B]) - x1) <= 2,
          str((x0, x1, min(rows[B]), max(rows[B]))))

    def y_of(curve, x):
        near = [y for xx in range(x - 1, x + 2) for y in rows[curve].get(xx, [])]
        return sum(near) / len(near)

    ya, yb = y_of(A, x0 + 1), y_of(B, x0 + 1)
    check("a above b at the start", ya < yb, str((ya, yb)))
    start_b = math.sin(math.pi / 4)
    per_pixel = (1 - start_b) / (yb - ya)

    def value(curve, x):
        return 1 - (y_of(curve, x) - ya) * per_pixel

    for f, t in ((0.5, 0.05), (1.0, 0.1)):
        x = int(round(x0 + f * (x1 - x0))) - (1 if f == 1.0 else 0)
        decay = math.exp(-2 * math.pi ** 2 * t)
        for curve, start, name in ((A, 1.0, "a"), (B, start_b, "b")):
            got = value(curve, x)
            check("curve %s at t=%g" % (name, t), abs(got - start * decay) < 0.03,
                  "%.4f != %.4f" % (got, start * decay))
except (OSError, ValueError, ZeroDivisionError) as e:
    check("history curves", False, repr(e))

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

failed = results.count(False)
print("%d passed, %d failed" % (len(results) - failed, failed))
sys.exit(1 if failed else 0)
