#!/bin/sh
# Builds the sample's three floors as archives and runs the link check on
# them: it must fail and report exactly what expected.txt lists.
# Usage: run.sh CXX AR NM LINKS_SH WORK_DIR
set -eu
cxx=$1 ar=$2 nm=$3 links=$4 work=$5
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
for floor in low mid high; do
    mkdir -p "$work/$floor"
    "$cxx" -c -o "$work/$floor/$floor.cpp.o" "$here/$floor.cpp"
    rm -f "$work/lib$floor.a"
    "$ar" qc "$work/lib$floor.a" "$work/$floor/$floor.cpp.o"
done
status=0
sh "$links" "$nm" "$here/layers.txt" low="$work/liblow.a" mid="$work/libmid.a" \
    high="$work/libhigh.a" >"$work/out.txt" || status=$?
[ $status -eq 1 ] || { echo "the check ended with $status, not 1"; cat "$work/out.txt"; exit 1; }
diff "$here/expected.txt" "$work/out.txt"
