#!/usr/bin/env python3
"""Counts what one run of a program costs, with counts that a loaded machine does not change (as
it changes times): the instructions it executes in user space (valgrind's callgrind), split into
the dynamic loader's start (mapping and relocating the shared objects, before main), main, and
the rest (static initialisers, lazy binding outside main, exit); the relocations the loader
makes at start (LD_DEBUG=statistics); its minor page faults (/usr/bin/time); and its system calls
(strace -ff), of which the ones that map memory and the shared objects and other files opened.

Usage: run_costs.py --name NAME --prepare SCRIPT --output FILE -- COMMAND...
SCRIPT runs before each of the four runs (the same starting state for each); one JSON object is
appended to FILE.
"""

import argparse
import glob
import json
import os
import re
import subprocess
import tempfile

# How a line of strace -ff reads: the same as for the counts of bench/strace_counts.py.
from strace_counts import CALL, PATH, SHARED_OBJECT

MEMORY_CALLS = ("mmap", "mprotect", "munmap", "brk")


def run(command, prepare, **kwargs):
    subprocess.run([prepare], check=True)
    return subprocess.run(command, stdout=subprocess.DEVNULL, **kwargs)


def instructions(command, prepare, work):
    """Instructions in all, in the loader's start (_dl_start), in main (inclusive)."""
    out = os.path.join(work, "callgrind.out")
    run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"] + command, prepare,
        stderr=subprocess.DEVNULL, check=True)
    annotated = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", out],
                               capture_output=True, text=True, check=True).stdout
    total = start = main = None
    for line in annotated.splitlines():
        cost = re.match(r"\s*([0-9,]+)\s+(\([^)]*\)\s+)?(.*)$", line)
        if not cost:
            continue
        value, what = int(cost[1].replace(",", "")), cost[3]
        if what.startswith("PROGRAM TOTALS"):
            total = value
        elif start is None and re.search(r":_dl_start \[.*ld-linux", what):
            start = value
        elif main is None and re.match(r"\?\?\?:main \[|[^ ]*:main \[", what):
            main = value
    if total is None or start is None or main is None:
        raise SystemExit(f"run_costs.py: no totals, _dl_start or main in the profile of {command}")
    return {"instructions": total, "loader_start": start, "main": main}


def relocations(command, prepare):
    err = run(command, prepare, env=dict(os.environ, LD_DEBUG="statistics"),
              stderr=subprocess.PIPE, text=True).stderr
    found = re.search(r"^\s*\d+:\s+number of relocations:\s+(\d+)", err, re.M)
    return int(found[1]) if found else None


def page_faults(command, prepare, work):
    out = os.path.join(work, "time.out")
    run(["/usr/bin/time", "-f", "%R", "-o", out] + command, prepare)
    with open(out) as f:
        return int(f.read().split()[-1])


def system_calls(command, prepare, work):
    prefix = os.path.join(work, "strace")
    run(["strace", "-ff", "-qq", "-o", prefix] + command, prepare)
    counts = {"syscalls": 0, "memory_calls": 0, "shared_objects": 0, "files_opened": 0}
    for path in glob.glob(glob.escape(prefix) + ".*"):
        with open(path, errors="replace") as f:
            for line in f:
                match = CALL.match(line)
                if not match or match["result"] == "?":
                    continue
                counts["syscalls"] += 1
                name = match["name"]
                if name in MEMORY_CALLS:
                    counts["memory_calls"] += 1
                elif name in ("open", "openat") and int(match["result"]) >= 0:
                    opened = PATH.search(match["args"])
                    if opened and SHARED_OBJECT.search(opened[1]):
                        counts["shared_objects"] += 1
                    else:
                        counts["files_opened"] += 1
        os.remove(path)
    return counts


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--name", required=True)
    parser.add_argument("--prepare", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        figures = {"name": args.name}
        figures.update(instructions(args.command, args.prepare, work))
        figures["relocations"] = relocations(args.command, args.prepare)
        figures["page_faults"] = page_faults(args.command, args.prepare, work)
        figures.update(system_calls(args.command, args.prepare, work))
    with open(args.output, "a") as f:
        f.write(json.dumps(figures) + "\n")


if __name__ == "__main__":
    main()
