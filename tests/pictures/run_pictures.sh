#!/usr/bin/env bash
# The pictures of a whole run, as a user gets them: examples/pictures.pde run
# silently by the program, then its PNGs, stored plot file, EMF and EPS read
# back by readers of their own (check_pictures.py).
# Usage: run_pictures.sh PATH_TO_TOLVANE EXAMPLES_FOLDER
set -u
exe="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$2/pictures.pde" "$work/"
mkdir -p "$work/home"
status=0
(cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" "$exe" /S pictures.pde) \
    >"$work/out" 2>"$work/err" || status=$?
if [ "$status" != 0 ]; then
    echo "FAIL: tolvane /S pictures.pde exited with $status"
    cat "$work/out" "$work/err" "$work"/*.log
    echo "0 passed, 1 failed"
    exit 1
fi
if [ -s "$work/err" ]; then
    echo "FAIL: the run wrote to standard error:"
    cat "$work/err"
    echo "0 passed, 1 failed"
    exit 1
fi
/usr/bin/python3 "$here/check_pictures.py" "$work" "$here"
