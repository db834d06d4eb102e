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
modes = 6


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

pictures = []
for m in range(1, modes + 1):
    name = "membrane_modes_01_%d.png" % m
    try:
        im = Image.open(os.path.join(run, name)).convert("RGB")
        check(name + " size", im.size == (320, 240), str(im.size))
        pictures.append(im)
    except OSError as e:
        check(name + " opens", False, str(e))
# Every mode draws its own contours: no two pictures are the same.
for i in range(len(pictures)):
    for j in range(i + 1, len(pictures)):
        check("modes %d and %d differ" % (i + 1, j + 1),
              ImageChops.difference(pictures[i], pictures[j]).getbbox() is not None)

finish()
