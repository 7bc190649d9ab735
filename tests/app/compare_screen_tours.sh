#!/usr/bin/env bash
# Compares two screen tours picture by picture (screens_under_xvfb.sh folders), pixel for pixel,
# with what shows the clock masked: the rectangles of each picture's `.mask` file in the second
# tour are painted black in both pictures first. Prints one line per picture and exits 1 when a
# picture differs or is missing. Not a test of the suite: a check before and after a change that
# must not change what the operator sees.
# Usage: compare_screen_tours.sh <tour before> <tour after> [folder for the difference pictures]
set -euo pipefail
before=$1
after=$2
diffs=${3:-$(mktemp -d)}
mkdir -p "$diffs"
status=0
count=0
while IFS= read -r -d '' new; do
  rel=${new#"$after"/}
  old="$before/$rel"
  count=$((count + 1))
  if [ ! -f "$old" ]; then
    echo "missing before: $rel"
    status=1
    continue
  fi
  draw=()
  mask="${new%.png}.mask"
  if [ -f "$mask" ]; then
    while read -r x y w h; do
      [ -n "$x" ] || continue
      draw+=(-draw "rectangle $x,$y $((x + w - 1)),$((y + h - 1))")
    done < "$mask"
  fi
  name=$(echo "$rel" | tr '/' '_')
  convert "$old" -fill black "${draw[@]}" "$diffs/before_$name"
  convert "$new" -fill black "${draw[@]}" "$diffs/after_$name"
  pixels=$(compare -metric AE "$diffs/before_$name" "$diffs/after_$name" "$diffs/diff_$name" 2>&1 || true)
  echo "$rel: $pixels pixel(s) differ"
  [ "$pixels" = "0" ] || status=1
done < <(find "$after" -name '*.png' -print0 | sort -z)
while IFS= read -r -d '' old; do
  rel=${old#"$before"/}
  [ -f "$after/$rel" ] || { echo "missing after: $rel"; status=1; }
done < <(find "$before" -name '*.png' -print0 | sort -z)
echo "$count picture(s) compared; differences in $diffs"
exit $status
