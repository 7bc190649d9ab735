#!/bin/sh
# Runs the reader's fuzz target for a bounded time on a fresh corpus grown from the seeds.
# Usage: run_fuzz.sh FUZZER WORKDIR SEEDS PYTHON SECONDS
set -eu
fuzzer=$1 work=$2 seeds=$3 python=$4 seconds=$5
rm -rf "$work/corpus" "$work/artifacts"
mkdir -p "$work/corpus" "$work/artifacts"
cp "$seeds"/* "$work/corpus/"
# A whole package as a seed too, built from the same texts.
"$python" - "$seeds/parts.txt" "$work/corpus/package.xlsx" <<'PY'
import sys, zipfile
sheet, shared, styles = open(sys.argv[1], "rb").read().split(b"\0")[:3]
ns = 'xmlns="http://schemas.openxmlformats.org/package/2006/relationships"'
with zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("_rels/.rels", f'<Relationships {ns}><Relationship Id="r" Type="x/officeDocument" Target="xl/workbook.xml"/></Relationships>')
    z.writestr("xl/workbook.xml", '<workbook xmlns:r="r"><sheets><sheet name="S10" r:id="rId1"/></sheets></workbook>')
    z.writestr("xl/_rels/workbook.xml.rels", f'<Relationships {ns}><Relationship Id="rId1" Type="x/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="x/sharedStrings" Target="sharedStrings.xml"/><Relationship Id="rId3" Type="x/styles" Target="styles.xml"/></Relationships>')
    z.writestr("xl/worksheets/sheet1.xml", sheet)
    z.writestr("xl/sharedStrings.xml", shared)
    z.writestr("xl/styles.xml", styles)
PY
cd "$work"
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" "$work/corpus"
