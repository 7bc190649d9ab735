#!/bin/sh
# Runs the row painter's fuzz target for a bounded time, seeded with the sheet and style parts of
# the marking fixtures, as openpyxl writes them and as LibreOffice saves them again.
# Usage: run_fuzz_marker.sh FUZZER WORKDIR FIXTURE_SCRIPT PYTHON SECONDS
set -eu
fuzzer=$1 work=$2 fixtures=$3 python=$4 seconds=$5
rm -rf "$work/corpus" "$work/artifacts" "$work/workbooks"
mkdir -p "$work/corpus" "$work/artifacts" "$work/workbooks"
"$python" "$fixtures" "$work/workbooks"
"$python" - "$work/workbooks" "$work/corpus" <<'PY'
import pathlib, sys, zipfile
out = pathlib.Path(sys.argv[2])
for n, book in enumerate(sorted(pathlib.Path(sys.argv[1]).rglob("*.xlsx"))):
    with zipfile.ZipFile(book) as z:
        styles = z.read("xl/styles.xml")
        for name in z.namelist():
            if name.startswith("xl/worksheets/sheet") and name.endswith(".xml"):
                seed = z.read(name) + b"\0" + styles + b"\0" + b"2 4 7 40"
                (out / f"seed{n}_{pathlib.Path(name).stem}").write_bytes(seed)
PY
cd "$work"
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" "$work/corpus"
