#!/usr/bin/env bash
# The rows of the realistic folder (make_folder FOLDER N realistic: names of
# 10 to 60 bytes, some UTF-8 beyond ASCII, 5 % hidden, 2 % folders, 2 %
# symbolic links, files of 0 to 32 KB with times over twenty years, 5 %
# with Mac metadata; FolderWork.h), each against its baseline in the same
# run, hot cache, as ratios of medians:
#   in one process (plugin_bench --realistic=N, repetitions interleaved):
#     the constructor, a script's loop (Name, ModificationDate, Item of
#     every entry) and every answer of every entry, each against the
#     one-thread bare loop;
#   whole processes (rounds.py realistic, alternated rounds): filelist -l /
#     ls -lU, filelist --json / filelist -l, filelist --json / find -printf
#     of 13 fields, filelist -l / ls -lU on 2 cores (taskset -c 0,1).
# Writes realistic-*.{txt,json,tsv} to OUT, then the section of
# docs/benchmark-results.md on this folder (report.py --realistic).
# About 2 minutes at 100,000 names.
#
#   bench/realistic.sh [--quick] [BIN]  BIN: the built programs (default build/default/bin)
#   --quick                  10,000 names, 5 rounds, 3 repetitions
#   REALISTIC_ENTRIES=N      names (default 100000)
#   RUNS=N                   whole-process rounds (default 9)
#   REPETITIONS=N            in-process repetitions (default 7)
#   OUT=DIR                  raw results (default build/default/bench-results)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
quick=
if [ "${1:-}" = "--quick" ]; then
  quick=1
  shift
fi
bin=$(cd "${1:-$top/build/default/bin}" && pwd)
entries=${REALISTIC_ENTRIES:-$([ -n "$quick" ] && echo 10000 || echo 100000)}
runs=${RUNS:-$([ -n "$quick" ] && echo 5 || echo 9)}
reps=${REPETITIONS:-$([ -n "$quick" ] && echo 3 || echo 7)}
out=${OUT:-$top/build/default/bench-results}
for p in bare_loop make_folder filelist plugin_bench; do
  [ -x "$bin/$p" ] || { echo "realistic.sh: $bin/$p is not built (cmake --build --preset default)" >&2; exit 1; }
done
command -v taskset >/dev/null || { echo "realistic.sh: taskset is needed for the 2-core row" >&2; exit 1; }
mkdir -p "$out"

root=$(mktemp -d "${TMPDIR:-/tmp}/realistic-XXXXXX")
trap 'rm -rf "$root"' EXIT
folder=$root/realistic-$entries
{
  echo "command: REALISTIC_ENTRIES=$entries RUNS=$runs REPETITIONS=$reps bench/realistic.sh${quick:+ --quick}"
  echo "started: $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "commit: $(git -C "$top" rev-parse --short HEAD 2>/dev/null || echo '?')"
  echo "cores: $(nproc), $(uname -sr)"
  echo "shape: $("$bin/make_folder" "$folder" "$entries" realistic)"
  echo "load before: $(uptime)"
} >"$out/realistic-run.txt"
cat "$out/realistic-run.txt"
# Unchanged for a while before it is listed, as the folders people list are.
sleep 3

echo "== in one process (plugin_bench --realistic=$entries)"
"$bin/plugin_bench" --realistic="$entries" --benchmark_repetitions="$reps" \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
  --benchmark_out_format=json --benchmark_out="$out/realistic-plugin.json" | tee "$out/realistic-plugin.txt"
echo "== whole processes, $runs rounds"
python3 "$here/rounds.py" realistic "$bin" "$folder" "$runs" "$out/realistic.tsv" | tee "$out/realistic.txt"
echo "load after: $(uptime)" | tee -a "$out/realistic-run.txt"
python3 "$here/report.py" --realistic "$out" "$top/docs"
