#!/usr/bin/env bash
# Listings of a slow file system: testfs's delay scenario (10,000 empty
# files, every lookup, getattr, readdir and attribute call answered after a
# fixed pause, kernel caching off, the server multi-threaded) mounted at
# 0.2 ms and at 1 ms per call, each tool run as a whole process with its
# output to /dev/null, the tools alternated in rounds; the median of the
# runs and its ratio to the one-thread bare loop of the same delay.
#
# Runs: 5 at 0.2 ms, 3 at 1 ms (a single-threaded run of 10,000 entries at
# ~2 to 3 calls each takes 20 to 35 s there). No warm-up run: with caching
# off every run asks the server anew.
#
#   bench/latency.sh [BIN]     BIN: the built programs (default build/default/bin)
#   LATENCY_OUT=FILE           also write the table as tab-separated values
#   LATENCY_ENTRIES=N          another folder size (default 10000)
#   BASELINE_BIN=DIR           also run DIR's filelist -l (another build, the one
#                              before a change) in the same rounds, as "base filelist -l"
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../build/default/bin}
bin=$(cd "$bin" && pwd)
entries=${LATENCY_ENTRIES:-10000}

for p in testfs bare_loop list_folder filelist; do
  [ -x "$bin/$p" ] || { echo "latency.sh: $bin/$p is not built (cmake --build --preset default)" >&2; exit 1; }
done
if ! { exec 3<>/dev/fuse; } 2>/dev/null; then
  echo "latency.sh: /dev/fuse cannot be opened here; the latency measurements are skipped"
  exit 0
fi
exec 3>&-
baseline=
if [ -n "${BASELINE_BIN:-}" ]; then
  baseline=$(cd "$BASELINE_BIN" && pwd)/filelist
  [ -x "$baseline" ] || { echo "latency.sh: $baseline is not built" >&2; exit 1; }
fi

python3 - "$bin" "$entries" "${LATENCY_OUT:-}" "$baseline" <<'PY'
import os, shutil, statistics, subprocess, sys, tempfile, time

bin, entries, out, baseline = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
delays = [(200, 5), (1000, 3)]  # microseconds per call, runs
tools = [
    ("bare_loop", lambda d: [os.path.join(bin, "bare_loop"), d]),
    ("bare_loop --threads=8", lambda d: [os.path.join(bin, "bare_loop"), "--threads=8", d]),
    ("find -printf", lambda d: ["find", d, "-maxdepth", "1", "-printf", "%s %T@ %C@ %p\\n"]),
    ("ls -lU", lambda d: ["ls", "-lU", d]),
    ("constructor (list_folder)", lambda d: [os.path.join(bin, "list_folder"), d]),
    ("filelist -l", lambda d: [os.path.join(bin, "filelist"), "-l", d]),
    ("filelist --json", lambda d: [os.path.join(bin, "filelist"), "--json", d]),
]
if baseline:
    tools.append(("base filelist -l", lambda d: [baseline, "-l", d]))


def mount(delay):
    """The server on a fresh folder, once it says it is mounted."""
    point = tempfile.mkdtemp(prefix="latency-")
    server = subprocess.Popen([os.path.join(bin, "testfs"), "--entries=%d" % entries,
                               "--delay-us=%d" % delay, "delay", point],
                              stdout=subprocess.PIPE, text=True)
    if server.stdout.readline().strip() != "mounted":
        server.wait()
        os.rmdir(point)
        return None, None
    return server, point


def unmount(server, point):
    if os.geteuid() == 0:
        subprocess.run(["umount", "-l", point], check=False)
    else:
        subprocess.run(["fusermount3", "-u", "-z", point], check=False)
    try:
        server.wait(timeout=10)
    except subprocess.TimeoutExpired:
        server.kill()
        server.wait()
    os.rmdir(point)


def run(argv):
    start = time.perf_counter()
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


rows = []
for delay, runs in delays:
    server, point = mount(delay)
    if server is None:
        print("latency.sh: testfs could not mount; the latency measurements are skipped")
        sys.exit(0)
    try:
        times = {name: [] for name, _ in tools}
        for r in range(runs):
            for name, argv in tools:
                times[name].append(run(argv(point)))
            print("  %.1f ms per call: round %d of %d done" % (delay / 1000, r + 1, runs), flush=True)
    finally:
        unmount(server, point)
    bare = statistics.median(times["bare_loop"])
    for name, _ in tools:
        m = statistics.median(times[name])
        rows.append((delay, name, entries, runs, m, m / bare))

print("%-10s %-26s %8s %5s %10s %8s" % ("per call", "tool", "entries", "runs", "median s", "ratio"))
for delay, name, n, runs, m, ratio in rows:
    print("%-10s %-26s %8d %5d %10.2f %8.2f" % ("%.1f ms" % (delay / 1000), name, n, runs, m, ratio))
if out:
    with open(out, "w") as f:
        f.write("delay_us\ttool\tentries\truns\tmedian_s\tratio_to_bare_loop\n")
        for delay, name, n, runs, m, ratio in rows:
            f.write("%d\t%s\t%d\t%d\t%.3f\t%.3f\n" % (delay, name, n, runs, m, ratio))
PY
