#!/usr/bin/env bash
# The pictures of whole 3D and 1D runs, as a user gets them:
# examples/cube_views.pde (contours on two cut planes, a surface plot on a
# named surface, the 3D GRID) and examples/rod_grid.pde (the 1D GRID) run
# silently by the program, then their PNGs read back by PIL (check_views.py).
# Usage: run_views.sh PATH_TO_TOLVANE EXAMPLES_FOLDER
set -u
exe="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"
for script in cube_views rod_grid; do
    cp "$2/$script.pde" "$work/"
    status=0
    (cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" "$exe" /S "$script.pde") \
        >"$work/out" 2>"$work/err" || status=$?
    if [ "$status" != 0 ] || [ -s "$work/err" ]; then
        echo "FAIL: tolvane /S $script.pde exited with $status"
        cat "$work/out" "$work/err" "$work/$script.log"
        echo "0 passed, 1 failed"
        exit 1
    fi
done
/usr/bin/python3 "$here/check_views.py" "$work"
