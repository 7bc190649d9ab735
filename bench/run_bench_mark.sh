#!/bin/sh
# Marking benchmark: 20 rows of one sheet of a 52-sheet, 400-row workbook, ours against openpyxl
# (load, paint, save), in the same run.
# Usage: bench/run_bench_mark.sh [BUILD_DIR]   (default build/default)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/default}
python=/usr/bin/python3
[ -x "$python" ] || python=python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "Writing the workbooks (openpyxl)..."
"$python" "$here/reader_reference.py" make "$work" --planning-only
ref=$("$python" "$here/mark_reference.py" "$work/planning52.xlsx" S10 20 3)
ours=$("$build/bench/bench_mark" "$work/planning52.xlsx" S10 20 20)
awk -v r="${ref% *}" -v o="${ours% *}" -v rn="${ref#* }" -v on="${ours#* }" 'BEGIN {
    printf "mark 20 rows of S10, 52 sheets x 400 rows: openpyxl %8.1f ms (%s rows)  ours %7.2f ms (%s rows)  ratio %.0fx\n",
           r * 1000, rn, o * 1000, on, r / o }'
