#!/usr/bin/env bash
# Recursive listings: filelist -R against ls -R, each as a whole process with
# its output to /dev/null, the tools alternated in rounds; the median of the
# runs of each and their ratio, with the load (uptime) before and after.
#
# Trees: /usr (or RECURSIVE_TREE), and a chain of RECURSIVE_DEPTH folders
# (default 2000) named "d", each also holding one empty file, made in a
# temporary folder: its deepest path stays below PATH_MAX, so that ls -R
# lists it whole. RECURSIVE_LONG=1 also makes a chain of 2000 folders named
# "dddd", whose paths pass PATH_MAX, and says how far each tool got (ls -R
# opens each folder by its whole path and stops with "File name too long").
#
#   bench/recursive.sh [BIN]     BIN: the built programs (default build/default/bin)
#   RECURSIVE_RUNS=N             runs of each tool per tree (default 5)
#   BASELINE_BIN=DIR             also run DIR's filelist (the build before a
#                                change) in the same rounds, as "base filelist -R"
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../build/default/bin}
bin=$(cd "$bin" && pwd)
[ -x "$bin/filelist" ] || { echo "recursive.sh: $bin/filelist is not built" >&2; exit 1; }
baseline=
if [ -n "${BASELINE_BIN:-}" ]; then
  baseline=$(cd "$BASELINE_BIN" && pwd)/filelist
  [ -x "$baseline" ] || { echo "recursive.sh: $baseline is not built" >&2; exit 1; }
fi

python3 - "$bin/filelist" "$baseline" <<'PY'
import os, statistics, subprocess, sys, tempfile, time

filelist, baseline = sys.argv[1], sys.argv[2]
runs = int(os.environ.get("RECURSIVE_RUNS", "5"))
depth = int(os.environ.get("RECURSIVE_DEPTH", "2000"))
tree = os.environ.get("RECURSIVE_TREE", "/usr")

def chain(root, name, levels):
    """A chain of folders made with descriptors, so that no path is passed
    whole: the long one goes past PATH_MAX."""
    fd = os.open(root, os.O_RDONLY)
    for _ in range(levels):
        os.mkdir(name, dir_fd=fd)
        os.close(os.open("f", os.O_CREAT | os.O_WRONLY, 0o644, dir_fd=fd))
        below = os.open(name, os.O_RDONLY, dir_fd=fd)
        os.close(fd)
        fd = below
    os.close(fd)

def timed(argv):
    start = time.perf_counter()
    done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return time.perf_counter() - start, done

def uptime():
    return subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip()

work = tempfile.mkdtemp(prefix="recursive-bench-")
try:
    short = os.path.join(work, "c")
    os.mkdir(short)
    chain(short, "d", depth)
    tools = [("filelist -R", [filelist, "-R"]), ("ls -R", ["ls", "-R"])]
    if baseline:
        tools.insert(1, ("base filelist -R", [baseline, "-R"]))
    print("before:", uptime())
    rows = []
    for label, path in ((tree, tree), (f"chain of {depth}", short)):
        times = {name: [] for name, _ in tools}
        for _ in range(runs):
            for name, argv in tools:
                seconds, _ = timed(argv + [path])
                times[name].append(seconds)
        medians = {name: statistics.median(t) for name, t in times.items()}
        rows.append((label, medians))
    print("after: ", uptime())
    print(f"{'tree':<20}" + "".join(f"{name:>18}" for name, _ in tools) + f"{'filelist/ls':>14}")
    for label, medians in rows:
        cells = "".join(f"{medians[name]:>17.3f}s" for name, _ in tools)
        print(f"{label:<20}{cells}{medians['filelist -R'] / medians['ls -R']:>14.2f}")
    if os.environ.get("RECURSIVE_LONG") == "1":
        long = os.path.join(work, "l")
        os.mkdir(long)
        chain(long, "dddd", 2000)
        for name, argv in tools:
            seconds, done = timed(argv + [long])
            headings = done.stdout.count(b":\n")
            print(f"past PATH_MAX, {name}: {seconds:.3f}s, {headings} folders listed, status {done.returncode}")
finally:
    # rm copes with any depth; shutil.rmtree recurses once per level.
    subprocess.run(["rm", "-rf", work])
PY
