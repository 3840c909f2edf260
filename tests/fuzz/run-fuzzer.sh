#!/usr/bin/env bash
# Runs one fuzzer for a bounded time over a scratch corpus seeded from the
# committed one: run-fuzzer.sh FUZZER CORPUS WORKDIR SECONDS. FUZZ_SECONDS
# in the environment overrides SECONDS, for a longer run by hand. Fails on
# any crash or sanitizer report; the input that caused it is left in
# WORKDIR and named in the output.
set -euo pipefail
fuzzer=$1 corpus=$2 work=$3 seconds=${FUZZ_SECONDS:-$4}
rm -rf "$work/scratch"
mkdir -p "$work/scratch"
cd "$work"
echo "fuzzing $(basename "$fuzzer") for ${seconds}s, $(ls "$corpus" | wc -l) committed inputs"
exec "$fuzzer" -max_total_time="$seconds" -print_final_stats=1 -timeout=20 -rss_limit_mb=4096 \
  -artifact_prefix="$work/" scratch "$corpus"
