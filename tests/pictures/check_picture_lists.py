#!/usr/bin/python3
"""Pages of lines of text in pictures of 320 x 240, as a user gets them:
scripts run silently, their PNGs read back by PIL and their prints by
lines. A picture of 320 raises its texts to 9 pixels, and lines laid out a
text height apart ran into each other:
- the eigenvalue list of forty modes (0.033 of the frame apart, 21 lines to
  a column; the lowest touched the status line): each mode's line is a band
  of ink of its own, and each holds its eigenvalue (a SUMMARY without a
  REPORT of the mode listed "Mode 1:" and nothing);
- a SUMMARY page of four REPORTs (a fortieth of the frame apart): a band
  per report under the title's band;
- the legend of a painted contour of 21 levels (26 rows, a value at every
  tick): its values are bands of one line each;
- the two label lines of a legend ("grad(u)" over "ON y = 0.5", a row
  apart): two bands;
- the lines of an elevation's legend (its name, FROM, TO, then the curve):
  four bands;
- the vertical axis of a surface plot: its name ("u") is a band of ink of
  its own beside the numbers;
- the numbers along a foreshortened edge of a 3D box (the y axis of the
  mesh of examples/cube_views.pde) stand apart: each band of their ink is
  one number;
- the status line of the HISTORY and SUMMARY pages of
  examples/heat_history.pde (a time-dependent run's status line is long):
  its ink ends inside the picture.

Usage: check_picture_lists.py PATH_TO_TOLVANE
Prints one line per failure and 'N passed, N failed' at the end."""
import os
import subprocess
import sys
import tempfile

from PIL import Image

from checks import check, finish

MODES = 40
SQUARE = """VARIABLES
  u
EQUATIONS
  %s
BOUNDARIES
  REGION 1
    START(0,0) VALUE(u) = %s LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
PLOTS
"""
# The modes of a string (well apart, (n pi)^2), so that forty of them settle
# on a mesh the run needs not refine.
MODES_SCRIPT = """TITLE 'Forty modes'
COORDINATES CARTESIAN1
SELECT
  MODES = %d
  NGRID = 120
  REGRID = OFF
VARIABLES
  u
EQUATIONS
  u: dx(dx(u)) + lambda*u = 0
BOUNDARIES
  REGION 1
    START(0) POINT VALUE(u) = 0 LINE TO (1) POINT VALUE(u) = 0
PLOTS
  SUMMARY PRINT PNG(320)
END
""" % MODES
REPORTS = ("centre", "left", "integral", "seventh")
SUMMARY_SCRIPT = ("TITLE 'reports'\nSELECT NGRID = 4\n" + SQUARE % ("u: div(grad(u)) = 0", "x") +
                  "  SUMMARY PNG(320)\n"
                  "    REPORT val(u, 0.5, 0.5) AS 'centre'\n"
                  "    REPORT val(u, 0.25, 0.5) AS 'left'\n"
                  "    REPORT integral(u) AS 'integral'\n"
                  "    REPORT 1/7 AS 'seventh'\n"
                  "  CONTOUR(u) PAINTED PNG(320)\n"
                  "  ELEVATION(u) FROM (0,0.5) TO (1,0.5) PNG(320)\nEND\n")


SURFACE_SCRIPT = ("TITLE 'surface'\nSELECT NGRID = 4\n" +
                  SQUARE % ("u: div(grad(u)) = 0", "x*y") + "  SURFACE(u) PNG(320)\nEND\n")


BOX_SCRIPT = """TITLE 'box'
COORDINATES CARTESIAN3
SELECT NGRID = 4
VARIABLES
  u
EQUATIONS
  u: div(grad(u)) = 0
EXTRUSION SURFACE 'bottom' z = 0 LAYER 'slab' SURFACE 'top' z = 1
BOUNDARIES
  SURFACE 'bottom' VALUE(u) = z + 0.5*x
  SURFACE 'top' VALUE(u) = z + 0.5*x
  REGION 1
    START(0,0) VALUE(u) = z + 0.5*x LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
PLOTS
  VECTOR(grad(u)) ON y = 0.5 PNG(320)
END
"""


EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")


def run(work, name, script):
    """Writes the script NAME.pde into a folder of its own and runs it
    silently; the folder."""
    d = os.path.join(work, name)
    os.makedirs(os.path.join(d, "home"))
    with open(os.path.join(d, name + ".pde"), "w") as f:
        f.write(script)
    env = dict(os.environ, HOME=os.path.join(d, "home"))
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    r = subprocess.run([sys.argv[1], "/S", name + ".pde"], cwd=d, env=env, capture_output=True)
    check(name + " run", r.returncode == 0 and not r.stderr,
          "exit %d: %s" % (r.returncode, r.stderr.decode("utf-8", "replace")))
    return d


def ink_bands(px, rows, columns, darker_than=300):
    """The runs of rows (first, last + 1) that hold dark pixels (their red,
    green and blue summing below darker_than) in the columns."""
    bands, top = [], None
    for y in rows:
        inked = any(sum(px[x, y]) < darker_than for x in columns)
        if inked and top is None:
            top = y
        elif not inked and top is not None:
            bands.append((top, y))
            top = None
    if top is not None:
        bands.append((top, rows[-1] + 1))
    return bands


def picture(folder, name):
    im = Image.open(os.path.join(folder, name)).convert("RGB")
    check(name + " size", im.size == (320, 240), str(im.size))
    return im


with tempfile.TemporaryDirectory() as work:
    # ---- forty modes
    d = run(work, "modes", MODES_SCRIPT)
    try:
        lines = [l.split() for l in open(os.path.join(d, "modes.p00")) if l.startswith(" Mode ")]
        check("a printed line per mode", len(lines) == MODES, str(len(lines)))
        check("each with its eigenvalue",
              all(len(l) == 3 and float(l[2]) > 0 for l in lines), str(lines[:3]))
    except (OSError, ValueError) as e:
        check("print", False, repr(e))
    try:
        im = picture(d, "modes_00.png")
        w, h = im.size
        px = im.load()
        # Below the heading, three columns (the third in the empty legend
        # strip); the status line runs under all of them.
        rows = list(range(int(0.19 * h), h))
        columns = [range(int(a * w), int(b * w)) for a, b in ((0.04, 0.34), (0.34, 0.64),
                                                            (0.64, 0.99))]
        found = [ink_bands(px, rows, c) for c in columns]
        status = [b[-1] for b in found if b]
        check("status line under every column", len(status) == 3 and len(set(status)) == 1,
              str(found))
        mode_bands = [b for col in found for b in col[:-1]]
        check("a band per mode", len(mode_bands) == MODES, "%d bands: %s" % (len(mode_bands), found))
        tallest = max((b - a for a, b in mode_bands), default=0)
        check("each mode's band one line", 0 < tallest <= 10, "tallest %d" % tallest)
        check("the list inside the picture", not any(sum(px[w - 1, y]) < 600 for y in range(h)))
    except OSError as e:
        check("modes picture", False, repr(e))

    # ---- a SUMMARY page
    d = run(work, "reports", SUMMARY_SCRIPT)
    try:
        im = picture(d, "reports_01.png")
        w, h = im.size
        px = im.load()
        # Left of the page, from under the problem's title to above the
        # status line: the page's title ("SUMMARY"), then a line per report.
        bands = ink_bands(px, list(range(int(0.1 * h), int(0.8 * h))), range(int(0.3 * w)))
        check("a band per report under the title", len(bands) == 1 + len(REPORTS), str(bands))
        check("each report's band one line", all(b - a <= 10 for a, b in bands[1:]), str(bands))
    except OSError as e:
        check("summary picture", False, repr(e))
    try:
        im = picture(d, "reports_02.png")
        w, h = im.size
        px = im.load()
        # The values' column of the legend strip, from its max to its min.
        bands = ink_bands(px, list(range(int(0.1 * h), int(0.88 * h))),
                          range(int(0.8 * w), int(0.97 * w)))
        check("legend values", len(bands) >= 10, str(bands))
        check("each legend value one line", all(b - a <= 8 for a, b in bands), str(bands))
    except OSError as e:
        check("legend picture", False, repr(e))
    try:
        im = picture(d, "reports_03.png")
        w, h = im.size
        px = im.load()
        # The strip's texts, under the time stamp and above the map.
        bands = ink_bands(px, list(range(int(0.1 * h), int(0.4 * h))),
                          range(int(0.68 * w), int(0.85 * w)), 600)
        check("elevation legend lines apart", len(bands) == 4 and
              all(b - a <= 11 for a, b in bands), str(bands))
    except OSError as e:
        check("elevation picture", False, repr(e))

    # ---- a legend's two label lines
    d = run(work, "box", BOX_SCRIPT)
    try:
        im = picture(d, "box_01.png")
        w, h = im.size
        px = im.load()
        # The left of the legend strip, from its top to the rule under the
        # labels (a row of ink across the strip).
        columns = range(int(0.7 * w), int(0.8 * w))
        rule = next(y for y in range(int(0.05 * h), h // 2)
                    if all(sum(px[x, y]) < 300 for x in columns))
        # Grey edges count: the descender of the y is no line of its own.
        bands = ink_bands(px, list(range(int(0.05 * h), rule)), columns, 600)
        check("two label lines", len(bands) == 2 and all(b - a <= 11 for a, b in bands),
              str(bands))
    except (OSError, StopIteration) as e:
        check("label picture", False, repr(e))

    # ---- a surface plot's axis names
    # Regression: at 320 the name of the vertical axis touched its numbers.
    d = run(work, "surface", SURFACE_SCRIPT)
    try:
        im = picture(d, "surface_01.png")
        w, h = im.size
        px = im.load()
        # Left of the box the name (leftmost) and the numbers of the
        # vertical axis; in the rows of the name, the columns of each.
        strip, rows = range(int(0.2 * w)), range(int(0.1 * h), int(0.6 * h))
        first = next(x for x in strip if any(sum(px[x, y]) < 300 for y in rows))
        name_rows = [y for y in rows if any(sum(px[x, y]) < 300 for x in range(first, first + 3))]
        beside = range(name_rows[0] - 1, name_rows[-1] + 2)
        columns = [x for x in strip if any(sum(px[x, y]) < 300 for y in beside)]
        gaps = [b - a - 1 for a, b in zip(columns, columns[1:]) if b - a > 1]
        check("axis name apart from its numbers", gaps and gaps[0] >= 2,
              "inked columns %s" % columns)
    except (OSError, StopIteration, IndexError) as e:
        check("surface picture", False, repr(e))

    # ---- numbers along a foreshortened edge of a 3D box
    # Regression: at 320 the numbers of the y axis of a mesh seen from the
    # side ran into one another ("0.80.60.40.2").
    with open(os.path.join(EXAMPLES, "cube_views.pde")) as f:
        d = run(work, "cube_views", f.read().replace("PNG(640)", "PNG(320)"))
    try:
        im = picture(d, "cube_views_04.png")
        w, h = im.size
        px = im.load()
        # Left of the box, under the z axis's numbers and above the status
        # line, the y axis's numbers and its name; a row's part left of the
        # box ends where eight pixels in a row are inked (the mesh). The
        # edge runs steeply, so along it is nearly down the rows: the rows
        # of ink, closing gaps of three rows or less (those between the
        # glyphs of one number), are one number each.
        rows = list(range(int(0.58 * h), int(0.88 * h)))
        left = {y: next((x for x in range(int(0.3 * w))
                         if all(sum(px[x + k, y]) < 700 for k in range(8))), int(0.3 * w))
                for y in rows}
        bands = []
        inked = [y for y in rows if any(sum(px[x, y]) < 300 for x in range(left[y]))]
        for y in inked:
            if bands and y - bands[-1][1] < 4:
                bands[-1][1] = y + 1
            else:
                bands.append([y, y + 1])
        check("y numbers apart along their edge",
              len(bands) >= 2 and all(b - a <= 15 for a, b in bands), "row bands %s" % bands)
    except OSError as e:
        check("cube picture", False, repr(e))

    # ---- the status line of a time-dependent run's pages
    # Regression: at 320 the status line ran past the right edge even at the
    # least text size.
    with open(os.path.join(EXAMPLES, "heat_history.pde")) as f:
        d = run(work, "heat_history", f.read().replace("PNG(640)", "PNG(320)"))
    # The HISTORY at t = 0.05 and 0.1, the SUMMARY at 0.05.
    for name in ("heat_history_01_1.png", "heat_history_01_2.png", "heat_history_02_1.png"):
        try:
            im = picture(d, name)
            w, h = im.size
            px = im.load()
            # Under the plot frame and the legend strip, where only the
            # status line stands.
            inked = [x for x in range(w) for y in range(int(0.91 * h), h) if sum(px[x, y]) < 300]
            check(name + " status line inside", inked and max(inked) <= w - 3,
                  "ink from %s to %s" % (min(inked, default=None), max(inked, default=None)))
        except OSError as e:
            check(name, False, repr(e))

finish()
