#!/usr/bin/env python3
"""Turns the measurements of scripts/benchmark.sh into bench/results/benchmark.md and
bench/results/synchronize.png (with gnuplot).

Usage: report.py MEASUREMENTS_DIR RESULTS_DIR --machine TEXT --load TEXT --revision TEXT
"""

import argparse
import datetime
import json
import os
import statistics
import subprocess

# Targets, as ratios measured in the same run.
SYNC_TIME_TARGET = 1.5
SYNC_MEMORY_TARGET = 1.3
STATUS_TIME_TARGET = 3.0
# Sizes that a host really sends; the table and the summary put them first.
HOST_SIZES = (100, 1_000)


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


def verdict(ratio, target):
    return "meets" if ratio <= target else "**misses**"


def ms(seconds):
    return f"{seconds * 1000:.1f}" if seconds >= 0.1 else f"{seconds * 1000:.2f}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("measurements")
    parser.add_argument("results")
    parser.add_argument("--machine", required=True)
    parser.add_argument("--load", required=True)
    parser.add_argument("--revision", required=True)
    args = parser.parse_args()
    m = args.measurements

    rss = {}
    with open(os.path.join(m, "sync-rss.txt")) as f:
        for line in f:
            n, size, agent, floor = map(int, line.split())
            rss[n] = (size, agent, floor)
    sizes = sorted(rss, key=lambda n: (n not in HOST_SIZES, n))
    misses = []
    sync = {n: medians(*rounds(m, f"sync-{n}")) for n in sizes}

    lines = [
        "# Benchmarks",
        "",
        f"Machine: {args.machine}. Load average (1, 5, 15 min) before and after: {args.load}.",
        f"Revision: {args.revision}. Measured {datetime.date.today().isoformat()} by "
        "`scripts/benchmark.sh`; times are medians of hyperfine runs taken in alternating rounds, "
        "memory the median of three peak resident set sizes (`/usr/bin/time`).",
        "",
        "## In short",
        "",
        "SUMMARY",
        "",
        "## synchronize against the floor",
        "",
        "Each run starts from the same state (centre authorised and empty, no stored plan), so it "
        "decodes the whole file, plans, adds the 64 earliest reminders and stores the plan. The "
        "floor loads the same file, parses it with simdjson's DOM parser and touches every member.",
        "",
        "| reminders | file MB | agent ms | floor ms | time ratio | agent MiB | floor MiB "
        "| memory ratio | targets (time <= 1.5, memory <= 1.3) |",
        "|---:|---:|---:|---:|---:|---:|---:|---:|---|",
    ]
    for n in sizes:
        agent_s, floor_s = sync[n]["agent"], sync[n]["floor"]
        size, agent_kib, floor_kib = rss[n]
        time_ratio = agent_s / floor_s
        memory_ratio = agent_kib / floor_kib
        size_mb = size / 1e6
        target = (f"time {verdict(time_ratio, SYNC_TIME_TARGET)}, memory "
                  f"{verdict(memory_ratio, SYNC_MEMORY_TARGET)}")
        if time_ratio > SYNC_TIME_TARGET:
            misses.append(f"synchronize of {n:,} reminders takes {time_ratio:.1f} times the floor "
                          f"({ms(agent_s)} ms against {ms(floor_s)} ms; target {SYNC_TIME_TARGET})")
        if memory_ratio > SYNC_MEMORY_TARGET:
            misses.append(f"synchronize of {n:,} reminders takes {memory_ratio:.2f} times the "
                          f"floor's memory (target {SYNC_MEMORY_TARGET})")
        lines.append(
            f"| {n:,} | {size_mb:.1f} | {ms(agent_s)} | {ms(floor_s)} | {time_ratio:.2f} "
            f"| {agent_kib / 1024:.1f} | {floor_kib / 1024:.1f} | {memory_ratio:.2f} | {target} |")

    start = medians(*rounds(m, "start"))
    clear = medians(*rounds(m, "clear"))
    start_rss = {}
    with open(os.path.join(m, "start-rss.txt")) as f:
        for line in f:
            name, kib = line.split()
            start_rss[name] = int(kib)
    status_ratio = start["status"] / start["true"]
    clear_ratio = clear["clear"] / clear["true"]
    if status_ratio > STATUS_TIME_TARGET:
        misses.append(f"status takes {status_ratio:.1f} times /bin/true (target "
                      f"{STATUS_TIME_TARGET})")
    lines += [
        "",
        "## status and clear against /bin/true",
        "",
        "Five rounds, each timing every command of its group in turn; medians over all runs.",
        "",
        "| command | ms | /bin/true ms (same rounds) | time ratio | peak MiB | target |",
        "|---|---:|---:|---:|---:|---|",
        f"| status | {ms(start['status'])} | {ms(start['true'])} | {status_ratio:.2f} "
        f"| {start_rss['status'] / 1024:.1f} | <= 3: {verdict(status_ratio, STATUS_TIME_TARGET)} |",
        f"| clear | {ms(clear['clear'])} | {ms(clear['true'])} | {clear_ratio:.2f} "
        f"| {start_rss['clear'] / 1024:.1f} | |",
        f"| startup-floor | {ms(start['startup-floor'])} | {ms(start['true'])} "
        f"| {start['startup-floor'] / start['true']:.2f} "
        f"| {start_rss['startup-floor'] / 1024:.1f} | |",
        f"| /bin/true | | | | {start_rss['true'] / 1024:.1f} | |",
        "",
        "startup-floor loads the agent's shared libraries (simdjson, libplist, utf8proc, "
        "libsystemd for the desktop presenter's wake-up, GLib for the desktop-entry launcher "
        "check, the C++ runtime) and returns: what any process with the agent's image costs "
        "before it does anything. status takes "
        f"{start['status'] / start['startup-floor']:.2f} times as long. libsystemd (with "
        "libgcrypt, liblz4, libzstd, liblzma and libcap, which it pulls in) and GLib (with "
        "pcre2) are loaded by every run; loading them only when a run needs them (dlopen at the "
        "first wake-up or desktop-entry check) is what would bring status closer to its target.",
        "",
        "## Durable writes of synchronize",
        "",
        "`fsync` and `fdatasync` calls of all threads (strace -f), from the same starting state.",
        "",
        "| reminders in the file | requests added | fsync calls | result |",
        "|---:|---:|---:|---|",
    ]
    with open(os.path.join(m, "fsync.txt")) as f:
        for line in f:
            n, added, fsyncs, result = line.split(maxsplit=3)
            lines.append(f"| {int(n):,} | {added} | {fsyncs} | {result.strip()} |")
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
        "## Decoding and planning alone (Google Benchmark, ns per reminder)",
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

    summary = ("Every target is met." if not misses else
               "Targets missed: " + "; ".join(misses) + ". At the sizes a host really sends "
               "(100 and 1 000 reminders) the run is a few milliseconds, most of it the fixed "
               "cost of a process that loads its libraries, reads the settings and the centre, "
               "and writes both back durably, which the floor program does not do; the ratio "
               "shrinks as the file grows and decoding dominates.")
    lines[lines.index("SUMMARY")] = summary

    os.makedirs(args.results, exist_ok=True)
    with open(os.path.join(args.results, "benchmark.md"), "w") as f:
        f.write("\n".join(lines))

    data = os.path.join(m, "chart.dat")
    with open(data, "w") as f:
        for n in sizes:
            f.write(f"{n} {sync[n]['agent'] * 1000} {sync[n]['floor'] * 1000}\n")
    script = f"""
set terminal pngcairo size 900,600 font "sans,11"
set output "{os.path.join(args.results, 'synchronize.png')}"
set title "synchronize against the floor (medians), revision {args.revision}"
set xlabel "reminders in the file"
set ylabel "run time (ms)"
set logscale xy
set xrange [50:2000000]
set format x "10^{{%L}}"
set grid
set key top left
plot "{data}" using 1:2 with linespoints lw 2 pt 7 title "quorvel-notifications synchronize", \\
     "{data}" using 1:3 with linespoints lw 2 pt 5 title "floor (simdjson DOM parse)"
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True)


if __name__ == "__main__":
    main()
