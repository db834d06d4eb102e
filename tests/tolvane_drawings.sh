#!/usr/bin/env bash
# Drawings named on the command line, as a user names them: a drawing that
# converts runs (also without /D), one whose conversion reports a fault runs
# nothing and exits with 1 (the checker too), and a script beside the drawing
# that says something else is kept before the conversion replaces it.
# Usage: tolvane_drawings.sh PATH_TO_TOLVANE PATH_TO_TOLVANE_CHECK
set -u
exe="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
check="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
mkdir "$work/home"

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# run EXPECTED_STATUS PROGRAM ARGS...: in the work folder, with a home of its own.
run() {
    local expected="$1"
    shift
    local status=0
    (cd "$work" && env -u XDG_DOCUMENTS_DIR -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" "$@") \
        >"$work/out" 2>"$work/err" || status=$?
    if [ "$status" != "$expected" ]; then
        fail "$* exited with $status, expected $expected"
        cat "$work/out" "$work/err"
    fi
}

# item CODE VALUE: one group item of a drawing.
item() { printf '%s\n%s\n' "$1" "$2"; }
line() { item 0 LINE; item 8 "$1"; item 10 "$2"; item 20 "$3"; item 11 "$4"; item 21 "$5"; }
text() { item 0 TEXT; item 8 "$1"; item 10 0; item 20 "$2"; item 40 0.2; item 1 "$3"; }
# A unit square on layer OUTER with the problem in texts; more entities follow.
drawing() {
    item 0 SECTION; item 2 ENTITIES
    text 0 12 "TITLE 'square'"
    text 0 11 "VARIABLES u"
    text 0 10 "EQUATIONS u: div(grad(u)) + 1 = 0"
    text OUTER 0.02 "VALUE(u) = 0"
    line OUTER 0 0 1 0; line OUTER 1 0 1 1; line OUTER 1 1 0 1; line OUTER 0 1 0 0
    cat
    item 0 ENDSEC; item 0 EOF
}

# A good drawing named without /D is converted and run.
drawing </dev/null >"$work/square.dxf"
run 0 "$exe" /S square.dxf
grep -q -- "--DONE--" "$work/square.log" || fail "the converted drawing did not run"
grep -q "file not found" "$work/err" && fail "the drawing was taken for a script: $(cat "$work/err")"

# Regression: a drawing whose last entity has a coordinate nan reported the
# error, then ran the part it had read and exited with 0.
line OUTER 0 0 nan 1 | drawing >"$work/nan.dxf"
run 1 "$exe" /S /D nan.dxf
grep -q "^tolvane: nan.dxf line [0-9]*: Invalid number 'nan'$" "$work/err" ||
    fail "the conversion's error is not on standard error: $(cat "$work/err")"
[ ! -e "$work/nan.log" ] || fail "the part of a drawing that was read was run"
run 1 "$check" nan.dxf
grep -q "Invalid number 'nan'" "$work/err" || fail "the checker does not say why: $(cat "$work/err")"

# Regression: 12 000 layers were cut at 9 998 regions and the run went on.
for k in $(seq 1 12000); do line "L$k" "$k" 2 "$k" 3; done | drawing >"$work/layers.dxf"
run 1 "$exe" /S layers.dxf
grep -q "Too many layers" "$work/err" || fail "too many layers are not reported: $(cat "$work/err")"
[ ! -e "$work/layers.log" ] || fail "a drawing cut at its layers was run"

# Regression: converting again replaced a script edited by hand without a word.
printf '{ my notes }\n' >>"$work/square.pde"
cp "$work/square.pde" "$work/edited"
run 0 "$exe" /S /D square.dxf
cmp -s "$work/square.pde.bak" "$work/edited" || fail "the edited script is not kept as square.pde.bak"
grep -q "kept as square.pde.bak" "$work/err" || fail "the kept copy is not named: $(cat "$work/err")"
grep -q "my notes" "$work/square.pde" && fail "the edited script was not replaced by the conversion"
run 0 "$check" square.dxf
[ ! -e "$work/square.pde.bak2" ] || fail "a conversion that changed nothing kept a copy"

if [ "$failures" -ne 0 ]; then
    echo "$failures drawing check(s) failed"
    exit 1
fi
echo "drawing checks passed"
