#!/usr/bin/python3
"""Reads the pictures of a run of examples/wide_plate.pde back: the painted
contour of the 2 x 1 plate keeps equal scales (a square frame, a coloured
plate twice as wide as high, in its 1024-pixel PNG and in its EPS), and the
elevation, which keeps no aspect, fills a frame of its own.

Usage: check_wide_plate.py RUN_FOLDER REFERENCE_FOLDER
Prints one line per failure and 'N passed, N failed' at the end."""
import os
import sys

import frames
from checks import check, finish, png_of_size

run = sys.argv[1]


def path(name):
    return os.path.join(run, name)


for name in ("wide_plate_01.png", "wide_plate_02.png"):
    png_of_size(run, name, (1024, 768))

# ---- the contour: equal scales in the PNG
try:
    x0, y0, x1, y1 = frames.frame_box(path("wide_plate_01.png"))
    check("frame square", abs((x1 - x0) - (y1 - y0)) <= 1, str((x0, y0, x1, y1)))
    px0, py0, px1, py1 = frames.painted_box(path("wide_plate_01.png"))
    check("plate twice as wide as high", abs((px1 - px0) - 2 * (py1 - py0)) <= 2,
          str((px0, py0, px1, py1)))
    # The box widened by 5 % per side: the plate's 2 units take 1 / 1.1 of
    # the frame's width, and it stands in the middle of the frame's height.
    check("plate across the frame", abs((px1 - px0) - (x1 - x0) / 1.1) <= 3,
          str((px1 - px0, x1 - x0)))
    check("plate in the middle", abs((py0 + py1) - (y0 + y1)) <= 3, str((py0, py1, y0, y1)))
except (OSError, IndexError) as e:
    check("contour frame", False, repr(e))

# ---- and in the EPS: the frame and the clip window of the plate
try:
    fx0, fy0, fx1, fy1 = frames.eps_rectangles(path("wide_plate_01.eps"))[0]
    cx0, cy0, cx1, cy1 = frames.eps_rectangles(path("wide_plate_01.eps"),
                                               "closepath clip newpath")[0]
    check("eps frame square", abs((fx1 - fx0) - (fy1 - fy0)) <= 7, str((fx0, fy0, fx1, fy1)))
    check("eps plate twice as wide as high", abs((cx1 - cx0) - 2 * (cy1 - cy0)) <= 7,
          str((cx0, cy0, cx1, cy1)))
except (OSError, IndexError) as e:
    check("eps frame", False, repr(e))

# ---- the elevation keeps no aspect: its frame fills the frame window both
# ways, not a square part of it.
try:
    ex0, ey0, ex1, ey1 = frames.frame_box(path("wide_plate_02.png"))
    check("elevation frame", ex1 - ex0 > 0.5 * 1024 and ey1 - ey0 > 0.7 * 768,
          str((ex0, ey0, ex1, ey1)))
except (OSError, IndexError) as e:
    check("elevation frame", False, repr(e))

finish()
