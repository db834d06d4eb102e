#!/usr/bin/env bash
# Scripts and files at the edges of what a run takes, run as a user runs them:
# a bad number, a request for more memory than the problem can use, a file
# that is not a regular file or holds a number beyond the range, each a
# script error at its line that runs nothing; and stops heard in phases that
# take long (the reading of a long script).
# Usage: tolvane_limits.sh PATH_TO_TOLVANE
set -u
exe="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
mkdir "$work/home"

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# run EXPECTED_STATUS ARGS...: in the work folder, with a home of its own.
run() {
    local expected="$1"
    shift
    local status=0
    (cd "$work" && env -u XDG_DOCUMENTS_DIR -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" \
        timeout 300 "$exe" "$@") >"$work/out" 2>"$work/err" </dev/null || status=$?
    if [ "$status" != "$expected" ]; then
        fail "tolvane $* exited with $status, expected $expected"
        cat "$work/out" "$work/err"
    fi
}

square="BOUNDARIES\n  REGION 1\n    START(0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
# refused NAME LINE:COL MESSAGE BODY: the script NAME.pde (BODY with printf's
# escapes) is a script error at LINE:COL saying MESSAGE; nothing runs.
refused() {
    local name="$1" place="$2" message="$3"
    printf "$4" >"$work/$name.pde"
    run 1 /S "$name.pde"
    grep -qF "tolvane: $work/$name.pde:$place: $message" "$work/err" ||
        fail "$name: not the error at $place: $(cat "$work/err")"
    [ "$(wc -l <"$work/err")" = 1 ] || fail "$name: more than the error's line: $(cat "$work/err")"
    [ ! -e "$work/$name.pg6" ] || fail "$name: the refused script ran"
}

# Regression: numbers without a value passed as values (a time range of 0/0
# took two steps and exited 0; ERRLIM = -1 ended in an unlocated divide by
# zero; an angle of sqrt(-1) drew 1 degree; a time of 1e300 overflowed).
head="TITLE 'limits'\nVARIABLES u\n"
eqs="EQUATIONS u: div(grad(u)) + 1 = 0\n"
refused nan_time 3:13 "DIVIDE BY ZERO!" "${head}TIME 0 TO 0/0\n${eqs}${square}END\n"
refused huge_time 3:16 "The end time 1e+300 lies beyond the largest time" \
    "${head}TIME 0 TO 1e300\n${eqs}${square}END\n"
refused backwards_time 3:12 "The end time 0 must lie after the start time 1" \
    "${head}TIME 1 TO 0\n${eqs}${square}END\n"
refused negative_errlim 4:14 "ERRLIM must be a positive number, not -1" \
    "${head}SELECT\n  ERRLIM = -1\n${eqs}${square}END\n"
refused nan_errlim 4:14 "DIVIDE BY ZERO!" "${head}SELECT\n  ERRLIM = 0/0\n${eqs}${square}END\n"
refused root_angle 6:67 "Square root of negative number (-1)" \
    "${head}${eqs}BOUNDARIES\n  REGION 1\n    START(0,0) VALUE(u)=0 LINE TO (1,0) ARC(CENTER=0,0) ANGLE=sqrt(-1) TO CLOSE\nEND\n"

# Regression: a SUM of 1e9 terms was accepted and then evaluated for minutes.
refused long_sum 4:10 "This SUM would add more than 1000000 terms" \
    "${head}DEFINITIONS\n  s = SUM(i, 1, 1e9, i)\n${eqs}${square}END\n"

# Regression: memory was taken before the check: the subspace of a million
# modes on a small mesh, a picture of 10^10 pixels.
refused many_modes 4:8 "The eigenvalue solver needs 1000008 modes (MODES 1000000, a subspace of 1000008), but the mesh has only 73 free unknowns" \
    "${head}SELECT\n  MODES = 1000000\n  NGRID = 4\nEQUATIONS u: div(grad(u)) + lambda*u = 0\n${square}END\n"
refused huge_picture 8:24 "A picture of 100000 pixels is wider than the limit" \
    "${head}${eqs}${square}PLOTS\n  CONTOUR(u) PNG(100000)\nEND\n"

# Regression: a transfer file that is /dev/zero was read whole, a pipe as a
# table or transfer file blocked for ever, a folder as a table failed without
# its line, a transfer value of 1e999 ended in a trap.
mkfifo "$work/pipe.dat"
mkdir "$work/folder.tbl"
refused zero_transfer 4:23 "The transfer file /dev/zero is not a regular file (a device or a pipe)" \
    "${head}DEFINITIONS\n  TRANSFER('/dev/zero', a)\n${eqs}${square}END\n"
refused pipe_transfer 4:22 "The transfer file $work/pipe.dat is not a regular file (a device or a pipe)" \
    "${head}DEFINITIONS\n  TRANSFER('pipe.dat', a)\n${eqs}${square}END\n"
refused pipe_table 4:23 "TABLE File $work/pipe.dat is not a regular file (a device or a pipe)" \
    "${head}DEFINITIONS\n  k = TABLE('pipe.dat')\n${eqs}${square}END\n"
refused folder_table 4:25 "TABLE File $work/folder.tbl is a folder, not a file" \
    "${head}DEFINITIONS\n  k = TABLE('folder.tbl')\n${eqs}${square}END\n"
printf "Tolvane v600 Transfer File\ntwo triangles\n 2 DIMENSIONS\nx\ny\n 4 BASIS\n 3 DOF\n 2 VARIABLES\na\nb = 3.5 \n 4 NODES\n 0 0 1 : 1 1 1 0\n 1 1e999 2 : 2 1 2 0\n 1 1 3 : 3 1 3 0\n 0 1 -4 : 4 1 4 0\n 2 CELLS\n 4 1 2 3 : 1 1 1 0 0 0\n 4 1 3 4 : 2 1 1 0 0 0\n 0 NODES\n" >"$work/over.dat"
refused over_transfer 4:22 "line 13 of over.dat: Bad Transfer Item" \
    "${head}DEFINITIONS\n  TRANSFER('over.dat', a, b)\n${eqs}${square}END\n"
printf "x 3 0 1e-320 1\nDATA 0 1e300 0\n" >"$work/narrow.tbl"
printf "${head}DEFINITIONS\n  k = TABLE('narrow.tbl')\n${eqs}${square}END\n" >"$work/narrow.pde"
run 1 /S narrow.pde
grep -qF "tolvane: $work/narrow.pde:4:25: $work/narrow.tbl line 1: A spacing of 1e-320 between" "$work/err" ||
    fail "a spacing of 1e-320 is not refused at its line: $(cat "$work/err")"
refused device_table 4:24 "TABLE File /dev/zero is not a regular file (a device or a pipe)" \
    "${head}DEFINITIONS\n  k = TABLE('/dev/zero')\n${eqs}${square}END\n"
# Regression: a pipe or a device as an include file was "Missing Include
# File", and as the script itself "cannot be read: unreadable file". Each is
# refused for what it is, at its place, and never waited on.
mkfifo "$work/pipe.inc"
refused pipe_include 3:20 "The include file $work/pipe.inc is not a regular file (a device or a pipe)" \
    "${head}#INCLUDE 'pipe.inc'\n${eqs}${square}END\n"
refused device_include 3:21 "The include file /dev/zero is not a regular file (a device or a pipe)" \
    "${head}#INCLUDE '/dev/zero'\n${eqs}${square}END\n"
mkfifo "$work/pipe.pde"
ln -s /dev/zero "$work/zero.pde"
for script in pipe zero; do
    run 1 /S "$script.pde"
    grep -qxF "tolvane: $work/$script.pde: is not a regular file (a device or a pipe)" "$work/err" ||
        fail "$script.pde as the script: $(cat "$work/err")"
done

# Regression: a path written on one line longer than 65 519 characters was
# refused. A generated polygon on one line of 100 000 characters runs, and
# an error late on such a line is placed at its own line and column.
# long_path N TAIL: the region's path through N vertices on a circle, TAIL
# written before its CLOSE; the line's length before TAIL goes to long.cols.
long_path() {
    awk -v n="$1" -v tail="$2" -v cols="$work/long.cols" 'BEGIN {
        pi = atan2(0, -1)
        line = "  REGION 1 START(1,0) VALUE(u)=0 LINE"
        for (k = 1; k < n; ++k) line = line sprintf(" TO (%.45f,%.45f)", cos(2 * pi * k / n), sin(2 * pi * k / n))
        print length(line) >cols
        printf "%s%s TO CLOSE\n", line, tail }'
}
{
    printf "${head}SELECT NGRID = 1\n${eqs}BOUNDARIES\n"
    long_path 1000 ""
    printf "END\n"
} >"$work/long_line.pde"
run 0 /S long_line.pde
[ -e "$work/long_line.pg6" ] || fail "long_line: the run wrote no plot file"
{
    printf "${head}${eqs}BOUNDARIES\n"
    long_path 1000 " TO (0.5,sqrt(-1))"
    printf "END\n"
} >"$work/long_error.pde"
before=$(cat "$work/long.cols")
[ "$before" -gt 65519 ] || fail "long_error: the path is only $before characters long"
run 1 /S long_error.pde
# The place of sqrt's argument list: after the vertices, " TO (0.5," and "sqrt".
place="5:$((before + 9 + 4 + 1))"
grep -qF "tolvane: $work/long_error.pde:$place: Square root of negative number (-1)" "$work/err" ||
    fail "long_error: not the error at $place: $(cut -c1-300 "$work/err")"

# Regression: a script of 10^6 lines answered SIGINT only after its whole
# reading (115 s). The stop ends the run (status 2) within a minute.
# stopped NAME [SECONDS]: SIGINT SECONDS (1) after the run of NAME.pde began.
stopped() {
    local name="$1" delay="${2:-1}" status=0 i
    (cd "$work" && exec env -u XDG_DOCUMENTS_DIR -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" \
        "$exe" /S "$name.pde") >"$work/$name.out" 2>"$work/$name.err" </dev/null &
    local pid=$!
    for i in $(seq 1 100); do
        [ -e "$work/$name.dbg" ] && break
        sleep 0.1
    done
    sleep "$delay"
    kill -INT "$pid"
    for i in $(seq 1 600); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        kill -KILL "$pid"
        fail "$name: SIGINT unanswered after a minute"
    fi
    wait "$pid" || status=$?
    [ "$status" = 2 ] || fail "$name: exit status $status after SIGINT, expected 2: $(cat "$work/$name.err")"
}
{
    printf "${head}DEFINITIONS\n  s = 1\n"
    awk 'BEGIN { for (k = 1; k <= 1000000; ++k) printf "    + x*%d\n", k % 97 }'
    printf "${eqs}${square}END\n"
} >"$work/long_script.pde"
stopped long_script

# Regression: a column a ten-thousandth as wide as it is high spent a minute
# and more spacing the vertical edges of its side walls, a step that never
# polled the stop: SIGINT was answered after 105 s under the sanitizers. The
# stop, sent while the walls or the volume are meshed, ends the run within
# a minute.
printf "TITLE 'needle'\nCOORDINATES CARTESIAN3\nSELECT ORDER = 1\nVARIABLES u\n${eqs}EXTRUSION z = 0, 1\nBOUNDARIES\n  REGION 1 START(0,0) VALUE(u)=0 LINE TO (1.01e-4,0) TO (1.01e-4,1.01e-4) TO (0,1.01e-4) TO CLOSE\nEND\n" >"$work/needle.pde"
stopped needle 8

if [ "$failures" -ne 0 ]; then
    echo "$failures limit check(s) failed"
    exit 1
fi
echo "limit checks passed"
