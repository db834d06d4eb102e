#!/usr/bin/env bash
# The files of a run in a folder others can write to, and the command line
# taken at its word, the program driven from outside: no writer follows a
# link planted beside the script; a second run is refused also after the
# script was saved by rename; a stopped run keeps the plots it drew; the next
# run removes what killed runs left; a parse-only check keeps the last log;
# usage errors say so and exit with 1.
# Usage: tolvane_runfiles.sh PATH_TO_TOLVANE PATH_TO_TOLVANE_CHECK DRAWING.dxf
set -u
exe="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
checker="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"
drawing="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
home="$work/home"
mkdir "$home"
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# run EXPECTED_STATUS ARGS...: the program with a clean environment.
run() {
    local expected="$1"
    shift
    local status=0
    env -u XDG_DOCUMENTS_DIR -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$home" \
        "$exe" "$@" >"$work/out" 2>"$work/err" || status=$?
    if [ "$status" != "$expected" ]; then
        fail "tolvane $* exited with $status, expected $expected"
        cat "$work/out" "$work/err"
    fi
}

square="BOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE"
printf "TITLE 'good'\n%s\nEND\n" "$square" >"$work/good.pde"

# ---- Usage errors: one line saying what is wrong, the usage line, status 1.
run 0 /S "$work/good.pde"
cp "$work/good.pg6" "$work/stored.pg6"
while IFS='|' read -r args said; do
    # shellcheck disable=SC2086
    run 1 $args
    grep -q "^tolvane: .*$said" "$work/err" || fail "tolvane $args: '$said' not said: $(cat "$work/err")"
    grep -q "^Usage: tolvane " "$work/err" || fail "tolvane $args: no usage line"
    [ -s "$work/out" ] && fail "tolvane $args wrote to standard output: $(cat "$work/out")"
done <<EOF
/S|no script is named
/S $work|is a folder, not a file
/S $work/good.pde $work/good.pde|more than one file is named
/S $work/stored.pg6|a stored plot file is shown in the window
EOF
# A stored plot's extension counts only at the end of the name.
mkdir "$work/run.pg6s"
printf "TITLE 'v2'\n%s\nEND\n" "$square" >"$work/v2.pg3.pde"
cp "$work/v2.pg3.pde" "$work/run.pg6s/p.pde"
for script in "$work/v2.pg3.pde" "$work/run.pg6s/p.pde"; do
    run 0 /S "$script"
    grep -q -- "--DONE--" "${script%.pde}.log" || fail "$script was not run as a script"
done

# ---- Planted links: every file a run writes takes its place by a rename of
# a temporary of its own; a link planted at a file's name is replaced, the
# file it points to is left alone. The writers: run log, stored plot file,
# eigenvalue list, the three kinds of picture, a table export, the settings
# file, and the script converted from a drawing.
cat >"$work/modes.pde" <<EOF
TITLE 'modes'
SELECT MODES = 2
VARIABLES u
EQUATIONS u: div(grad(u)) + lambda*u = 0
BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
PLOTS
  CONTOUR(u) PNG(160) EPS EMF
  TABLE(u) POINTS = 3
END
EOF
run 0 /S "$work/modes.pde"
written=$(cd "$work" && ls modes.* modes_* 2>/dev/null | grep -v '\.pde$')
for ext in log pg6 eig png eps emf tbl; do
    echo "$written" | grep -q "\.$ext$" || fail "the eigenvalue run wrote no .$ext file: $written"
done
i=0
for f in $written; do
    i=$((i + 1))
    printf 'victim %s\n' "$f" >"$work/victim$i"
    rm "$work/$f"
    ln -s "$work/victim$i" "$work/$f"
done
rm -f "$home/tolvane6user/tolvane6.ini"
printf 'victim ini\n' >"$work/victim_ini"
ln -s "$work/victim_ini" "$home/tolvane6user/tolvane6.ini"
run 0 /S "$work/modes.pde"
i=0
for f in $written; do
    i=$((i + 1))
    [ "$(cat "$work/victim$i")" = "victim $f" ] || fail "$f was written through a planted link"
    [ -f "$work/$f" ] && [ ! -L "$work/$f" ] || fail "$f did not take the link's place"
done
[ "$(cat "$work/victim_ini")" = "victim ini" ] || fail "the settings file was written through a link"
cp "$drawing" "$work/disk.dxf"
printf 'victim tmp\n' >"$work/victim_tmp"
ln -s "$work/victim_tmp" "$work/disk.pde.tmp"
"$checker" "$work/disk.dxf" >/dev/null 2>&1
[ "$(cat "$work/victim_tmp")" = "victim tmp" ] || fail "the drawing's script went through a planted link"
grep -q "^BOUNDARIES" "$work/disk.pde" || fail "the drawing was not converted"

# ---- Long runs in the background: bg_start NAME starts NAME.pde (written by
# the caller) and returns once its stored plot file holds more than BYTES
# (default 0) bytes; bg_wait sets bg_status (at most a minute).
bg_start() {
    local bytes="${2:-0}"
    env -u XDG_DOCUMENTS_DIR HOME="$home" "$exe" /S "$work/$1.pde" >"$work/$1.out" 2>"$work/$1.err" &
    bg_pid=$!
    local i size
    for i in $(seq 1 300); do
        size=$(cat "$work"/."$1".pg6.* 2>/dev/null | wc -c)
        [ "$size" -gt "$bytes" ] && break
        sleep 0.1
    done
    sleep 0.3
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
    { wait "$bg_pid"; } 2>/dev/null || bg_status=$?
}
# A time-dependent run that draws a plot group at every step and runs long.
long_run() {
    cat >"$work/$1.pde" <<EOF
TITLE 'long'
VARIABLES u(THRESHOLD = 0.1)
EQUATIONS u: dt(u) = div(grad(u)) + sin(50*t)
BOUNDARIES REGION 1 MESH_SPACING = 0.05
  START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
TIME 0 TO 1000
PLOTS FOR CYCLE = 1 CONTOUR(u)
END
EOF
}

# ---- A second run of a running script is refused, also when the script was
# saved by rename meanwhile (a new file under the old name); the lock goes
# with the run.
long_run twice
bg_start twice
cp "$work/twice.pde" "$work/twice.new"
mv "$work/twice.new" "$work/twice.pde"
run 1 /S "$work/twice.pde"
grep -q "Another run of $work/twice.pde is in progress" "$work/err" ||
    fail "the second run after a rename-save did not refuse: $(cat "$work/err")"
kill -TERM "$bg_pid"
bg_wait
grep -q "Another run" "$work/twice.log" && fail "the second run wrote into the first run's log"
ls -A "$work" | grep -q '^\.twice\.lock$' && fail "the run's lock file is left behind"

# ---- A stopped run keeps the groups it drew, closed with the end record, in
# place of the earlier stored plot file; the log says so.
long_run stopped
cp "$work/stored.pg6" "$work/stopped.pg6"
bg_start stopped 200000
kill -INT "$bg_pid"
bg_wait
[ "$bg_status" = 2 ] || fail "SIGINT: exit status $bg_status, expected 2 (stopped)"
cmp -s "$work/stopped.pg6" "$work/stored.pg6" && fail "the stopped run's plots were thrown away"
size=$(wc -c <"$work/stopped.pg6")
[ "$(tail -c 7 "$work/stopped.pg6" | head -c 3)" = "END" ] || fail "the stopped run's plot file has no end record"
[ "$(od -An -tu4 -j $((size - 4)) -N4 "$work/stopped.pg6" | tr -d ' ')" = $((size - 9)) ] ||
    fail "the stopped run's end record counts another length"
grep -q "|  The run was stopped: its stored plot file keeps the [1-9][0-9]* plot group" \
    "$work/stopped.log" || fail "the log does not say what the stopped run kept"

# ---- A killed run leaves the earlier files and its temporaries; the next run
# of the script removes those temporaries (not those of a live run).
long_run killed
cp "$work/stored.pg6" "$work/killed.pg6"
bg_start killed
kill -KILL "$bg_pid"
bg_wait
cmp -s "$work/killed.pg6" "$work/stored.pg6" || fail "a killed run replaced the stored plot file"
ls -A "$work" | grep -q '^\.killed\.pg6\.' || fail "the killed run left no temporary (test broken?)"
sleep 100 &
alive=$!
: >"$work/.killed.log.$alive.AbCdEf"
printf "TITLE 'killed'\n%s\nEND\n" "$square" >"$work/killed.pde"
run 0 /S "$work/killed.pde"
ls -A "$work" | grep -q '^\.killed\.pg6\.' && fail "the killed run's temporaries are left after the next run"
[ -e "$work/.killed.log.$alive.AbCdEf" ] || fail "the temporary of a live process was removed"
kill "$alive"
wait "$alive" 2>/dev/null

# ---- A parse-only check leaves the last run's log; it says nothing on
# standard output when all is well.
cp "$work/good.log" "$work/good.log.kept"
run 0 /S /P "$work/good.pde"
cmp -s "$work/good.log" "$work/good.log.kept" || fail "a parse-only check replaced the run log"

# ---- No room for the files (a full disk): the run fails with one line on
# standard error and nothing on standard output.
cp "$work/good.pg6" "$work/good.pg6.kept"
status=0
(ulimit -f 1; trap '' XFSZ; exec env -u XDG_DOCUMENTS_DIR HOME="$home" "$exe" /S "$work/modes.pde" \
    >"$work/out" 2>"$work/err") || status=$?
[ "$status" = 1 ] || fail "a run without room exited with $status"
[ "$(wc -l <"$work/err")" = 1 ] || fail "a run without room said more than one line: $(cat "$work/err")"
[ -s "$work/out" ] && fail "a run without room wrote to standard output: $(cat "$work/out")"
# A home that does not exist: the run says so once and sends nothing to standard output.
status=0
env -u XDG_DOCUMENTS_DIR HOME="$work/no/such/home" "$exe" /S "$work/good.pde" >"$work/out" 2>"$work/err" ||
    status=$?
[ "$status" = 0 ] || fail "a run without a per-user folder exited with $status"
[ "$(wc -l <"$work/err")" = 1 ] || fail "no per-user folder: more than one line: $(cat "$work/err")"
[ -s "$work/out" ] && fail "no per-user folder: the debug log went to standard output"

if [ "$failures" -ne 0 ]; then
    echo "$failures run-file check(s) failed"
    exit 1
fi
echo "run-file checks passed"
