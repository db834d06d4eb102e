#!/usr/bin/python3
"""The eigenvalue list of forty modes in a picture of 320 x 240, as a user
gets it: a script run silently, its PNG read back by PIL and its print by
lines. Each mode's line is a band of ink of its own (at 0.033 of the frame,
21 lines to a column, the picture drew them into each other; the lowest
touched the status line), and every line holds its eigenvalue (a SUMMARY
without a REPORT of the mode listed "Mode 1:" and nothing).

Usage: check_eigen_list.py PATH_TO_TOLVANE
Prints one line per failure and 'N passed, N failed' at the end."""
import os
import subprocess
import sys
import tempfile

from PIL import Image

from checks import check, finish

MODES = 40
SCRIPT = """TITLE 'Forty modes'
SELECT
  MODES = %d
  NGRID = 8
  ERRLIM = 1e-2
VARIABLES
  u
EQUATIONS
  u: div(grad(u)) + lambda*u = 0
BOUNDARIES
  REGION 1
    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
PLOTS
  SUMMARY PRINT PNG(320)
END
""" % MODES


def ink_bands(px, rows, columns):
    """The runs of rows (first, last + 1) that hold dark pixels in the columns."""
    bands, top = [], None
    for y in rows:
        inked = any(sum(px[x, y]) < 300 for x in columns)
        if inked and top is None:
            top = y
        elif not inked and top is not None:
            bands.append((top, y))
            top = None
    if top is not None:
        bands.append((top, rows[-1] + 1))
    return bands


with tempfile.TemporaryDirectory() as work:
    os.makedirs(os.path.join(work, "home"))
    with open(os.path.join(work, "modes.pde"), "w") as f:
        f.write(SCRIPT)
    env = dict(os.environ, HOME=os.path.join(work, "home"))
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    r = subprocess.run([sys.argv[1], "/S", "modes.pde"], cwd=work, env=env, capture_output=True)
    check("run", r.returncode == 0 and not r.stderr,
          "exit %d: %s" % (r.returncode, r.stderr.decode("utf-8", "replace")))

    try:
        lines = [l.split() for l in open(os.path.join(work, "modes.p00")) if l.startswith(" Mode ")]
        check("a printed line per mode", len(lines) == MODES, str(len(lines)))
        check("each with its eigenvalue",
              all(len(l) == 3 and float(l[2]) > 0 for l in lines), str(lines[:3]))
    except (OSError, ValueError) as e:
        check("print", False, repr(e))

    try:
        im = Image.open(os.path.join(work, "modes_00.png")).convert("RGB")
        check("size", im.size == (320, 240), str(im.size))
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
        check("each band one line", 0 < tallest <= 10, "tallest %d" % tallest)
        # Nothing runs past the right edge.
        check("inside the picture", not any(sum(px[w - 1, y]) < 600 for y in range(h)))
    except OSError as e:
        check("picture", False, repr(e))

finish()
