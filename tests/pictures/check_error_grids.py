#!/usr/bin/python3
"""Reads the files of a run of examples/error_grids.pde back: the stored plot
file holds, for every grid the log reports, a group drawn once that grid was
solved, with that grid's node and cell counts and error estimate and both
pictures of the error; the last group holds the plots. The PNGs of the plots
open with their size.

Usage: check_error_grids.py RUN_FOLDER REFERENCE_FOLDER
Prints one line per failure and 'N passed, N failed' at the end."""
import os
import re
import sys

import storedplots
from checks import check, finish, png_of_size

run = sys.argv[1]


def path(name):
    return os.path.join(run, name)


for name in ("error_grids_01.png", "error_grids_02.png"):
    png_of_size(run, name, (640, 480))

# The grids as the log reports them: number, nodes, cells, RMS error.
log = open(path("error_grids.log"), encoding="latin-1").read()
grids = [(int(g), int(n), int(c), float(e)) for g, n, c, e in
         re.findall(r"GRID (\d+) Nodes=(\d+) Cells=(\d+) RMS ERR= (\S+)", log)]
check("several grids", len(grids) >= 2, str(grids))

try:
    header, groups = storedplots.read_file(path("error_grids.pg6"))
    for grid, nodes, cells, rms in grids:
        # The group drawn once the grid was solved: the last one of the grid
        # that holds both pictures of the error (the monitor may also have
        # been drawn before, between the iterations).
        drawn = [g for g in groups[:-1] if g["regrids"] == grid and g["count"] == 2]
        ok = len(drawn) == 1
        if ok:
            g = drawn[0]
            titles = [r["title"] for r in g["records"]]
            ok = (g["nodes"] == nodes and g["cells"] == cells and
                  abs(g["rms"] - rms) <= 1e-3 * rms and titles == ["grid error", "error"] and
                  all(r["views"][1] > 0 for r in g["records"]))
        check("grid %d drawn with its error" % grid, ok, str(drawn))
    last = groups[-1]
    check("plots at the end", [r["title"] for r in last["records"]] == ["u", "error", "SUMMARY"],
          str(last["records"]))
    # The plot of the error was drawn once per grid and once more at the end.
    check("error plot counter", last["records"][1]["counter"] == len(grids) + 1,
          str(last["records"][1]))
except (OSError, ValueError, IndexError, KeyError) as e:
    check("pg6 parse", False, repr(e))

finish()
