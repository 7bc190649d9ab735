#!/bin/sh
# Reader benchmark: our reader against openpyxl on the same workbooks, in the same run.
# Usage: bench/run_bench_reader.sh [BUILD_DIR]   (default build/default)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/default}
python=/usr/bin/python3
[ -x "$python" ] || python=python3
bench="$build/bench/bench_reader"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "Writing the workbooks (openpyxl)..."
"$python" "$here/reader_reference.py" make "$work"
# Real planning workbooks come from an office program: the 52-sheet one also goes through
# LibreOffice, which writes a shared-string table for the whole workbook.
profile=$(mktemp -d)
mkdir -p "$work/lo"
soffice "-env:UserInstallation=file://$profile" --headless --norestore \
    --convert-to "xlsx:Calc MS Excel 2007 XML" --outdir "$work/lo" "$work/planning52.xlsx" \
    >/dev/null 2>&1 || echo "(LibreOffice conversion failed; skipped)"
rm -rf "$profile"

compare() { # label path sheet repeat_ref repeat_ours
    ref=$("$python" "$here/reader_reference.py" time "$2" "$3" "$4")
    ours=$("$bench" "$2" "$3" "$5")
    ref_s=${ref% *}
    ours_s=$(echo "$ours" | cut -d' ' -f1)
    awk -v l="$1" -v r="$ref_s" -v o="$ours_s" -v rc="${ref#* }" -v oc="$(echo "$ours" | cut -d' ' -f2)" \
        -v mem="$(echo "$ours" | cut -d' ' -f3)" 'BEGIN {
        printf "%-34s openpyxl %8.1f ms (%s records)  ours %7.2f ms (%s records, peak %s MB)  ratio %.0fx\n",
               l, r * 1000, rc, o * 1000, oc, mem, r / o }'
}

compare "52 sheets x 400 rows (openpyxl)" "$work/planning52.xlsx" S10 3 20
if [ -f "$work/lo/planning52.xlsx" ]; then
    compare "52 sheets x 400 rows (LibreOffice)" "$work/lo/planning52.xlsx" S10 3 20
fi
echo "100,000 rows, one sheet (a fresh process, one read, for its peak memory):"
compare "100k rows" "$work/big100k.xlsx" S10 1 1
# The reader against inflating the sheet's XML part alone (zlib), best of 5 each; the checksum of
# the records shows that a change to the reader reads the same.
"$bench" "$work/big100k.xlsx" S10 5 | awk '{
    printf "100k rows, 14 columns (%.0f MB of sheet XML): reader %.1f ms (best of 5), inflate alone %.1f ms, reader/inflate %.2f; first read %.1f ms, %.2f (records %s, checksum %s)\n",
           $5, $1 * 1000, $4 * 1000, $1 / $4, $7 * 1000, $7 / $4, $2, $6 }'
