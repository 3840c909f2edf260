#!/usr/bin/env python3
"""Turns the raw results of bench/run.sh into a markdown table and a chart.

    report.py RESULTS_DIR DOCS_DIR

    report.py --realistic RESULTS_DIR DOCS_DIR

Reads plugin.json, plugin-prefetch-off.json, plugin-two-cores.json (Google Benchmark JSON;
plugin-million.json too, a by-hand run of the 1,000,000-entry folders),
peers.tsv (bench/peers.sh), memory.txt (list_memory, when present),
machine.txt and the realistic folder's realistic-run.txt, realistic.tsv and
realistic-plugin.json (bench/realistic.sh); writes DOCS_DIR/benchmark-results.md and
DOCS_DIR/time-per-entry.svg (no dependencies beyond the standard library).
With --realistic only the realistic folder's section of benchmark-results.md
is written, in place of the one there; the rest stays as it is.
"""
import json
import math
import os
import sys


def medians(path):
    """{(family, contents, entries): median ms} from a benchmark JSON file."""
    if not os.path.exists(path):
        return {}, {}
    with open(path) as f:
        data = json.load(f)
    out = {}
    for b in data["benchmarks"]:
        agg = b.get("aggregate_name")
        if b.get("run_type") == "aggregate" and agg != "median":
            continue
        if b.get("error_occurred"):
            continue
        name = b["run_name"] if "run_name" in b else b["name"]
        parts = name.replace("/real_time", "").split("/")
        if len(parts) != 3:
            continue
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        out[(parts[0], parts[1], int(parts[2]))] = b["real_time"] * scale
    return out, data.get("context", {})


def peers(path):
    rows = []
    if os.path.exists(path):
        with open(path) as f:
            next(f)
            for line in f:
                tool, n, ms, ratio, _ = line.rstrip("\n").split("\t")
                rows.append((tool, int(n), float(ms), float(ratio)))
    return rows


def ratio(m, family, contents, n):
    bare = m.get(("BareLoop", contents, n))
    v = m.get((family, contents, n))
    if bare is None or v is None:
        return None
    return v / bare


def fmt(x, digits=2):
    return "—" if x is None else ("%.*f" % (digits, x))


LABELS = [
    ("BareLoop", "plain", "bare loop: getdents64 + statx per entry, 1 thread"),
    ("BareLoopPlusAttribute", "plain", "bare loop + one getxattrat per entry (the least a thread reading Mac metadata spends)"),
    ("PlatformFill", "plain", "platform layer's fill pass (bitmap 0xCBFA, refs, names)"),
    ("PluginConstructor", "plain", "plugin constructor through the host (count + fill)"),
    ("PluginConstructorAndRead", "plain", "constructor + Name, ModificationDate, LogicalDataLength, Directory, Visible of every entry"),
    ("BareLoop", "metadata", "metadata folder: bare loop"),
    ("BareLoopPlusAttribute", "metadata", "metadata folder: bare loop + one getxattrat per entry"),
    ("PlatformFill", "metadata", "metadata folder: fill pass"),
    ("PluginConstructor", "metadata", "metadata folder: plugin constructor"),
]


def markdown(res, docs):
    on, ctx = medians(os.path.join(res, "plugin.json"))
    # A separate by-hand run of the 1,000,000-entry folders fills in what
    # the main run did not measure.
    extra, _ = medians(os.path.join(res, "plugin-million.json"))
    for key, value in extra.items():
        on.setdefault(key, value)
    off, _ = medians(os.path.join(res, "plugin-prefetch-off.json"))
    two, _ = medians(os.path.join(res, "plugin-two-cores.json"))
    peer_rows = peers(os.path.join(res, "peers.tsv"))
    sizes = sorted({k[2] for k in on} | {r[1] for r in peer_rows})
    machine = ""
    if os.path.exists(os.path.join(res, "machine.txt")):
        machine = open(os.path.join(res, "machine.txt")).read().strip().replace("\n", ", ")
    lines = []
    lines.append("# Benchmark results\n")
    lines.append("Written by `bench/run.sh` (%s; Google Benchmark reports %s CPUs; %s=%s). "
                 "Hot cache, empty files, medians; each ratio is to the bare loop measured in the "
                 "same process (in-process rows) or to `bare_loop` run as a process (whole-process rows).\n"
                 % (machine, ctx.get("num_cpus", "?"), "PLATFORM_PREFETCH_THREADS",
                    ctx.get("PLATFORM_PREFETCH_THREADS", "(unset)")))
    head = "| in one process | " + " | ".join("%s files: ms (ratio)" % f"{n:,}" for n in sizes) + " |"
    lines.append(head)
    lines.append("|---|" + "---|" * len(sizes))
    for family, contents, label in LABELS:
        cells = []
        for n in sizes:
            v = on.get((family, contents, n))
            cells.append("—" if v is None else "%.1f (%s)" % (v, fmt(ratio(on, family, contents, n))))
        if all(c == "—" for c in cells):
            continue
        lines.append("| %s | %s |" % (label, " | ".join(cells)))
    for run, title in ((off, "PLATFORM_PREFETCH_THREADS=0"), (two, "2 cores (taskset -c 0,1)")):
        for family in ("PlatformFill", "PluginConstructor", "PluginConstructorAndRead"):
            cells = []
            for n in sizes:
                v = run.get((family, "plain", n))
                cells.append("—" if v is None else "%.1f (%s)" % (v, fmt(ratio(run, family, "plain", n))))
            if any(c != "—" for c in cells):
                lines.append("| %s: %s | %s |" % (title, family, " | ".join(cells)))
    lines.append("")
    if peer_rows:
        lines.append("| whole process, output to /dev/null | " + " | ".join("%s files: ms (ratio)" % f"{n:,}" for n in sizes) + " |")
        lines.append("|---|" + "---|" * len(sizes))
        tools = []
        for t, *_ in peer_rows:
            if t not in tools:
                tools.append(t)
        for t in tools:
            cells = []
            for n in sizes:
                r = [row for row in peer_rows if row[0] == t and row[1] == n]
                cells.append("—" if not r else "%.1f (%.2f)" % (r[0][2], r[0][3]))
            lines.append("| `%s` | %s |" % (t, " | ".join(cells)))
        lines.append("")
    lines += width_and_cold_section(res)
    mem = os.path.join(res, "memory.txt")
    if os.path.exists(mem):
        lines.append("Peak memory of one listing (`list_memory`):\n")
        lines.append("```")
        lines.append(open(mem).read().rstrip())
        lines.append("```\n")
    lines.append("![time per entry against folder size](time-per-entry.svg)\n")
    realistic = realistic_section(res)
    if realistic:
        lines += realistic
    with open(os.path.join(docs, "benchmark-results.md"), "w") as f:
        f.write("\n".join(lines))
    return on, peer_rows


def width_and_cold_section(res):
    """Lines for the constructor_timing rows: i386 beside x86-64 (width.tsv)
    and the cold cache (cold.tsv; cold-million.tsv, a by-hand run), each the
    constructor against the bare loop of its own width, alternated in one
    process."""
    rows = []
    for name in ("width.tsv", "cold.tsv", "cold-million.tsv"):
        path = os.path.join(res, name)
        if not os.path.exists(path):
            continue
        with open(path) as f:
            for line in f:
                fields = line.rstrip("\n").split("\t")
                label, n, runs, bare, ctor, r, cores, bits = fields[:8]
                # Hot lines go on with the two parts timed on one thread.
                parts = tuple(float(x) for x in fields[8:10]) if len(fields) >= 10 else None
                rows.append((label, int(bits), int(n), int(runs), float(bare), float(ctor), float(r), cores,
                             parts))
    if not rows:
        return []
    lines = ["| constructor against the bare loop, alternated (`constructor_timing`) | build | entries | runs "
             "| bare loop ms | constructor ms | ratio | names read once ms | records made ms "
             "| those two: ratio |",
             "|---|---|---|---|---|---|---|---|---|---|"]
    for label, bits, n, runs, bare, ctor, r, cores, parts in rows:
        build = "i386 (m32)" if bits == 32 else "x86-64"
        cache = "cold: caches dropped before every run" if label.startswith("cold") else "hot"
        own = ("%.1f | %.1f | %.2f" % (parts[0], parts[1], (parts[0] + parts[1]) / bare)
               if parts else "— | — | —")
        lines.append("| %s, %s cores | %s | %s | %d | %.1f | %.1f | %.2f | %s |"
                     % (cache, cores, build, f"{n:,}", runs, bare, ctor, r, own))
    lines.append("")
    lines.append("Names read once: `getdents64` over the folder on one thread, what the count waits for. "
                 "Records made: the entry array and one zero-filled record per entry, each filled whole, on "
                 "one thread (a listing of 4,096 entries or more has its records made ahead by two threads "
                 "of its own, and its calling thread only fills them). Both are timed in the same rounds, "
                 "hot only.")
    lines.append("")
    return lines


COLOURS = ["#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b", "#e377c2", "#7f7f7f",
           "#17becf", "#bcbd22"]


def svg(on, peer_rows, docs):
    series = []  # (label, dashed, [(n, ns per entry)])
    for family, label in [("BareLoop", "bare loop (in process)"),
                          ("PlatformFill", "platform fill pass"),
                          ("PluginConstructor", "plugin constructor"),
                          ("PluginConstructorAndRead", "constructor + 5 answers")]:
        pts = sorted((n, ms * 1e6 / n) for (f, c, n), ms in on.items() if f == family and c == "plain")
        if pts:
            series.append((label, False, pts))
    tools = []
    for t, *_ in peer_rows:
        if t not in tools:
            tools.append(t)
    for t in tools:
        pts = sorted((n, ms * 1e6 / n) for tool, n, ms, _ in peer_rows if tool == t)
        series.append((t + " (process)", True, pts))
    if not series:
        return
    xs = [n for _, _, p in series for n, _ in p]
    ys = [y for _, _, p in series for _, y in p]
    x0, x1 = math.log10(min(xs)), math.log10(max(xs))
    if x1 - x0 < 1:
        x1 = x0 + 1
    y0 = math.floor(math.log10(min(ys)))
    y1 = math.ceil(math.log10(max(ys)))
    W, H, L, R, T, B = 900, 520, 80, 260, 40, 60
    pw, ph = W - L - R, H - T - B

    def px(n):
        return L + (math.log10(n) - x0) / (x1 - x0) * pw

    def py(y):
        return T + ph - (math.log10(y) - y0) / (y1 - y0) * ph

    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" font-family="sans-serif" font-size="12">' % (W, H),
           '<rect width="100%" height="100%" fill="white"/>',
           '<text x="%d" y="22" font-size="15">Time per entry against folder size (hot cache, empty files, medians)</text>' % L]
    for e in range(y0, y1 + 1):
        for m in (1, 2, 5):
            v = m * 10 ** e
            if v < 10 ** y0 or v > 10 ** y1:
                continue
            y = py(v)
            out.append('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" stroke="%s"/>' % (L, y, L + pw, y, "#ccc" if m == 1 else "#eee"))
            label = ("%g ns" % v) if v < 1000 else ("%g µs" % (v / 1000))
            out.append('<text x="%d" y="%.1f" text-anchor="end">%s</text>' % (L - 6, y + 4, label))
    for n in sorted(set(xs)):
        x = px(n)
        out.append('<line x1="%.1f" y1="%d" x2="%.1f" y2="%d" stroke="#ddd"/>' % (x, T, x, T + ph))
        out.append('<text x="%.1f" y="%d" text-anchor="middle">%s</text>' % (x, T + ph + 18, f"{n:,}"))
    out.append('<text x="%d" y="%d" text-anchor="middle">entries in the folder (log scale)</text>' % (L + pw / 2, H - 15))
    out.append('<text transform="translate(18,%d) rotate(-90)" text-anchor="middle">time per entry (log scale)</text>' % (T + ph / 2))
    out.append('<rect x="%d" y="%d" width="%d" height="%d" fill="none" stroke="#444"/>' % (L, T, pw, ph))
    for i, (label, dashed, pts) in enumerate(series):
        c = COLOURS[i % len(COLOURS)]
        dash = ' stroke-dasharray="6,4"' if dashed else ""
        path = " ".join("%s%.1f,%.1f" % ("M" if j == 0 else "L", px(n), py(y)) for j, (n, y) in enumerate(pts))
        out.append('<path d="%s" fill="none" stroke="%s" stroke-width="2"%s/>' % (path, c, dash))
        for n, y in pts:
            out.append('<circle cx="%.1f" cy="%.1f" r="3" fill="%s"/>' % (px(n), py(y), c))
        ly = T + 14 + i * 20
        out.append('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="%s" stroke-width="2"%s/>' % (L + pw + 15, ly - 4, L + pw + 40, ly - 4, c, dash))
        out.append('<text x="%d" y="%d">%s</text>' % (L + pw + 45, ly, label))
    out.append('<text x="%d" y="%d" fill="#555">solid: in one process; dashed: whole process</text>' % (L + pw + 15, T + 14 + len(series) * 20 + 10))
    out.append("</svg>")
    with open(os.path.join(docs, "time-per-entry.svg"), "w") as f:
        f.write("\n".join(out) + "\n")


REALISTIC_HEADING = "## A realistic folder"


def realistic_section(res):
    """Lines of the realistic folder's section, from bench/realistic.sh's
    results; none when they are missing."""
    run_path = os.path.join(res, "realistic-run.txt")
    tsv = os.path.join(res, "realistic.tsv")
    if not (os.path.exists(run_path) and os.path.exists(tsv)):
        return []
    run = {}
    with open(run_path) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition(": ")
            run[key] = value
    shape = run.get("shape", "").split()
    shape = dict(zip(shape[0::2], (int(v) for v in shape[1::2])))
    ratios, commands, rounds = {}, {}, ""
    with open(tsv) as f:
        for line in f:
            if line.startswith("#"):
                rounds = line[1:].strip()
                continue
            fields = line.rstrip("\n").split("\t")
            if fields[0] == "row":
                continue
            if fields[0] == "-":
                commands[fields[1]] = float(fields[3])
            else:
                ratios[fields[0]] = (fields[1], fields[2], float(fields[3]), float(fields[4]), float(fields[5]))
    on, _ = medians(os.path.join(res, "realistic-plugin.json"))
    n = shape.get("names", 0)
    lines = [REALISTIC_HEADING + "\n"]
    def load(key):
        return run.get(key, "?").strip().partition("load average: ")[2] or "?"
    lines.append("Written by `%s`, started %s at commit %s (cores: %s). The machine is shared: load "
                 "average %s (1, 5, 15 minutes) before, %s after." % (
                     run.get("command", "bench/realistic.sh"), run.get("started", "?"), run.get("commit", "?"),
                     run.get("cores", "?"), load("load before"), load("load after")))
    lines.append("")
    if shape:
        lines.append("The folder (`make_folder FOLDER %d realistic`, seed 1): %s names on disk, %s listed "
                     "(the class's Count): %s files (%.0f MB of data), %s folders, %s symbolic links "
                     "(%s broken), %s sidecars `._NAME`; %s hidden (dot names), %s names with UTF-8 "
                     "beyond ASCII, %s entries with Mac metadata in `user.org.netatalk.Metadata` and "
                     "%s in their sidecar. Hot cache; each ratio is of two medians of the same run."
                     % (n, f"{n:,}", f"{shape['listed']:,}", f"{shape['files']:,}", shape["data_bytes"] / 1e6,
                        f"{shape['folders']:,}", f"{shape['links']:,}", f"{shape['broken_links']:,}",
                        f"{shape['sidecars']:,}", f"{shape['hidden']:,}", f"{shape['non_ascii']:,}",
                        f"{shape['attribute_metadata']:,}", f"{shape['sidecars']:,}"))
        lines.append("")
    lines.append("| row | measured | ms | against | ms | ratio |")
    lines.append("|---|---|---|---|---|---|")
    for row in ("a", "b", "c"):
        if row in ratios:
            a, b, ma, mb, r = ratios[row]
            b = "`find -maxdepth 1 -printf`, 13 fields" if b.startswith("find") else "`%s`" % b
            lines.append("| (%s) whole processes | `%s` | %.1f | %s | %.1f | %.2f |" % (row, a, ma, b, mb, r))
    bare = on.get(("BareLoop", "realistic", n))
    for family, label in (("PluginConstructor", "the constructor"),
                          ("PluginScriptLoop", "constructor + Name, ModificationDate, Item of every entry"),
                          ("PluginConstructorAndEveryAnswer", "constructor + all 30 answers of every entry")):
        v = on.get((family, "realistic", n))
        if v is not None and bare:
            lines.append("| (d) in one process | %s | %.1f | bare loop, 1 thread | %.1f | %.2f |"
                         % (label, v, bare, v / bare))
    if "e" in ratios:
        a, b, ma, mb, r = ratios["e"]
        lines.append("| (e) whole processes, `taskset -c 0,1` | `%s` | %.1f | `%s` | %.1f | %.2f |"
                     % (a.replace("2 cores: ", ""), ma, b.replace("2 cores: ", ""), mb, r))
    lines.append("")
    if commands:
        lines.append("Whole processes, output to /dev/null, %s. Medians: %s." % (
            rounds, "; ".join("`%s` %.1f ms" % (c, ms) for c, ms in commands.items())))
        lines.append("In one process: `plugin_bench --realistic=%d`, repetitions randomly interleaved, medians."
                     % n)
        lines.append("")
    return lines


def replace_realistic(res, docs):
    """Writes the realistic folder's section into benchmark-results.md in
    place of the one there (before the slow file system's, when new)."""
    path = os.path.join(docs, "benchmark-results.md")
    text = open(path).read() if os.path.exists(path) else "# Benchmark results\n"
    section = "\n".join(realistic_section(res)) + "\n"
    start = text.find(REALISTIC_HEADING)
    if start >= 0:
        end = text.find("\n## ", start + len(REALISTIC_HEADING))
        text = text[:start] + section + ("" if end < 0 else text[end + 1:])
    else:
        at = text.find("## A slow file system")
        text = text.rstrip("\n") + "\n\n" + section if at < 0 else text[:at] + section + "\n" + text[at:]
    with open(path, "w") as f:
        f.write(text)


def latency(res, docs):
    """Appends the latency table (latency.tsv of bench/latency.sh) to benchmark-results.md."""
    path = os.path.join(res, "latency.tsv")
    if not os.path.exists(path):
        return
    rows = []
    with open(path) as f:
        next(f)
        for line in f:
            delay, tool, n, runs, median, ratio = line.rstrip("\n").split("\t")
            rows.append((int(delay), tool, int(n), int(runs), float(median), float(ratio)))
    if not rows:
        return
    delays = sorted({r[0] for r in rows})
    tools = []
    for r in rows:
        if r[1] not in tools:
            tools.append(r[1])
    lines = ["## A slow file system\n",
             "`bench/latency.sh`: testfs's delay scenario, %s empty files on FUSE, every lookup, "
             "getattr, readdir and attribute call answered after a fixed pause, kernel caching off "
             "(timeouts 0). Whole processes, output to /dev/null, alternated; medians of %s runs; "
             "each ratio is to the one-thread `bare_loop` of the same delay.\n"
             % (f"{rows[0][2]:,}", " and ".join("%d (%.1f ms)" % (next(r[3] for r in rows if r[0] == d), d / 1000)
                                                for d in delays))]
    lines.append("| whole process | " + " | ".join("%.1f ms per call: s (ratio)" % (d / 1000) for d in delays) + " |")
    lines.append("|---|" + "---|" * len(delays))
    for t in tools:
        cells = []
        for d in delays:
            r = [row for row in rows if row[0] == d and row[1] == t]
            cells.append("—" if not r else "%.2f (%.2f)" % (r[0][4], r[0][5]))
        lines.append("| `%s` | %s |" % (t, " | ".join(cells)))
    lines.append("")
    with open(os.path.join(docs, "benchmark-results.md"), "a") as f:
        f.write("\n" + "\n".join(lines))


def main():
    if sys.argv[1] == "--realistic":
        replace_realistic(sys.argv[2], sys.argv[3])
        print("wrote the realistic folder's section of %s" % os.path.join(sys.argv[3], "benchmark-results.md"))
        return
    res, docs = sys.argv[1], sys.argv[2]
    os.makedirs(docs, exist_ok=True)
    on, peer_rows = markdown(res, docs)
    latency(res, docs)
    svg(on, peer_rows, docs)
    print("wrote %s and %s" % (os.path.join(docs, "benchmark-results.md"), os.path.join(docs, "time-per-entry.svg")))


if __name__ == "__main__":
    main()
