#!/usr/bin/env python3
"""Whole processes on the realistic folder (make_folder ... realistic), timed
in alternated rounds: every command once a round, the order turned by one
each round, after one warm-up round, so that drift and the other users of a
shared machine hit all alike. Medians, and ratios of medians of the same
rounds. Output of every listing goes to /dev/null.

    rounds.py realistic BIN FOLDER RUNS [OUT_TSV]
        (a) filelist -l / ls -lU, (b) filelist --json / filelist -l,
        (c) filelist --json / find -printf of 13 fields, and (e) filelist -l /
        ls -lU both pinned to 2 cores (taskset -c 0,1), with bare_loop
        beside them; BIN holds filelist and bare_loop.
    rounds.py compare BASE_BIN NEW_BIN FOLDER TOOLS_BIN RUNS CTOR_RUNS
        rows (a) and (b) of both builds, and the constructor against the bare
        loop (TOOLS_BIN's constructor_timing --folder, CTOR_RUNS rounds a
        process, with each build's FileListKWT.so and libplatform.so), the
        constructor with a script's loop and with all 30 answers against the
        bare loop (each build's own constructor_timing --answers, whose host
        is linked in), every build's commands in the same rounds; prints each
        row's ratio new / base.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

# 13 fields, about what a listing's every answer holds: path, size,
# blocks, modification, access, change and birth times, inode, mode,
# type, link count, owner and group.
FIND_13 = "%p %s %b %T@ %A@ %C@ %B@ %i %m %y %n %U %G\\n"


def run(argv, env=None):
    start = time.perf_counter()
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, env=env)
    return time.perf_counter() - start


def rounds(commands, runs):
    """{name: [seconds]} of runs alternated rounds; commands: [(name, fn)],
    each fn timing one run."""
    for _, fn in commands:
        fn()
    times = {name: [] for name, _ in commands}
    for r in range(runs):
        turn = r % len(commands)
        for name, fn in commands[turn:] + commands[:turn]:
            times[name].append(fn())
    return times


def process(argv):
    return lambda: run(argv)


def load():
    return "load average %.2f %.2f %.2f" % os.getloadavg()


def realistic(binary, folder, runs, out):
    filelist = os.path.join(binary, "filelist")
    two = ["taskset", "-c", "0,1"]
    commands = [
        ("bare_loop", process([os.path.join(binary, "bare_loop"), folder])),
        ("ls -lU", process(["ls", "-lU", folder])),
        ("filelist -l", process([filelist, "-l", folder])),
        ("filelist --json", process([filelist, "--json", folder])),
        ("find -printf (13 fields)", process(["find", folder, "-maxdepth", "1", "-printf", FIND_13])),
        ("2 cores: ls -lU", process(two + ["ls", "-lU", folder])),
        ("2 cores: filelist -l", process(two + [filelist, "-l", folder])),
    ]
    before = load()
    times = rounds(commands, runs)
    after = load()
    med = {name: statistics.median(t) * 1e3 for name, t in times.items()}
    pairs = [("a", "filelist -l", "ls -lU"), ("b", "filelist --json", "filelist -l"),
             ("c", "filelist --json", "find -printf (13 fields)"),
             ("e", "2 cores: filelist -l", "2 cores: ls -lU")]
    print("%-26s %11s" % ("command", "median ms"))
    for name, _ in commands:
        print("%-26s %11.1f" % (name, med[name]))
    print("%-53s %6s" % ("row", "ratio"))
    for row, a, b in pairs:
        print("(%s) %-22s / %-26s %6.2f" % (row, a, b, med[a] / med[b]))
    print("%d rounds; before: %s; after: %s" % (runs, before, after))
    if out:
        with open(out, "w") as f:
            f.write("# %d rounds alternated, %s before, %s after\n" % (runs, before, after))
            f.write("row\tnumerator\tdenominator\tnumerator_ms\tdenominator_ms\tratio\n")
            for name, _ in commands:
                f.write("-\t%s\t\t%.3f\t\t\n" % (name, med[name]))
            for row, a, b in pairs:
                f.write("%s\t%s\t%s\t%.3f\t%.3f\t%.4f\n" % (row, a, b, med[a], med[b], med[a] / med[b]))


def constructor(tools, binary, folder, ctor_runs, answers=None):
    """One constructor_timing process of tools with binary's plugin and
    platform layer (and with --answers=answers); its bare loop and
    constructor medians returned with its time."""
    env = dict(os.environ, LD_LIBRARY_PATH=binary)
    extra = ["--answers=" + answers] if answers else []
    with tempfile.NamedTemporaryFile("r", suffix=".tsv") as out:
        start = time.perf_counter()
        subprocess.run([os.path.join(tools, "constructor_timing"), "--folder=" + folder,
                        "--runs=%d" % ctor_runs, "--plugin=" + os.path.join(binary, "FileListKWT.so"),
                        "--out=" + out.name] + extra, stdout=subprocess.DEVNULL, check=True, env=env)
        elapsed = time.perf_counter() - start
        fields = out.read().split("\t")
    return elapsed, float(fields[3]), float(fields[4])


def compare(base, new, folder, tools, runs, ctor_runs):
    commands = [("ls -lU", process(["ls", "-lU", folder]))]
    # (bare ms, constructor ms) of each process, by (side, answers asked)
    ctor = {(side, answers): [] for side in ("base", "new") for answers in (None, "script", "every")}

    def constructor_of(side, binary, answers=None):
        # The answers go through the host, which is linked into the program:
        # each build's own then.
        instrument = binary if answers else tools
        def fn():
            elapsed, bare, made = constructor(instrument, binary, folder, ctor_runs, answers)
            ctor[(side, answers)].append((bare, made))
            return elapsed
        return fn

    # base and new side by side, so that turning the order alternates them.
    for side, binary in (("base", base), ("new", new)):
        for option in ("-l", "--json"):
            commands.append(("%s filelist %s" % (side, option),
                             process([os.path.join(binary, "filelist"), option, folder])))
    for answers in (None, "script", "every"):
        for side, binary in (("base", base), ("new", new)):
            commands.append(("%s constructor_timing %s" % (side, answers or ""),
                             constructor_of(side, binary, answers)))
    before = load()
    times = rounds(commands, runs)
    after = load()
    med = {name: statistics.median(t) * 1e3 for name, t in times.items()}
    # The warm-up round's processes left out, as their times are.
    for side in ctor:
        ctor[side] = ctor[side][1:]
    made = {k: statistics.median(m for _, m in v) for k, v in ctor.items()}
    versus = {k: statistics.median(m / b for b, m in v) for k, v in ctor.items()}
    print("base: %s\nnew:  %s\nfolder: %s (%d names), %d rounds alternated, constructor_timing "
          "--runs=%d a process" % (base, new, folder, len(os.listdir(folder)), runs, ctor_runs))
    print("%-40s %11s %11s %9s" % ("row", "base", "new", "new/base"))
    rows = [("(a) filelist -l ms", med["base filelist -l"], med["new filelist -l"]),
            ("(a) filelist -l / ls -lU", med["base filelist -l"] / med["ls -lU"],
             med["new filelist -l"] / med["ls -lU"]),
            ("(b) filelist --json ms", med["base filelist --json"], med["new filelist --json"]),
            ("(b) filelist --json / filelist -l", med["base filelist --json"] / med["base filelist -l"],
             med["new filelist --json"] / med["new filelist -l"]),
            ("(d) constructor ms (in process)", made[("base", None)], made[("new", None)]),
            ("(d) constructor / bare loop", versus[("base", None)], versus[("new", None)]),
            ("(f) script loop ms (in process)", made[("base", "script")], made[("new", "script")]),
            ("(f) script loop / bare loop", versus[("base", "script")], versus[("new", "script")]),
            ("(g) all 30 answers ms (in process)", made[("base", "every")], made[("new", "every")]),
            ("(g) all 30 answers / bare loop", versus[("base", "every")], versus[("new", "every")])]
    for label, b, n in rows:
        print("%-40s %11.3f %11.3f %9.3f" % (label, b, n, n / b))
    print("ls -lU median %.1f ms; before: %s; after: %s" % (med["ls -lU"], before, after))


def main():
    if len(sys.argv) >= 5 and sys.argv[1] == "realistic":
        realistic(sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5] if len(sys.argv) > 5 else "")
    elif len(sys.argv) == 8 and sys.argv[1] == "compare":
        compare(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5], int(sys.argv[6]), int(sys.argv[7]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
