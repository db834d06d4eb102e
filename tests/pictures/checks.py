"""The pass/fail record the picture checks share: a line per failed check
("FAIL: name detail"), and at the end "N passed, N failed" and the exit
status, 1 when any check failed."""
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
