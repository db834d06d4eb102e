#!/usr/bin/python3
"""Reads the PNGs of runs of examples/cube_views.pde and examples/rod_grid.pde
back through PIL: each opens with the asked size, and its plot frame holds
what the plot draws: the painted cut plane the colours of a field rising
along y, the outlined cut plane, the surface plot and the 3D mesh lines and
faces over the frame's white, the 1D mesh its node marks.

Usage: check_views.py RUN_FOLDER
Prints one line per failure and 'N passed, N failed' at the end."""
import colorsys
import os
import sys

from PIL import Image
from checks import check, finish

run = sys.argv[1]


def frame(im):
    """The plot frame window of a picture (list 1), as pixels."""
    w, h = im.size
    return im.crop((int(0.02 * w), int((1 - 0.95) * h), int(0.66 * w), int((1 - 0.097) * h)))


def is_colour(p):
    return max(p) - min(p) > 60


def hue(p):
    return colorsys.rgb_to_hsv(*(c / 255.0 for c in p))[0] * 360


def share(im, test):
    px = list(im.getdata())
    return sum(1 for p in px if test(p)) / float(len(px))


pictures = ["cube_views_01.png", "cube_views_02.png", "cube_views_03.png",
            "cube_views_04.png", "rod_grid_01.png", "rod_grid_02.png"]
images = {}
for name in pictures:
    try:
        im = Image.open(os.path.join(run, name))
        im.load()
        check(name + " size", im.size == (640, 480), str(im.size))
        check(name + " format", im.format == "PNG", str(im.format))
        images[name] = im.convert("RGB")
    except OSError as e:
        check(name + " opens", False, str(e))

if "cube_views_01.png" in images:
    # u = sin(x) cosh(y) + 0.5 on z = 0.5: painted bands fill the plane.
    f = frame(images["cube_views_01.png"])
    check("painted cut plane", share(f, is_colour) > 0.3, str(share(f, is_colour)))
    # Along the middle row the colours run from magenta at x = 0 (the
    # lowest band) toward red as u rises with x.
    y = f.size[1] // 2
    row = [x for x in range(f.size[0]) if is_colour(f.getpixel((x, y)))]
    if row:
        hues = [hue(f.getpixel((int(row[0] + k / 10.0 * (row[-1] - row[0])), y)))
                for k in range(1, 10)]
        check("cut plane hues fall along x", all(a >= b - 1 for a, b in zip(hues, hues[1:])),
              str(hues))
        check("cut plane starts magenta", hues[0] > 260, str(hues))
    else:
        check("cut plane row", False, "no colour in the middle row")
for name in ("cube_views_02.png", "cube_views_03.png", "cube_views_04.png", "rod_grid_01.png"):
    if name in images:
        f = frame(images[name])
        drawn = share(f, lambda p: min(p) < 200)
        check(name + " draws in its frame", drawn > 0.01, str(drawn))
if "cube_views_04.png" in images:
    # The 3D mesh: painted faces (colours) outlined in black.
    f = frame(images["cube_views_04.png"])
    check("3D grid faces", share(f, is_colour) > 0.05, str(share(f, is_colour)))
    check("3D grid lines", share(f, lambda p: max(p) < 60) > 0.01,
          str(share(f, lambda p: max(p) < 60)))

finish()
