#!/usr/bin/env bash
# The tools people list folders with today, against the bare loop, each as a
# whole process with its output to /dev/null, on folders of 10,000 and
# 100,000 empty files (1,000,000 too with FILELIST_BENCH_MILLION=1), hot
# cache: the median of RUNS runs (default 11, after one warm-up run) and its
# ratio to the median of `bare_loop` on the same folder. Python's scandir
# runs twice: stat only, and printing name, size and time as the others do.
# filelist runs as -l (sorted by name), -lU (the folder's order, as ls -lU)
# and --json; the ratios --json / -l and -l / ls -lU close the table. Then
# small folders, where start-up counts: an empty folder, 1,000 empty files
# and /usr/bin, `filelist -l` against `ls -l` (both sorted by name),
# alternated for SMALL_RUNS rounds (default 21), as medians and their ratio.
#
#   bench/peers.sh [BIN]     BIN: the built programs (default build/default/bin)
#   PEERS_OUT=FILE           also write the table as tab-separated values
#   BASELINE_BIN=DIR         also run DIR's filelist (another build, the one
#                            before a change) in the same rounds, as "base ..."
#   PEERS_FIXTURE=realistic  every folder made as make_folder's realistic one
#                            (names, sizes, times, links, Mac metadata) in
#                            place of empty files; its own rows are
#                            bench/realistic.sh's
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../build/default/bin}
bin=$(cd "$bin" && pwd)
runs=${RUNS:-11}
sizes=(10000 100000)
[ -n "${FILELIST_BENCH_MILLION:-}" ] && sizes+=(1000000)

for p in bare_loop make_folder; do
  [ -x "$bin/$p" ] || { echo "peers.sh: $bin/$p is not built (cmake --build --preset default)" >&2; exit 1; }
done
filelist=$bin/filelist
if [ ! -x "$filelist" ]; then
  echo "peers.sh: $filelist is not built; filelist -l is left out" >&2
  filelist=
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/peers-XXXXXX")
trap 'rm -rf "$root"' EXIT
fixture=${PEERS_FIXTURE:-}
case "$fixture" in
  "" | realistic) ;;
  *) echo "peers.sh: PEERS_FIXTURE is realistic or unset" >&2; exit 2 ;;
esac
for n in "${sizes[@]}" 1000; do
  "$bin/make_folder" "$root/plain-$n" "$n" $fixture >/dev/null
done
[ -z "$fixture" ] || sleep 3  # unchanged for a while before it is listed
mkdir "$root/empty"

baseline=
if [ -n "${BASELINE_BIN:-}" ]; then
  baseline=$(cd "$BASELINE_BIN" && pwd)/filelist
  [ -x "$baseline" ] || { echo "peers.sh: $baseline is not built" >&2; exit 1; }
fi

python3 - "$root" "$runs" "$bin/bare_loop" "$filelist" "${PEERS_OUT:-}" "$baseline" "${SMALL_RUNS:-21}" "${sizes[@]}" <<'PY'
import os, statistics, subprocess, sys, time

root, runs, bare, filelist, out, baseline = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6]
small_runs = int(sys.argv[7])
sizes = [int(s) for s in sys.argv[8:]]
scandir = ("import os, sys\n"
           "for e in os.scandir(sys.argv[1]):\n"
           "    s = e.stat(follow_symlinks=False)\n")
scandir_print = scandir + "    print(e.name, s.st_size, s.st_mtime)\n"
tools = [
    ("bare_loop", lambda d: [bare, d]),
    ("ls -lU", lambda d: ["ls", "-lU", d]),
    ("find -printf", lambda d: ["find", d, "-maxdepth", "1", "-printf", "%s %T@ %C@ %p\\n"]),
    ("os.scandir+stat", lambda d: [sys.executable, "-c", scandir, d]),
    ("os.scandir+print", lambda d: [sys.executable, "-c", scandir_print, d]),
]
if filelist:
    tools.append(("filelist -l", lambda d: [filelist, "-l", d]))
    tools.append(("filelist -lU", lambda d: [filelist, "-lU", d]))
    tools.append(("filelist --json", lambda d: [filelist, "--json", d]))
if baseline:
    tools.append(("base -l", lambda d: [baseline, "-l", d]))
    tools.append(("base -lU", lambda d: [baseline, "-lU", d]))
    tools.append(("base --json", lambda d: [baseline, "--json", d]))

def run(argv):
    start = time.perf_counter()
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start

rows = []
sides = []
for n in sizes:
    folder = os.path.join(root, "plain-%d" % n)
    medians = {}
    # Interleaved: every tool once per round, so that drift hits all alike.
    times = {name: [] for name, _ in tools}
    for name, argv in tools:
        run(argv(folder))
    for _ in range(runs):
        for name, argv in tools:
            times[name].append(run(argv(folder)))
    for name, _ in tools:
        medians[name] = statistics.median(times[name])
    sides.append((n, medians))
    for name, _ in tools:
        m = medians[name]
        rows.append((name, n, m * 1e3, m / medians["bare_loop"], m / n * 1e9))

print("%-16s %9s %11s %8s %10s" % ("tool", "entries", "median ms", "ratio", "ns/entry"))
for name, n, ms, ratio, ns in rows:
    print("%-16s %9d %11.2f %8.2f %10.0f" % (name, n, ms, ratio, ns))
# The program against itself and against ls, medians of the same rounds.
pairs = [("filelist --json", "filelist -l"), ("filelist -l", "ls -lU"),
         ("filelist -lU", "ls -lU"), ("base --json", "base -l"), ("base -l", "ls -lU"),
         ("filelist --json", "base --json")]
for n, medians in sides:
    for a, b in pairs:
        if a in medians and b in medians:
            print("%-16s / %-12s %9d %8.2f" % (a, b, n, medians[a] / medians[b]))
# Small folders: whole processes, start-up included, alternated round by
# round; ls -l sorts by name as filelist -l does.
small_tools = [("ls -l", lambda d: ["ls", "-l", d])]
if filelist:
    small_tools.append(("filelist -l", lambda d: [filelist, "-l", d]))
if baseline:
    small_tools.append(("base -l", lambda d: [baseline, "-l", d]))
small_folders = [(os.path.join(root, "empty"), "empty folder"),
                 (os.path.join(root, "plain-1000"), "1,000 files")]
if os.path.isdir("/usr/bin"):
    small_folders.append(("/usr/bin", "/usr/bin"))
print()
print("%-16s %-24s %9s %11s" % ("tool", "folder", "entries", "median ms"))
small_sides = []
for folder, label in small_folders:
    times = {name: [] for name, _ in small_tools}
    for name, argv in small_tools:
        run(argv(folder))
    for _ in range(small_runs):
        for name, argv in small_tools:
            times[name].append(run(argv(folder)))
    medians = {name: statistics.median(times[name]) for name, _ in small_tools}
    entries = len(os.listdir(folder))
    for name, _ in small_tools:
        print("%-16s %-24s %9d %11.2f" % (name, label, entries, medians[name] * 1e3))
    small_sides.append((label, medians))
for label, medians in small_sides:
    for a, b in [("filelist -l", "ls -l"), ("base -l", "ls -l"), ("filelist -l", "base -l")]:
        if a in medians and b in medians:
            print("%-16s / %-12s %-13s %8.2f" % (a, b, label, medians[a] / medians[b]))
if out:
    with open(out, "w") as f:
        f.write("tool\tentries\tmedian_ms\tratio_to_bare_loop\tns_per_entry\n")
        for name, n, ms, ratio, ns in rows:
            f.write("%s\t%d\t%.3f\t%.3f\t%.1f\n" % (name, n, ms, ratio, ns))
PY
