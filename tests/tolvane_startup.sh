#!/usr/bin/env bash
# The program driven from outside, as a user runs it: the per-user folder and
# its debug log, the exit statuses and the one line on standard error of a
# failed run, the files of a run (never lost to a run that fails, is stopped,
# is killed or runs twice at once), SIGINT and SIGTERM, and the command line.
# Usage: tolvane_startup.sh PATH_TO_TOLVANE
set -u
exe="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# run HOME EXPECTED_STATUS ARGS...: runs the program with a clean environment.
run() {
    local home="$1" expected="$2"
    shift 2
    local status=0
    env -u XDG_DOCUMENTS_DIR -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$home" \
        "$exe" "$@" >"$work/out" 2>"$work/err" || status=$?
    if [ "$status" != "$expected" ]; then
        fail "tolvane $* with HOME=$home exited with $status, expected $expected"
        cat "$work/out" "$work/err"
    fi
}

# A home without Documents: the per-user folder goes directly under it. The
# list of switches needs no window.
home1="$work/home1"
mkdir "$home1"
run "$home1" 0 --help
grep -q "^  /S " "$work/out" || fail "-h does not list the switches"
[ -d "$home1/tolvane6user" ] || fail "no per-user folder under \$HOME"
[ -f "$home1/tolvane6user/tolvane6.dbg" ] || fail "no debug log in the per-user folder"

# A home with Documents: the per-user folder goes there; a second run finds it.
home2="$work/home2"
mkdir -p "$home2/Documents"
run "$home2" 0 -h
run "$home2" 0 -h
[ -f "$home2/Documents/tolvane6user/tolvane6.dbg" ] || fail "no debug log under Documents"
[ ! -e "$home2/tolvane6user" ] || fail "per-user folder made beside Documents"

# A file named on the command line: an existing one (absolute path, with the
# fault-injection switch) runs, a missing one ends with 99 and names the path.
script="$work/problem.pde"
printf "TITLE 'start-up'\nBOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (0,1) TO CLOSE\nEND\n" >"$script"
run "$home1" 0 /S "$script" /B5
run "$home1" 0 -b0 -s "$script"
run "$home1" 99 /S "$work/missing.pde"
grep -q "$work/missing.pde" "$work/err" || fail "the missing file's path is not reported"
grep -q "^Error: File '$work/missing.pde' Does not exist!" "$home1/tolvane6user/tolvane6.dbg" ||
    fail "the missing file is not in the debug log"
# A name without its extension is completed; a minimised run needs no window
# when its file is missing; without a display a window cannot open.
run "$home1" 99 -S "$work/missing"
grep -q "^Error: File '$work/missing.pde' Does not exist!" "$home1/tolvane6user/tolvane6.dbg" ||
    fail "the name without extension is not completed"
run "$home1" 99 /M "$work/missing.pde"
run "$home1" 1 "$script"
grep -q "no window can be opened" "$work/err" || fail "no display is not reported: $(cat "$work/err")"
# The settings file of a fresh home, written at the exit, private.
ini="$home1/tolvane6user/tolvane6.ini"
[ "$(head -c 13 "$ini")" = "[STATUSFONT] " ] || fail "no settings file written at the exit"
[ "$(stat -c %a "$ini")" = 600 ] || fail "the settings file is not private"
run "$home1" 0 /S "$script" /T2
grep -q "^\[THREADS\] 2$" "$ini" || fail "/T2 is not saved: $(cat "$ini")"
run "$home1" 0 /S "$script" /T1

# Silent runs: a script runs to its end, writes its run log beside it and
# exits with 0; a script with an error is logged and exits with 1.
good="$work/good.pde"
printf "TITLE 'silent'\nBOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (0,1) TO CLOSE\nEND\n" >"$good"
run "$home1" 0 /S "$good"
grep -q -- "--DONE--" "$work/good.log" || fail "the silent run's log has no DONE line"
grep -q "| END " "$work/good.log" || fail "the silent run's log has no END line"
[ -f "$work/good.pg6" ] || fail "the silent run wrote no stored plot file"
bad="$work/bad.pde"
printf "TITLE 'no end'\n" >"$bad"
run "$home1" 1 /S "$bad"
grep -q "Unexpected End of File" "$work/bad.log" || fail "the script error is not in the run log"

# The run's files: the node and cell counts of its grid are logged, its
# stored plot file ends with the end record, and a clean run leaves no debug
# file beside its script (a failed one does).
grep -q "| Grid 1: [1-9][0-9]* nodes, [1-9][0-9]* cells" "$work/good.log" ||
    fail "the run log does not state the grid's node and cell counts"
[ "$(tail -c 7 "$work/good.pg6" | head -c 3)" = "END" ] || fail "the stored plot file has no end record"
[ ! -e "$work/good.dbg" ] || fail "a clean run left its debug file"
[ -f "$work/bad.dbg" ] || fail "a failed run removed its debug file"
[ "$(stat -c %a "$home1/tolvane6user")" = 700 ] || fail "the new per-user folder is not private"

# A failed silent run says so in one line on standard error, with the place
# of a script error counted from 1.
run "$home1" 1 /S "$bad"
[ "$(cat "$work/err")" = "tolvane: $bad:1:16: Unexpected End of File" ] ||
    fail "the script error's line on standard error: $(cat "$work/err")"
: >"$work/empty.pde"
run "$home1" 1 /S "$work/empty.pde"
grep -q "^tolvane: $work/empty.pde:1:1: " "$work/err" || fail "an empty script's error is not at 1:1"
grep -q "Line 0" "$work/empty.log" && fail "an empty script's error is placed on line 0"

# A run that fails, a parse-only check and a killed run leave the last
# completed run's stored plot file and log as they were.
cp "$work/good.pg6" "$work/kept.pg6"
cp "$good" "$work/good.text"
printf "TITLE 'broken'\n" >"$good"
run "$home1" 1 /S "$good"
cmp -s "$work/good.pg6" "$work/kept.pg6" || fail "a failed run replaced the stored plot file"
grep -q "the stored plot file of the last completed run is kept" "$work/good.log" ||
    fail "the failed run's log does not say that the last plot file was kept"
cp "$work/good.text" "$good"
run "$home1" 0 /S /P "$good"
cmp -s "$work/good.pg6" "$work/kept.pg6" || fail "a parse-only check replaced the stored plot file"
ls -A "$work" | grep -q '^\.good\.' && fail "temporary files of the runs are left behind"

# Long runs in the background: bg_start NAME starts NAME.pde (a fine mesh)
# once the run has begun; bg_wait sets bg_status (at most a minute).
bg_start() {
    printf "TITLE 'long'\nBOUNDARIES REGION 1 MESH_SPACING=0.003\n  START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n" >"$work/$1.pde"
    env -u XDG_DOCUMENTS_DIR HOME="$home1" "$exe" /S "$work/$1.pde" >"$work/$1.out" 2>"$work/$1.err" &
    bg_pid=$!
    local i
    for i in $(seq 1 100); do
        [ -e "$work/$1.dbg" ] && break
        sleep 0.1
    done
    sleep 0.5
}
bg_wait() {
    local i
    for i in $(seq 1 600); do
        kill -0 "$bg_pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$bg_pid" 2>/dev/null; then
        kill -KILL "$bg_pid"
        fail "a background run did not end within a minute"
    fi
    bg_status=0
    wait "$bg_pid" || bg_status=$?
}

cp "$work/kept.pg6" "$work/killed.pg6"
printf 'the last log\n' >"$work/killed.log"
bg_start killed
kill -KILL "$bg_pid"
bg_wait
cmp -s "$work/killed.pg6" "$work/kept.pg6" || fail "a killed run cut the stored plot file"
# The log is written in place (it can be followed): a killed run leaves its
# own as far as it got, and the last log whole beside it, or (killed before
# its log was opened) in place.
[ "$(cat "$work/killed.log")" = "the last log" ] ||
    grep -qx "the last log" "$work"/.killed.log.* 2>/dev/null || fail "a killed run lost the last log"

# SIGINT and SIGTERM stop the run as the Stop action does: the log gets its
# stop and END lines, the last plot file stays, and the status says stopped.
for sig in INT TERM; do
    cp "$work/kept.pg6" "$work/stop$sig.pg6"
    bg_start "stop$sig"
    kill -"$sig" "$bg_pid"
    bg_wait
    [ "$bg_status" = 2 ] || fail "SIG$sig: exit status $bg_status, expected 2 (stopped)"
    grep -q "| Stop requested by SIG$sig" "$work/stop$sig.log" || fail "SIG$sig is not in the log"
    grep -q -- "| --STOP--" "$work/stop$sig.log" || fail "SIG$sig: no STOP line"
    grep -q "| END " "$work/stop$sig.log" || fail "SIG$sig: no END line"
    grep -q "stopped by SIG$sig" "$work/stop$sig.err" || fail "SIG$sig: not said on standard error"
    cmp -s "$work/stop$sig.pg6" "$work/kept.pg6" || fail "SIG$sig: the stored plot file was replaced"
done

# A second run of a script that is running refuses at once and leaves the
# first run's files alone.
bg_start twice
run "$home1" 1 /S "$work/twice.pde"
grep -q "Another run of $work/twice.pde is in progress" "$work/err" ||
    fail "the second run did not refuse: $(cat "$work/err")"
kill -TERM "$bg_pid"
bg_wait
grep -q "Another run" "$work/twice.log" && fail "the second run wrote into the first run's log"

# The command line: a script that cannot be read, a name with a blank at its
# end (which would run another file), a name that starts like a switch and an
# unknown switch.
printf "TITLE 'secret'\nBOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (0,1) TO CLOSE\nEND\n" >"$work/secret.pde"
chmod 000 "$work/secret.pde"
if [ "$(id -u)" = 0 ]; then
    # The superuser reads everything: the check runs as nobody.
    chmod 755 "$work"
    mkdir "$work/nobody"
    chown 65534 "$work/nobody"
    status=0
    env -u XDG_DOCUMENTS_DIR HOME="$work/nobody" setpriv --reuid=65534 --regid=65534 --clear-groups \
        "$exe" /S "$work/secret.pde" >"$work/out" 2>"$work/err" || status=$?
    [ "$status" = 1 ] || fail "an unreadable script exited with $status, expected 1"
else
    run "$home1" 1 /S "$work/secret.pde"
fi
grep -q "tolvane: $work/secret.pde: cannot be read" "$work/err" || fail "no 'cannot be read' report"
cp "$good" "$work/trail.pde"
cp "$good" "$work/trail.pde "
run "$home1" 1 /S "$work/trail.pde "
grep -q "may not begin or end with a blank" "$work/err" || fail "a name ending in a blank is not refused"
[ ! -e "$work/trail.log" ] || fail "a name ending in a blank ran another file"
cp "$good" "$work/-dash.pde"
pushd "$work" >/dev/null
run "$home1" 0 /S -dash.pde
popd >/dev/null
grep -q -- "--DONE--" "$work/-dash.log" || fail "-dash.pde was not run"
run "$home1" 1 /S /Z "$good"
grep -q "tolvane: /Z: invalid switch" "$work/err" || fail "the unknown switch is not reported"

# A run log that cannot be written (no room for a byte) fails the run and
# leaves the last log.
cp "$work/good.log" "$work/good.log.kept"
status=0
err=$( (ulimit -f 0; trap '' XFSZ; exec env -u XDG_DOCUMENTS_DIR HOME="$home1" "$exe" /S "$good" 2>&1 >/dev/null) ) || status=$?
[ "$status" = 1 ] || fail "a run that could not write its files exited with $status"
echo "$err" | grep -q "^tolvane: " || fail "a run that could not write its files said nothing: $err"
cmp -s "$work/good.log" "$work/good.log.kept" || fail "a run that could not write replaced the last log"

# A script whose only output is a 1D GRID is carried out whole; a region that
# leaves nothing to mesh makes the run defective.
printf "TITLE 'outputs'\nCOORDINATES CARTESIAN1\nBOUNDARIES REGION 1 START(0) LINE TO (1)\nPLOTS GRID(2*x)\nEND\n" >"$work/outputs.pde"
run "$home1" 0 /S "$work/outputs.pde"
grep -q "not carried out" "$work/outputs.log" && fail "the log names a section as not carried out"
printf "TITLE 'flat'\nBOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO CLOSE\nEND\n" >"$work/flat.pde"
run "$home1" 1 /S "$work/flat.pde"
grep -q "The domain has nothing to mesh" "$work/flat.log" || fail "the flat region is not refused"

# The per-user folder: a home that does not exist (a system account's) runs
# without it; a planted link in place of the debug log is never followed; a
# folder of another user is refused; the debug log keeps what earlier starts
# wrote.
run "$work/no/such/home" 0 /S "$good"
grep -q "no per-user folder" "$work/err" || fail "running without a per-user folder is not said"
home3="$work/home3"
mkdir -p "$home3/tolvane6user"
printf 'not yours\n' >"$work/victim"
ln -s "$work/victim" "$home3/tolvane6user/tolvane6.dbg"
run "$home3" 0 /S "$good"
[ "$(cat "$work/victim")" = "not yours" ] || fail "the debug log was opened through a planted link"
if [ "$(id -u)" = 0 ]; then
    home4="$work/home4"
    mkdir -p "$home4/tolvane6user"
    chown 65534 "$home4/tolvane6user"
    run "$home4" 0 /S "$good"
    grep -q "belongs to another user" "$work/err" || fail "a per-user folder of another user is taken"
    [ ! -e "$home4/tolvane6user/tolvane6.dbg" ] || fail "a debug log went into another user's folder"
fi
grep -q "$work/missing.pde" "$home1/tolvane6user/tolvane6.dbg" ||
    fail "a later start truncated the debug log"

# With windows the toolkit takes the user's locale; numbers are still read and
# written with a point. A German locale is compiled here when the system has
# its source (a run with windows on the offscreen platform, run at once and
# closed when done).
mkdir -p "$work/locales"
if command -v localedef >/dev/null && [ -d /usr/share/i18n/locales ] &&
    localedef -i de_DE -f UTF-8 "$work/locales/de_DE.UTF-8" >/dev/null 2>&1; then
    printf "TITLE 'locale'\nVARIABLES u\nDEFINITIONS k = 2.5\nEQUATIONS u: div(k*grad(u)) = 0\n\
BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0 LINE TO (1,0) VALUE(u) = 1.5 LINE TO (1,1) TO (0,1) TO CLOSE\n\
PLOTS VTKLIN(u) SUMMARY PRINTONLY REPORT k REPORT val(u, 1, 0.5) AS 'edge'\nEND\n" >"$work/comma.pde"
    status=0
    env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home1" QT_QPA_PLATFORM=offscreen \
        LOCPATH="$work/locales" LC_ALL=de_DE.UTF-8 \
        LSAN_OPTIONS="suppressions=$(dirname "$0")/gui/lsan.supp" \
        "$exe" /R /X "$work/comma.pde" >"$work/out" 2>"$work/err" || status=$?
    [ "$status" = 0 ] || fail "the run with windows in a German locale exited with $status: $(cat "$work/err")"
    grep -q "^ k=  2.5000000$" "$work/comma.p01" ||
        fail "a number read or written in the user's locale: $(cat "$work/comma.p01")"
    grep -q "^ edge=  1.5000000$" "$work/comma.p01" ||
        fail "a value written in the user's locale: $(cat "$work/comma.p01")"
    grep -q "^ 0\.[0-9]* 0 0$" "$work/comma_01.vtk" || fail "the VTK export has no point on the bottom edge"
    grep -q "[0-9],[0-9]" "$work/comma_01.vtk" && fail "the VTK export wrote decimal commas"
else
    fail "no German locale can be compiled here (scripts/deps installs its source)"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures start-up check(s) failed"
    exit 1
fi
echo "start-up checks passed"
