#!/usr/bin/env python3
"""Turns the measurements of scripts/benchmark.sh into bench/results/benchmark.md and
bench/results/synchronize.png (with gnuplot).

Usage: report.py MEASUREMENTS_DIR RESULTS_DIR --machine TEXT --load TEXT
                 --revision after=TEXT [--revision before=TEXT] [--notes FILE] [--quick]

"after" is this revision, "before" the baseline built beside it; without a baseline only "after"
was measured. Targets are judged on "after"; "before" is shown beside every figure.
"""

import argparse
import datetime
import json
import os
import statistics
import subprocess

# Targets, as ratios to a floor measured in the same rounds: (kind of run, reminders) -> ratio.
SYNC_TIME_TARGETS = {("first", 100): 2.5, ("unchanged", 100): 1.5, ("unchanged", 1_000): 1.3,
                     ("first", 100_000): 1.1, ("unchanged", 100_000): 1.1}
SYNC_MEMORY_TARGETS = {("first", 100): 1.35, ("unchanged", 100): 1.35,
                       ("first", 100_000): 1.05, ("unchanged", 100_000): 1.05}
# status against the empty C++ program (bench/empty_main.cc) timed in the same rounds.
STATUS_TIME_TARGET = 1.4
PRESENTER_WAKEUPS_TARGET = 0
# Sizes that a host really sends; the table and the summary put them first.
HOST_SIZES = (100, 1_000)
KINDS = {"first": "first run", "unchanged": "unchanged plan"}
SYSCALL_COLUMNS = [
    ("shared_objects", "shared objects"),
    ("threads", "threads started"),
    ("processes", "processes started"),
    ("flock", "flock"),
    ("store_opens", "opens of the store"),
    ("stat", "stat-family"),
    ("stat_paths", "of which by path"),
    ("fsync", "fsync"),
]


def medians(*paths):
    """Median seconds of each named command over all runs of one or more hyperfine exports."""
    times = {}
    for path in paths:
        with open(path) as f:
            for r in json.load(f)["results"]:
                times.setdefault(r["command"], []).extend(r["times"])
    return {command: statistics.median(values) for command, values in times.items()}


def rounds(directory, prefix):
    return sorted(os.path.join(directory, name) for name in os.listdir(directory)
                  if name.startswith(prefix + "-") and name.endswith(".json"))


def json_lines(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def ms(seconds):
    return f"{seconds * 1000:.1f}" if seconds >= 0.1 else f"{seconds * 1000:.2f}"


def mib(kib):
    return f"{kib / 1024:.1f}"


class Report:
    def __init__(self, agents):
        self.agents = agents  # ["before", "after"] or ["after"]
        self.checks = []  # (figure, target text, {agent: ratio text}, met, how far off)

    def label(self, agent):
        return agent if len(self.agents) > 1 else "this revision"

    def check(self, figure, target, ratios, unit="×", detail=""):
        """Judges one figure of "after" against its target; ratios holds each agent's value."""
        value = ratios["after"]
        met = value <= target
        shown = {a: (f"{ratios[a]:.2f}{unit}" if unit else f"{ratios[a]}") for a in ratios}
        off = ""
        if not met:
            if unit:
                off = (f"{value:.2f}{unit} against at most {target}{unit}: "
                       f"{(value / target - 1) * 100:.0f} % over{detail}")
            else:
                off = f"{value} against {target}{detail}"
        self.checks.append((figure, f"<= {target}{unit}", shown, met, off))

    def cell(self, values, format_value):
        """One table cell with each agent's value: "before → after", or the one value."""
        return " → ".join(format_value(values[a]) for a in self.agents)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("measurements")
    parser.add_argument("results")
    parser.add_argument("--machine", required=True)
    parser.add_argument("--load", required=True)
    parser.add_argument("--revision", action="append", required=True,
                        help="AGENT=TEXT, AGENT being after (this revision) or before")
    parser.add_argument("--notes", help="hand-written notes to include: why a target is missed")
    parser.add_argument("--quick", action="store_true", help="the measurements are a trial")
    args = parser.parse_args()
    m = args.measurements
    revisions = dict(r.split("=", 1) for r in args.revision)
    agents = [a for a in ("before", "after") if a in revisions]
    if "after" not in agents:
        parser.error("--revision after=… is required")
    report = Report(agents)
    both = len(agents) > 1

    # --- synchronize ----------------------------------------------------------------------
    file_sizes = {}
    with open(os.path.join(m, "sizes.txt")) as f:
        for line in f:
            n, size = map(int, line.split())
            file_sizes[n] = size
    rss = {}
    with open(os.path.join(m, "sync-rss.txt")) as f:
        for line in f:
            n, name, kib = line.split()
            rss.setdefault(int(n), {})[name] = int(kib)
    sizes = sorted(file_sizes, key=lambda n: (n not in HOST_SIZES, n))
    sync = {n: medians(*rounds(m, f"sync-{n}")) for n in sizes}

    time_rows, memory_rows = [], []
    for n in sizes:
        floor_s, floor_kib = sync[n]["floor"], rss[n]["floor"]
        time_cells, memory_cells = [], []
        for kind in KINDS:
            seconds = {a: sync[n][f"{a}-{kind}"] for a in agents}
            kib = {a: rss[n][f"{a}-{kind}"] for a in agents}
            time_ratio = {a: seconds[a] / floor_s for a in agents}
            memory_ratio = {a: kib[a] / floor_kib for a in agents}
            time_cells.append(report.cell(seconds, ms) + " ms (" +
                              report.cell(time_ratio, lambda r: f"{r:.2f}×") + ")")
            memory_cells.append(report.cell(kib, mib) + " MiB (" +
                                report.cell(memory_ratio, lambda r: f"{r:.2f}×") + ")")
            if (kind, n) in SYNC_TIME_TARGETS:
                target = SYNC_TIME_TARGETS[(kind, n)]
                report.check(
                    f"synchronize of {n:,}, {KINDS[kind]}: time / floor", target, time_ratio,
                    detail=f" ({ms(seconds['after'])} ms; the target allows "
                    f"{ms(target * floor_s)} ms)")
            if (kind, n) in SYNC_MEMORY_TARGETS:
                target = SYNC_MEMORY_TARGETS[(kind, n)]
                report.check(
                    f"synchronize of {n:,}, {KINDS[kind]}: peak memory / floor", target,
                    memory_ratio, detail=f" ({mib(kib['after'])} MiB; the target allows "
                    f"{mib(target * floor_kib)} MiB)")
        time_rows.append(f"| {n:,} | {file_sizes[n] / 1e6:.1f} | {ms(floor_s)} | " +
                         " | ".join(time_cells) + " |")
        memory_rows.append(f"| {n:,} | {mib(floor_kib)} | " + " | ".join(memory_cells) + " |")

    # --- status and clear -----------------------------------------------------------------
    start = medians(*rounds(m, "start"))
    clear = medians(*rounds(m, "clear"))
    start_rss = {}
    with open(os.path.join(m, "start-rss.txt")) as f:
        for line in f:
            name, kib = line.split()
            start_rss[name] = int(kib)
    status_s = {a: start[f"status-{a}"] for a in agents}
    status_ratio = {a: status_s[a] / start["empty-program"] for a in agents}
    status_true = {a: status_s[a] / start["true"] for a in agents}
    clear_s = {a: clear[f"clear-{a}"] for a in agents}
    clear_ratio = {a: clear_s[a] / clear["empty-program"] for a in agents}
    clear_true = {a: clear_s[a] / clear["true"] for a in agents}
    report.check("status: time / the empty C++ program", STATUS_TIME_TARGET, status_ratio,
                 detail=f" ({ms(status_s['after'])} ms; the target allows "
                 f"{ms(STATUS_TIME_TARGET * start['empty-program'])} ms)")

    # --- presenter ------------------------------------------------------------------------
    presenter = {r["agent"]: r for r in json_lines(os.path.join(m, "presenter.jsonl"))}
    if all(a in presenter for a in agents):
        wakeups = {a: presenter[a]["figures"]["wakeups"] for a in agents}
        if any(presenter[a]["figures"]["alive"] is False for a in agents):
            ended = ", ".join(a for a in agents if not presenter[a]["figures"]["alive"])
            report.checks.append(("presenter at rest: wake-ups in 10 s", "0",
                                  {a: str(wakeups[a]) for a in agents}, False,
                                  f"the presenter ended during the check ({ended})"))
        else:
            report.check("presenter at rest: wake-ups in 10 s, 64 pending",
                         PRESENTER_WAKEUPS_TARGET, wakeups, unit="")

    # --- the document ---------------------------------------------------------------------
    revision_lines = [f"- {report.label(a)}: {revisions[a]}" for a in agents]
    lines = [
        "# Benchmarks",
        "",
    ]
    if args.quick:
        lines += ["**A trial run (QUICK=1): too few runs for these figures to be relied on.**", ""]
    lines += [
        f"Machine: {args.machine}. Load average (1, 5, 15 min) before and after: {args.load}.",
        f"Measured {datetime.date.today().isoformat()} by `scripts/benchmark.sh`. Revisions:",
        "",
        *revision_lines,
        "",
        ("Both revisions are built in release mode and timed in the same hyperfine rounds, which "
         "alternate their commands and the floors; each figure is shown as before → after, with "
         "its ratio to the floor measured in those rounds. " if both else
         "Only this revision was measured (BASELINE=none). ") +
        "Times are medians over all runs of the rounds, memory the median of three peak resident "
        "set sizes (`/usr/bin/time`). The timed runs see no session bus.",
        "",
        "## Targets",
        "",
        "Judged on " + ("the after figures" if both else "this revision") + ".",
        "",
        "| figure | target | " + " | ".join(report.label(a) for a in agents) + " | |",
        "|---|---|" + "---:|" * len(agents) + "---|",
    ]
    for figure, target, shown, met, _ in report.checks:
        lines.append(f"| {figure} | {target} | " + " | ".join(shown[a] for a in agents) +
                     f" | {'met' if met else '**missed**'} |")
    misses = [(figure, off) for figure, _, _, met, off in report.checks if not met]
    lines.append("")
    if misses:
        lines.append("Missed:")
        lines.append("")
        lines += [f"- {figure}: {off}." for figure, off in misses]
    else:
        lines.append("Every target is met.")
    lines += ["", "## Why", ""]
    notes = None
    if args.notes and os.path.exists(args.notes):
        with open(args.notes) as f:
            notes = f.read().strip()
    if notes:
        lines += [notes, ""]
    elif misses:
        lines += ["No notes yet: say why each target is missed in "
                  f"`{args.notes or 'bench/results/notes.md'}`, which the next run of the "
                  "script includes here.", ""]
    else:
        lines += ["Nothing to explain.", ""]

    lines += [
        "## synchronize against the floor",
        "",
        "A first run starts with the centre authorised and empty and no stored plan: it decodes "
        "the whole file, plans, adds the 64 earliest reminders and stores the plan. A run with an "
        "unchanged plan starts from what one earlier run of the same revision with the same file "
        "left, made again just before it (untimed), so it has nothing to add or remove. The "
        "floor loads the same file, parses it with simdjson's DOM parser and touches every "
        "member.",
        "",
        "Time, ms (ratio to the floor):",
        "",
        "| reminders | file MB | floor ms | " + " | ".join(KINDS.values()) + " |",
        "|---:|---:|---:|" + "---:|" * len(KINDS),
        *time_rows,
        "",
        "Peak memory, MiB (ratio to the floor):",
        "",
        "| reminders | floor MiB | " + " | ".join(KINDS.values()) + " |",
        "|---:|---:|" + "---:|" * len(KINDS),
        *memory_rows,
        "",
        "## status and clear against the empty C++ program",
        "",
        "Five rounds of each group, each timing every command of the group in turn; medians over "
        "all runs. clear starts from what a synchronize of 100 reminders left. The empty C++ "
        "program (bench/empty_main.cc, built with the agent's compiler and flags) does nothing "
        "but load the C++ runtime (libstdc++, libm, libgcc_s, the C library) as every C++ "
        "program here does: what starting one costs at all.",
        "",
        "| command | ms | ratio to the empty C++ program (same rounds) | ratio to /bin/true "
        "| peak MiB |",
        "|---|---:|---:|---:|---:|",
        f"| status | {report.cell(status_s, ms)} "
        f"| {report.cell(status_ratio, lambda r: f'{r:.2f}')} "
        f"| {report.cell(status_true, lambda r: f'{r:.2f}')} "
        f"| {report.cell({a: start_rss[f'status-{a}'] for a in agents}, mib)} |",
        f"| clear | {report.cell(clear_s, ms)} | {report.cell(clear_ratio, lambda r: f'{r:.2f}')} "
        f"| {report.cell(clear_true, lambda r: f'{r:.2f}')} "
        f"| {report.cell({a: start_rss[f'clear-{a}'] for a in agents}, mib)} |",
        f"| startup-floor | {ms(start['startup-floor'])} "
        f"| {start['startup-floor'] / start['empty-program']:.2f} "
        f"| {start['startup-floor'] / start['true']:.2f} | {mib(start_rss['startup-floor'])} |",
        f"| empty C++ program | {ms(start['empty-program'])} (clear's rounds: "
        f"{ms(clear['empty-program'])}) | 1 | {start['empty-program'] / start['true']:.2f} "
        f"| {mib(start_rss['empty-program'])} |",
        f"| /bin/true | {ms(start['true'])} (clear's rounds: {ms(clear['true'])}) "
        f"| {start['true'] / start['empty-program']:.2f} | 1 | {mib(start_rss['true'])} |",
        "",
        "startup-floor (built from this revision) links the libraries the agent linked before "
        "any of them was loaded on first use (simdjson, libplist, utf8proc, libsystemd, GLib, "
        "the C++ runtime) and returns at once: what a process that loads all of them at start "
        "costs before it does anything.",
        "",
    ]

    syscalls = json_lines(os.path.join(m, "syscalls.jsonl"))
    cases = list(dict.fromkeys(r["case"] for r in syscalls))
    by = {}  # (agent, case) -> {figure: [value of each run]}
    for r in syscalls:
        runs = by.setdefault((r["agent"], r["case"]), {})
        for key, value in r.items():
            runs.setdefault(key, []).append(value)

    def spread(values):
        """One value when every run gave it, else the range: "7–8"."""
        if isinstance(values[0], str):
            return "/".join(dict.fromkeys(values))
        low, high = min(values), max(values)
        return str(low) if low == high else f"{low}–{high}"
    lines += [
        "## What one run asks of the kernel",
        "",
        "Counted with `strace -f` (every thread and child process): openat of a shared object "
        "that returned a descriptor; clone/clone3 that started a thread (CLONE_THREAD) or a "
        "process; flock calls; opens of the centre's store (`notification-center.json`); "
        "stat, lstat, newfstatat, statx and readlink(at) calls, and of these the ones that name a "
        "path (not a descriptor); fsync and fdatasync calls. Three runs of each; a figure that "
        "differs between them is shown as its range (the threads' timing decides it)." +
        (" Each cell is before → after." if both else ""),
        "",
        "| run | " + " | ".join(title for _, title in SYSCALL_COLUMNS) + " | result |",
        "|---|" + "---:|" * len(SYSCALL_COLUMNS) + "---|",
    ]
    for case in cases:
        if not all((a, case) in by for a in agents):
            continue
        row = [report.cell({a: by[(a, case)][key] for a in agents}, spread)
               for key, _ in SYSCALL_COLUMNS]
        lines.append(f"| {case} | " + " | ".join(row) + " | " +
                     report.cell({a: by[(a, case)]["result"] for a in agents}, spread) + " |")

    costs = {r["name"]: r for r in json_lines(os.path.join(m, "costs.jsonl"))}
    cost_rows = [("the empty C++ program", {a: "empty-program" for a in agents}),
                 ("status", {a: f"status-{a}" for a in agents}),
                 ("the floor, 100 reminders", {a: "floor-100" for a in agents}),
                 ("unchanged synchronize of 100", {a: f"unchanged-100-{a}" for a in agents})]
    if costs:
        lines += [
            "",
            "## What a run costs, counted",
            "",
            "Counts that the load on the machine does not change, as it changes times: "
            "instructions executed in user space (valgrind's callgrind), of which the dynamic "
            "loader's start (mapping and relocating the shared objects, before main) and main "
            "(with the symbol binding on first call inside it); the relocations the loader made at "
            "start (`LD_DEBUG=statistics`); minor page faults (`/usr/bin/time`, which counts the "
            "fork before the exec too); system calls (`strace -ff`), of which those that map "
            "memory (mmap, mprotect, munmap, brk), and the shared objects and other files opened "
            "(the loader's cache among them). Each from the same starting state as the timed runs."
            + (" Each cell is before → after." if both else ""),
            "",
            "| run | instructions (k) | loader's start (k) | main (k) | relocations | page faults "
            "| system calls | of which memory | shared objects | other files opened |",
            "|---|" + "---:|" * 9,
        ]
        for title, names in cost_rows:
            if not all(names[a] in costs for a in agents):
                continue
            per = {a: costs[names[a]] for a in agents}
            shown = agents if len(set(names.values())) > 1 else agents[-1:]  # a floor: once

            def cell(key, format_value, scale=1):
                return " → ".join(format_value(per[a][key] / scale) for a in shown)
            cells = [cell(key, lambda v: f"{v:,.0f}", 1000)
                     for key in ("instructions", "loader_start", "main")]
            cells += [cell(key, lambda v: f"{v:.0f}")
                      for key in ("relocations", "page_faults", "syscalls", "memory_calls",
                                  "shared_objects", "files_opened")]
            lines.append(f"| {title} | " + " | ".join(cells) + " |")

    lines += [
        "",
        "## The presenter at rest",
        "",
        "`quorvel-notifications-center serve` on a private session bus with python3-dbusmock's "
        "notification server, 64 notifications pending 30 days ahead and more: after 2 s to "
        "settle, the growth over 10 s of the voluntary and involuntary context switches of all "
        "its threads (`/proc/PID/task/*/status`). A presenter that waits for its timer and the "
        "bus without waking counts 0.",
        "",
        "| revision | pending | wake-ups in 10 s | threads | still running |",
        "|---|---:|---:|---:|---|",
    ]
    for a in agents:
        if a not in presenter:
            lines.append(f"| {report.label(a)} | | not measured | | |")
            continue
        p = presenter[a]
        fig = p["figures"]
        lines.append(f"| {report.label(a)} | {p['pending']} | {fig['wakeups']} | {fig['threads']} "
                     f"| {'yes' if fig['alive'] else '**no**'} |")

    fsync_rows = {}
    with open(os.path.join(m, "fsync.txt")) as f:
        for line in f:
            agent, n, added, fsyncs, result = line.split(maxsplit=4)
            fsync_rows.setdefault(int(n), {})[agent] = (added, fsyncs, result.strip())
    lines += [
        "",
        "## Durable writes of a first synchronize",
        "",
        "`fsync` and `fdatasync` calls of all threads (strace -f), from the empty state.",
        "",
        "| reminders in the file | requests added | fsync calls | result |",
        "|---:|---:|---:|---|",
    ]
    for n, per in fsync_rows.items():
        if not all(a in per for a in agents):
            continue
        lines.append(f"| {n:,} | {report.cell({a: per[a][0] for a in agents}, str)} "
                     f"| {report.cell({a: per[a][1] for a in agents}, str)} "
                     f"| {report.cell({a: per[a][2] for a in agents}, str)} |")
    lines += [
        "",
        "A file adds fewer requests than it has reminders (up to 64) when some of them fell due "
        "more than 24 hours before the run: those are no longer scheduled. The generated files "
        "spread their times from 60 days before 2026-12-23 to two years after it, so the count "
        "depends on the day of the run; the fsync calls do not depend on it.",
    ]

    with open(os.path.join(m, "micro.json")) as f:
        micro = json.load(f)
    per = {}
    for b in micro["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        name, n = b["name"].rsplit("/", 1)
        per.setdefault(name, {})[int(n)] = b["per_reminder"] * 1e9
    micro_sizes = sorted({n for v in per.values() for n in v})
    lines += [
        "",
        "## Decoding and planning alone (Google Benchmark, ns per reminder, this revision)",
        "",
        "| benchmark | " + " | ".join(f"{n:,}" for n in micro_sizes) + " |",
        "|---|" + "---:|" * len(micro_sizes),
    ]
    for name, values in per.items():
        lines.append(f"| {name} | " +
                     " | ".join(f"{values[n]:.1f}" if n in values else "" for n in micro_sizes) +
                     " |")
    lines += [
        "",
        "Planning keeps the earliest 64 candidates in a heap, so its only step above linear is "
        "log 64 for the candidates that enter it; the first run reads an id only when its "
        "reminder may enter, the steady state looks every id up. From 100 000 reminders on, the "
        "decoder's buffers (reserved at about 14 bytes per byte of input, most never touched) lie "
        "above the C library's mapping threshold, so every decode maps fresh pages and pays their "
        "page faults, as a run of the agent does once; below it, the benchmark's repeated "
        "decodes reuse warm memory.",
        "",
    ]

    os.makedirs(args.results, exist_ok=True)
    with open(os.path.join(args.results, "benchmark.md"), "w") as f:
        f.write("\n".join(lines))

    data = os.path.join(m, "chart.dat")
    series = [(f"{a}-{kind}", f"{report.label(a)}, {KINDS[kind]}")
              for kind in KINDS for a in agents] + [("floor", "floor (simdjson DOM parse)")]
    with open(data, "w") as f:
        for n in sorted(sizes):
            f.write(f"{n} " + " ".join(f"{sync[n][name] * 1000}" for name, _ in series) + "\n")
    plots = ", ".join(f'"{data}" using 1:{i + 2} with linespoints lw 2 pt {5 + i} title "{title}"'
                      for i, (_, title) in enumerate(series))
    script = f"""
set terminal pngcairo size 900,600 font "sans,11"
set output "{os.path.join(args.results, 'synchronize.png')}"
set title "synchronize against the floor (medians)"
set xlabel "reminders in the file"
set ylabel "run time (ms)"
set logscale xy
set xrange [50:2000000]
set format x "10^{{%L}}"
set grid
set key top left
plot {plots}
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True)


if __name__ == "__main__":
    main()
