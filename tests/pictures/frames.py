"""The plot frame of a 2D picture read back from its files: the frame lines
of a PNG (the frame colour's long rows and columns left of the legend strip),
the coloured area inside it, and the frame rectangle of an EPS (the largest
stroked rectangle of its paths) with its clip window."""
import re

from PIL import Image

FRAME = (127, 127, 127)  # the frame colour of this program's plot palette


def frame_box(path):
    """(left, top, right, bottom) pixel lines of the frame of a PNG."""
    im = Image.open(path).convert("RGB")
    w, h = im.size
    px = im.load()
    fw = int(w * 0.66)  # the plot frame window, left of the legend strip
    rows = [y for y in range(h) if sum(px[x, y] == FRAME for x in range(fw)) > fw * 0.4]
    cols = [x for x in range(fw) if sum(px[x, y] == FRAME for y in range(h)) > h * 0.4]
    return cols[0], rows[0], cols[-1], rows[-1]


def is_colour(p):
    return max(p) - min(p) > 60


def painted_box(path):
    """(left, top, right, bottom) pixels of the coloured area across the
    middle of the frame of a PNG."""
    x0, y0, x1, y1 = frame_box(path)
    im = Image.open(path).convert("RGB")
    px = im.load()
    ym = (y0 + y1) // 2
    xs = [x for x in range(x0, x1) if is_colour(px[x, ym])]
    xm = (xs[0] + xs[-1]) // 2
    ys = [y for y in range(y0, y1) if is_colour(px[xm, y])]
    return xs[0], ys[0], xs[-1], ys[-1]


def eps_rectangles(path, ending="CS"):
    """The rectangles of an EPS's paths that end in the given words (CS the
    stroked ones, "closepath clip newpath" the clip windows) as (left,
    bottom, right, top) in its own units, largest first."""
    number = r"(-?\d+)"
    pattern = re.compile(r"^%s %s N %s %s L %s %s L %s %s L %s$" % ((number,) * 8 + (ending,)),
                         re.M)
    boxes = []
    for m in pattern.finditer(open(path, encoding="latin-1").read()):
        v = [int(s) for s in m.groups()]
        xs, ys = v[0::2], v[1::2]
        boxes.append((min(xs), min(ys), max(xs), max(ys)))
    return sorted(boxes, key=lambda b: (b[2] - b[0]) * (b[3] - b[1]), reverse=True)
