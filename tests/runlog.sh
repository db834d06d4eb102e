#!/usr/bin/env bash
# The run log of a silent run, as a user follows and reads it: it is written
# in place while the run goes on (it was a hidden file until the run ended,
# so `tail -f NAME.log` showed nothing), and it names every file the run
# wrote, one outside the script's folder by its whole path.
# Usage: runlog.sh PATH_TO_TOLVANE
set -u
exe="$1"
work="$(mktemp -d)"
other="$(mktemp -d)" # a folder beside the script's
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work" "$other"' EXIT
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}
mkdir -p "$work/home"
cat >"$work/logged.pde" <<SCRIPT
TITLE 'a logged run'
VARIABLES
  u
INITIAL VALUES
  u = sin(pi*x)*sin(pi*y)
EQUATIONS
  u: dt(u) = div(grad(u))
BOUNDARIES
  REGION 1
    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
TIME 0 TO 0.1
PLOTS
  FOR t = 0.1
  CONTOUR(u) PNG(320)
  TABLE(u) POINTS=5 FILE '$other/outside.tbl'
END
SCRIPT
echo "the last run's log" >"$work/logged.log"

(cd "$work" && exec env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" "$exe" /S logged.pde) \
    >"$work/stdout" 2>"$work/stderr" &
pid=$!
# The run's START line is in the log while the run still goes on.
followed=""
for _ in $(seq 1 6000); do
    if grep -q "^START " "$work/logged.log" 2>/dev/null; then
        kill -0 "$pid" 2>/dev/null && followed=yes
        break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
done
status=0
wait "$pid" || status=$?
pid=""
[ "$status" = 0 ] || fail "the run exited with $status: $(cat "$work/stderr")"
[ "$followed" = yes ] || fail "the log could not be followed while the run went on"
grep -q -- "--DONE--" "$work/logged.log" || fail "the log is not the whole run's"

# Every file the run left is named, by its name in the script's folder; the
# table outside it by its whole path with the note.
note="  (outside the script's folder)"
wrote="$(sed -n 's/^ +[0-9:]*| Wrote //p' "$work/logged.log")"
for f in "$work"/logged*; do
    name="$(basename "$f")"
    case "$name" in logged.pde | logged.dbg) continue ;; esac
    grep -qxF "$name" <<<"$wrote" || fail "the log does not name $name"
done
for f in "$other"/*; do
    grep -qxF "$f$note" <<<"$wrote" || fail "the log does not name $f"
done
[ -n "$(ls "$other")" ] || fail "the table outside the folder was not written"
while IFS= read -r line; do
    path="${line%"$note"}"
    case "$path" in /*) ;; *) path="$work/$path" ;; esac
    [ -f "$path" ] || fail "the log names $line, which does not exist"
done <<<"$wrote"
grep -q "^[.]logged[.]log[.]" <(ls -a "$work") && fail "the last run's log was left beside the new one"

if [ "$failed" = 0 ]; then echo "1 passed, 0 failed"; else cat "$work/logged.log"; echo "0 passed, 1 failed"; fi
exit "$failed"
