#!/bin/sh
# Runs a fuzz target for a bounded time on a fresh corpus grown from its seeds, which also keep the
# input of every fault found so far: libFuzzer runs each of them before it starts mutating.
# Usage: run_fuzz_target.sh FUZZER WORKDIR SEEDS SECONDS INPUT_SECONDS [DICTIONARY]
set -eu
fuzzer=$1 work=$2 seeds=$3 seconds=$4 per_input=$5 dict=${6:-}
rm -rf "$work/corpus" "$work/artifacts"
mkdir -p "$work/corpus" "$work/artifacts"
cp "$seeds"/* "$work/corpus/"
cd "$work"
if [ -n "$dict" ] && [ -f "$dict" ]; then
    set -- "-dict=$dict"
else
    set --
fi
exec "$fuzzer" -max_total_time="$seconds" -timeout="$per_input" -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$@" "$work/corpus"
