#!/usr/bin/env bash
# The pictures of a whole run, as a user gets them: an example (by default
# examples/pictures.pde) run silently by the program, then its PNGs, stored
# plot file, EMF and EPS read back by readers of their own (check_NAME.py).
# Usage: run_pictures.sh PATH_TO_TOLVANE EXAMPLES_FOLDER [NAME]
set -u
exe="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
name="${3:-pictures}"
cp "$2/$name.pde" "$work/"
mkdir -p "$work/home"
status=0
(cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" "$exe" /S "$name.pde") \
    >"$work/out" 2>"$work/err" || status=$?
if [ "$status" != 0 ]; then
    echo "FAIL: tolvane /S $name.pde exited with $status"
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
/usr/bin/python3 "$here/check_$name.py" "$work" "$here"
