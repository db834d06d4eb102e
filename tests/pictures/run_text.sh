#!/usr/bin/env bash
# Non-ASCII texts in every picture: scripts written in UTF-8 and in Latin-1
# run silently by the program, their PNG, EPS, EMF and stored plot file read
# back by readers of their own (check_text.py).
# Usage: run_text.sh PATH_TO_TOLVANE
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$here/check_text.py" "$1" "$work"
