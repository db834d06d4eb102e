#!/bin/sh
# links.sh: the check that the libraries of src/ call each other only in the
# order of the floors of tools/layers/layers.txt.
#
# Why: the libraries are static archives. A program links every floor, so a
# call from a lower library into a higher one links whenever the higher
# object happens to be pulled in by someone else, and the order of the floors
# holds only by luck. The check looks at each library alone: every symbol one
# of its objects needs and does not define itself must come from its own
# floor, from a floor below, or from outside the project (the C++ and C
# libraries, Qt); a symbol that only a higher floor defines is a call against
# the order. It reads the symbol tables (nm), so it needs no link and no
# position-independent code, and takes a few seconds.
#
# Usage: links.sh NM LAYERS_FILE FOLDER=ARCHIVE...
#   The floors come from the layers file ("floor F..."); its statements
#   "link FROM TO" allow the calls from folder FROM into the higher folder TO
#   until their seam is cut (each under a reason). Exit status 1 when a call
#   runs against the order and is not allowed, or when an allowed pair has no
#   call left (a cut seam leaves the list); 0 otherwise; 2 on a usage error.
set -eu
if [ $# -lt 3 ]; then
    echo "usage: links.sh NM LAYERS_FILE FOLDER=ARCHIVE..." >&2
    exit 2
fi
nm=$1
layers=$2
shift 2
[ -r "$layers" ] || { echo "links.sh: cannot open $layers" >&2; exit 2; }

for pair in "$@"; do
    [ -r "${pair#*=}" ] || { echo "links.sh: cannot open ${pair#*=}" >&2; exit 2; }
done

# One stream: the layers file, then per library a "@library FOLDER" line
# followed by its symbol table (archive[object]: name type value size).
if found=$({
    sed 's/#.*//; s/^/@layers /' "$layers"
    for pair in "$@"; do
        folder=${pair%%=*}
        archive=${pair#*=}
        echo "@library $folder"
        "$nm" -A -P -g "$archive"
    done
} | awk '
$1 == "@layers" {
    if ($2 == "floor") { for (i = 3; i <= NF; ++i) rank[$i] = floors; ++floors }
    if ($2 == "link" && NF == 4) { allowed[$3 " " $4] = 1 }
    next
}
$1 == "@library" { folder = $2; read[folder] = 0; if (!(folder in rank)) unknown[folder] = 1; next }
{
    ++read[folder]
    # archive[object]: name type ...
    object = $1
    sub(/^.*\[/, "", object)
    sub(/\]:$/, "", object)
    name = $2
    type = $3
    if (type == "U") { need[folder SUBSEP name] = need[folder SUBSEP name] " " object; next }
    if (type ~ /^[ABCDGRSTVWiu]$/ && index(defined[name], " " folder " ") == 0)
        defined[name] = defined[name] " " folder " "
}
END {
    bad = 0
    for (f in unknown) { printf "no floor of the layers file names the library of %s\n", f; bad = 1 }
    # A library without symbols means nm read nothing: the check would pass
    # on nothing.
    for (f in read) if (read[f] == 0) { printf "no symbols read from the library of %s\n", f; bad = 1 }
    for (key in need) {
        split(key, part, SUBSEP)
        from = part[1]; name = part[2]
        if (!(name in defined)) continue          # outside the project
        n = split(defined[name], by, " ")
        lowest = ""
        for (i = 1; i <= n; ++i)
            if (by[i] != "" && (lowest == "" || rank[by[i]] < rank[lowest])) lowest = by[i]
        if (rank[lowest] <= rank[from]) continue  # its own floor or below
        if ((from " " lowest) in allowed) { used[from " " lowest] = 1; continue }
        m = split(need[key], objects, " ")
        for (i = 1; i <= m; ++i)
            if (objects[i] != "") print from "/" objects[i] " calls " lowest ": " name | "sort -u"
        bad = 1
    }
    close("sort -u")
    for (pair in allowed)
        if (!(pair in used)) {
            split(pair, p, " ")
            printf "%s no longer calls %s: remove its link line from the layers file\n", p[1], p[2]
            bad = 1
        }
    exit bad
}'); then
    status=0
else
    status=$?
fi
# Names as written in the code.
if [ -n "$found" ]; then
    if command -v c++filt >/dev/null 2>&1; then
        printf '%s\n' "$found" | c++filt
    else
        printf '%s\n' "$found"
    fi
fi
[ $status -eq 0 ] && echo "links.sh: no call runs against the order but those the layers file allows"
exit $status
