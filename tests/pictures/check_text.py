#!/usr/bin/python3
"""Texts that are not ASCII reach every picture as the characters written
(they were drawn as their UTF-8 bytes read as Latin-1, "WÃ¤rme"). The same
script, saved in UTF-8 and in Latin-1, is run silently; its title and its
AS label are read back from the stored plot file (UTF-8), the EMF's text
records (UTF-16), the EPS through Ghostscript's text extraction, and the
PNG, whose title must be drawn alike from both files and unlike a title of
those misread characters. The EPS names itself by its file name.

Usage: check_text.py PATH_TO_TOLVANE WORK_FOLDER
Prints one line per failure and 'N passed, N failed' at the end."""
import os
import struct
import subprocess
import sys

from PIL import Image, ImageChops

import storedplots
from checks import check, finish

exe, work = sys.argv[1], sys.argv[2]
TITLE = "Wärmeleitung - Platte 20 °C"
LABEL = "Temperatur in °C (µ±½)"
SCRIPT = """TITLE '%s'
VARIABLES
  u
EQUATIONS
  div(grad(u)) = 0
BOUNDARIES
  REGION 1
    START(0,0) VALUE(u) = 20*x LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
PLOTS
  CONTOUR(u) AS '%s' PNG(640) EPS EMF
END
"""


def run(folder, title, encoding):
    """Writes the script text.pde in the encoding into a folder of its own
    and runs it silently; the folder."""
    d = os.path.join(work, folder)
    os.makedirs(os.path.join(d, "home"))
    with open(os.path.join(d, "text.pde"), "wb") as f:
        f.write((SCRIPT % (title, LABEL)).encode(encoding))
    env = dict(os.environ, HOME=os.path.join(d, "home"))
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    r = subprocess.run([exe, "/S", "text.pde"], cwd=d, env=env, capture_output=True)
    check(folder + " run", r.returncode == 0 and not r.stderr,
          "exit %d: %s" % (r.returncode, r.stderr.decode("utf-8", "replace")))
    return d


def emf_texts(path):
    """The texts of the EMF's text records (EMR_EXTTEXTOUTW, UTF-16)."""
    data = open(path, "rb").read()
    texts, at = [], 0
    while at + 8 <= len(data):
        kind, size = struct.unpack_from("<II", data, at)
        if size < 8:
            raise ValueError("record of %d bytes at %d" % (size, at))
        if kind == 84:
            count, offset = struct.unpack_from("<II", data, at + 44)
            texts.append(data[at + offset:at + offset + 2 * count].decode("utf-16-le"))
        at += size
        if kind == 14:  # EMR_EOF
            break
    return texts


utf8 = run("utf8", TITLE, "utf-8")
latin1 = run("latin1", TITLE, "latin-1")
misread = run("misread", TITLE.encode("utf-8").decode("latin-1"), "utf-8")

for folder in (utf8, latin1):
    name = os.path.basename(folder)
    try:
        header, groups = storedplots.read_file(os.path.join(folder, "text.pg6"))
        texts = [t for r in groups[0]["records"] for view in r["texts"] for t in view]
        check(name + " stored title", TITLE in texts, str(texts[:3]))
        check(name + " stored label", any(LABEL in t for t in texts), str(texts))
    except (OSError, ValueError, IndexError) as e:
        check(name + " pg6", False, repr(e))
    try:
        texts = emf_texts(os.path.join(folder, "text_01.emf"))
        check(name + " EMF title", TITLE in texts, str(texts[:3]))
        check(name + " EMF label", any(LABEL in t for t in texts), str(texts))
    except (OSError, ValueError, struct.error) as e:
        check(name + " EMF", False, repr(e))
    eps = os.path.join(folder, "text_01.eps")
    r = subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=txtwrite",
                        "-sOutputFile=-", eps], capture_output=True)
    shown = r.stdout.decode("utf-8", "replace")
    check(name + " EPS title", TITLE in shown, shown[:200])
    check(name + " EPS label", LABEL in shown, shown[:400])
    try:
        first = open(eps, "rb").read().split(b"\n")[:3]
        check(name + " EPS names its file", first[2] == b"%%Title: text_01.eps", str(first))
    except (OSError, IndexError) as e:
        check(name + " EPS", False, repr(e))


def title_area(folder):
    """The top left of the PNG, where the title stands (the run's time stamp
    stands at the right)."""
    im = Image.open(os.path.join(folder, "text_01.png")).convert("RGB")
    w, h = im.size
    return im.crop((0, 0, w // 2, h // 12))


try:
    a, b, c = title_area(utf8), title_area(latin1), title_area(misread)
    check("PNG title drawn from UTF-8 as from Latin-1",
          ImageChops.difference(a, b).getbbox() is None)
    check("PNG title drawn", a.getextrema() != ((255, 255),) * 3)
    check("PNG title unlike the misread one", ImageChops.difference(a, c).getbbox() is not None)
except OSError as e:
    check("PNG", False, repr(e))

finish()
