"""The pass/fail record the picture checks share: a line per failed check
("FAIL: name detail"), and at the end "N passed, N failed" and the exit
status, 1 when any check failed."""
import os
import sys

results = []


def check(name, ok, detail=""):
    results.append(bool(ok))
    if not ok:
        print("FAIL: %s %s" % (name, detail))


def finish():
    failed = results.count(False)
    print("%d passed, %d failed" % (len(results) - failed, failed))
    sys.exit(1 if failed else 0)


def png_of_size(folder, name, size):
    """Checks that the PNG NAME in FOLDER opens with the SIZE (width, height)
    asked for."""
    from PIL import Image

    try:
        im = Image.open(os.path.join(folder, name))
        im.load()
        check(name + " size", im.size == size, str(im.size))
        check(name + " format", im.format == "PNG", str(im.format))
    except OSError as e:
        check(name + " opens", False, str(e))
