#!/usr/bin/env bash
# Start-up of the program from outside: the per-user folder and debug log are
# made under the documents folder, a missing file named on the command line
# ends the run with 99, and an unusable home folder is reported.
# Usage: tolvane_startup.sh PATH_TO_TOLVANE
set -u
exe="$1"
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
    env -u XDG_DOCUMENTS_DIR HOME="$home" "$exe" "$@" >"$work/out" 2>"$work/err" || status=$?
    if [ "$status" != "$expected" ]; then
        fail "tolvane $* with HOME=$home exited with $status, expected $expected"
        cat "$work/out" "$work/err"
    fi
}

# A home without Documents: the per-user folder goes directly under it.
home1="$work/home1"
mkdir "$home1"
run "$home1" 0
[ -d "$home1/tolvane6user" ] || fail "no per-user folder under \$HOME"
[ -f "$home1/tolvane6user/tolvane6.dbg" ] || fail "no debug log in the per-user folder"

# A home with Documents: the per-user folder goes there; a second run finds it.
home2="$work/home2"
mkdir -p "$home2/Documents"
run "$home2" 0
run "$home2" 0
[ -f "$home2/Documents/tolvane6user/tolvane6.dbg" ] || fail "no debug log under Documents"
[ ! -e "$home2/tolvane6user" ] || fail "per-user folder made beside Documents"

# A file named on the command line: an existing one (absolute path, with the
# fault-injection switch) runs, a missing one ends with 99 and names the path.
script="$work/problem.pde"
printf "TITLE 'start-up'\nBOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (0,1) TO CLOSE\nEND\n" >"$script"
run "$home1" 0 "$script" /B5
run "$home1" 0 -b0 "$script"
run "$home1" 99 "$work/missing.pde"
grep -q "$work/missing.pde" "$work/err" || fail "the missing file's path is not reported"
grep -q "$work/missing.pde" "$home1/tolvane6user/tolvane6.dbg" ||
    fail "the missing file is not in the debug log"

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

# A home whose parent folder does not exist: the error is reported, not ignored.
run "$work/no/such/home" 1
grep -q "Can't create Home Dir" "$work/err" || fail "no 'Can't create Home Dir' report"

if [ "$failures" -ne 0 ]; then
    echo "$failures start-up check(s) failed"
    exit 1
fi
echo "start-up checks passed"
