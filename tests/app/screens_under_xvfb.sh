#!/usr/bin/env bash
# Pictures of the program as the operators see it: the screen tour on Xvfb at 1920x1080 and
# 1366x768, each at 100 % and at 150 % (QT_SCALE_FACTOR=1.5, as Windows operators use). Not a
# test: the pictures are for a person to look at.
# Usage: screens_under_xvfb.sh <build folder> <folder for the pictures>
set -euo pipefail
build=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Debian's interpreter carries python3-openpyxl; another python3 first on PATH may not.
/usr/bin/python3 "$here/make_tour_workbook.py" "$work/planning.xlsx"
for screen in 1920x1080 1366x768; do
  for scale in 1 1.5; do
    displayfile="$work/display"
    rm -f "$displayfile"
    Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp 3>"$displayfile" 2>/dev/null &
    xvfb_pid=$!
    for _ in $(seq 100); do [ -s "$displayfile" ] && break; sleep 0.1; done
    [ -s "$displayfile" ] || { echo "Xvfb did not start" >&2; exit 1; }
    DISPLAY=":$(head -n1 "$displayfile")" QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale \
      timeout 120 "$build/tests/app/screen_tour" "$work/planning.xlsx" "$out/${screen}@${scale}"
    kill "$xvfb_pid"
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
  done
done
echo "pictures in $out"
