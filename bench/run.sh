#!/usr/bin/env bash
# Builds the default and m32 presets and runs every measurement of bench/:
# the in-process benchmarks (the platform layer's default prefetch, then with
# PLATFORM_PREFETCH_THREADS=0), the peers as whole processes, the
# constructor against the bare loop in i386 beside x86-64 and, as root, with
# the caches dropped before every run (cold), the listings of a slow FUSE
# folder (bench/latency.sh, 10 to 35 minutes; skipped where /dev/fuse cannot
# be used), and with FILELIST_BENCH_MILLION=1 the 1,000,000-entry folders
# (hot and cold) and the peak memory of their listing; then the realistic
# folder's rows (bench/realistic.sh, about 2 minutes). Writes the raw
# results to build/default/bench-results/, then docs/benchmark-results.md and
# the chart docs/time-per-entry.svg.
#
#   bench/run.sh                     10,000 and 100,000 files (15 to 45 minutes)
#   bench/run.sh --quick             no slow file system (its last results kept)
#                                    and the realistic folder at 10,000 names
#   FILELIST_BENCH_MILLION=1 bench/run.sh   1,000,000 too (run by hand)
#   REPETITIONS=N (default 7), RUNS=N (peers and constructor_timing, default 11)
set -euo pipefail

quick=
if [ "${1:-}" = "--quick" ]; then
  quick=--quick
elif [ $# -gt 0 ]; then
  echo "usage: bench/run.sh [--quick]" >&2
  exit 2
fi

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
bin=$top/build/default/bin
out=$top/build/default/bench-results
reps=${REPETITIONS:-7}

cd "$top"
mkdir -p "$out"
{ cmake --preset default && cmake --build --preset default -j4 &&
  cmake --preset m32 && cmake --build --preset m32 -j4 --target constructor_timing; } >"$out/build.log" 2>&1 ||
  { cat "$out/build.log" >&2; exit 1; }
bin32=$top/build/m32/bin
echo "cores: $(nproc)" | tee "$out/machine.txt"
uname -sr >>"$out/machine.txt"

bench_args=(--benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true
            --benchmark_report_aggregates_only=true --benchmark_out_format=json)

echo "== plugin_bench, the platform's default prefetch"
"$bin/plugin_bench" "${bench_args[@]}" --benchmark_out="$out/plugin.json" | tee "$out/plugin.txt"

echo "== plugin_bench, PLATFORM_PREFETCH_THREADS=0"
PLATFORM_PREFETCH_THREADS=0 "$bin/plugin_bench" "${bench_args[@]}" \
  --benchmark_filter='/plain/' --benchmark_out="$out/plugin-prefetch-off.json" | tee "$out/plugin-prefetch-off.txt"

if command -v taskset >/dev/null && [ "$(nproc)" -ge 2 ]; then
  echo "== plugin_bench on 2 cores (taskset -c 0,1)"
  taskset -c 0,1 "$bin/plugin_bench" "${bench_args[@]}" \
    --benchmark_filter='^(BareLoop|PlatformFill|PluginConstructor)/plain/' \
    --benchmark_out="$out/plugin-two-cores.json" | tee "$out/plugin-two-cores.txt"
fi

echo "== peers, whole processes"
PEERS_OUT="$out/peers.tsv" "$here/peers.sh" "$bin" | tee "$out/peers.txt"

# The host's real width: each build's constructor against its own bare loop,
# alternated run by run in one process, the i386 one first.
echo "== constructor_timing, i386 beside x86-64, 100,000 files"
rm -f "$out/width.tsv" "$out/width.txt" "$out/cold.tsv" "$out/cold.txt"
runs=${RUNS:-11}
for b in "$bin32" "$bin"; do
  "$b/constructor_timing" --entries=100000 --runs="$runs" --out="$out/width.tsv" | tee -a "$out/width.txt"
done

# Cold: the page, dentry and inode caches dropped before every run (both
# sides), which needs root; the runs are few, since dropping the caches
# slows everything else on the machine too.
# The 1,000,000-entry row goes to a file of its own, kept between runs
# without the variable.
echo "== constructor_timing, cold cache"
"$bin/constructor_timing" --cold --entries=100000 --runs=5 --out="$out/cold.tsv" | tee -a "$out/cold.txt"
if [ -n "${FILELIST_BENCH_MILLION:-}" ]; then
  rm -f "$out/cold-million.tsv"
  "$bin/constructor_timing" --cold --entries=1000000 --runs=5 --out="$out/cold-million.tsv" |
    tee -a "$out/cold.txt"
fi

if [ -z "$quick" ]; then
  echo "== latency: a FUSE folder that answers each call after 0.2 ms and 1 ms"
  rm -f "$out/latency.tsv"
  LATENCY_OUT="$out/latency.tsv" "$here/latency.sh" "$bin" | tee "$out/latency.txt"
fi

if [ -n "${FILELIST_BENCH_MILLION:-}" ]; then
  echo "== peak memory of the 1,000,000-entry listing"
  "$bin/list_memory" --entries=1000000 | tee "$out/memory.txt"
fi

echo "== the realistic folder"
OUT="$out" RUNS= REPETITIONS= "$here/realistic.sh" $quick "$bin"

python3 "$here/report.py" "$out" "$top/docs"
