#!/usr/bin/env bash
# Listings of a slow file system: testfs's delay scenario (plain files,
# every lookup, getattr, readdir and attribute call answered after a fixed
# pause, kernel caching off), each tool run as a whole process with its
# output to /dev/null, the tools alternated in rounds; the median of the
# runs, its ratio to the one-thread bare loop of the same case, and the
# requests the server answered per entry listed (all kinds, and the
# delayed ones), counted by the server itself.
#
# Cases: 10,000 files at 0.2 ms (5 runs) and at 1 ms (3 runs) per call on a
# multi-threaded server, as a network share's; 2,000 files at 2 ms on a
# one-thread server (3 runs), where every request waits for the one before.
# No warm-up run: with caching off every run asks the server anew.
#
#   bench/latency.sh [BIN]     BIN: the built programs (default build/default/bin)
#   LATENCY_OUT=FILE           also write the table as tab-separated values
#   LATENCY_ENTRIES=N          another size for the multi-threaded cases (default 10000)
#   LATENCY_SERIAL=0           leave out the one-thread case (it takes minutes)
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

python3 - "$bin" "$entries" "${LATENCY_OUT:-}" "$baseline" "${LATENCY_SERIAL:-1}" <<'PY'
import os, shutil, signal, statistics, subprocess, sys, tempfile, time

bin, entries, out, baseline, serial = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
# (entries, microseconds per call, one-thread server, runs)
cases = [(entries, 200, False, 5), (entries, 1000, False, 3)]
if serial != "0":
    cases.append((2000, 2000, True, 3))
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


def mount(n, delay, one_thread):
    """The server on a fresh folder, once it says it is mounted, and the
    file it writes its request counts to."""
    point = tempfile.mkdtemp(prefix="latency-")
    counts = point + ".counts"
    argv = [os.path.join(bin, "testfs"), "--entries=%d" % n, "--delay-us=%d" % delay,
            "--counts=" + counts]
    if one_thread:
        argv.append("--serial")
    server = subprocess.Popen(argv + ["delay", point], stdout=subprocess.PIPE, text=True)
    if server.stdout.readline().strip() != "mounted":
        server.wait()
        os.rmdir(point)
        return None, None, None
    return server, point, counts


def read_counts(path):
    with open(path) as f:
        return dict((k, int(v)) for k, v in (line.split() for line in f))


def requests(server, counts):
    """The server's totals (all requests, delayed ones) once it has written
    them anew."""
    before = read_counts(counts)["sequence"]
    server.send_signal(signal.SIGUSR1)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        now = read_counts(counts)
        if now["sequence"] > before:
            return now["total"], now["delayed"]
        time.sleep(0.002)
    raise SystemExit("latency.sh: testfs did not write its counts")


def unmount(server, point, counts):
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
    for p in (counts, counts + ".tmp"):
        if os.path.exists(p):
            os.remove(p)


def run(argv):
    start = time.perf_counter()
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


rows = []
for n, delay, one_thread, runs in cases:
    server, point, counts = mount(n, delay, one_thread)
    label = "%.1f ms%s" % (delay / 1000, " 1 thread" if one_thread else "")
    if server is None:
        print("latency.sh: testfs could not mount; the latency measurements are skipped")
        sys.exit(0)
    try:
        times = {name: [] for name, _ in tools}
        asked = {name: [] for name, _ in tools}
        for r in range(runs):
            for name, argv in tools:
                total0, delayed0 = requests(server, counts)
                times[name].append(run(argv(point)))
                total1, delayed1 = requests(server, counts)
                asked[name].append(((total1 - total0) / n, (delayed1 - delayed0) / n))
            print("  %s: round %d of %d done" % (label, r + 1, runs), flush=True)
    finally:
        unmount(server, point, counts)
    bare = statistics.median(times["bare_loop"])
    for name, _ in tools:
        m = statistics.median(times[name])
        per_entry = statistics.median(a for a, _ in asked[name])
        delayed = statistics.median(d for _, d in asked[name])
        rows.append((label, name, n, runs, m, m / bare, per_entry, delayed))

print("%-16s %-26s %8s %5s %10s %8s %10s %8s" % ("per call", "tool", "entries", "runs", "median s", "ratio",
                                                "req/entry", "delayed"))
for label, name, n, runs, m, ratio, per_entry, delayed in rows:
    print("%-16s %-26s %8d %5d %10.2f %8.2f %10.2f %8.2f" % (label, name, n, runs, m, ratio, per_entry, delayed))
if out:
    with open(out, "w") as f:
        f.write("case\ttool\tentries\truns\tmedian_s\tratio_to_bare_loop\trequests_per_entry\tdelayed_per_entry\n")
        for label, name, n, runs, m, ratio, per_entry, delayed in rows:
            f.write("%s\t%s\t%d\t%d\t%.3f\t%.3f\t%.2f\t%.2f\n" % (label, name, n, runs, m, ratio, per_entry, delayed))
PY
