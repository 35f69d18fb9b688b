#!/usr/bin/env python3
"""Counts the wake-ups of a running process over a span of time: the growth of the voluntary and
involuntary context switches of each of its threads (/proc/PID/task/*/status). A process that
sleeps in one blocking wait the whole time counts 0; every timer, poll that returns or thread
that runs counts at least 1.

Usage: wakeups.py PID SECONDS
Prints one JSON object: wakeups (the sum), threads (at the end), alive (whether the process still
ran at the end). A thread that started during the span counts all of its switches; one that ended
during it counts none (its last figures are gone with it).
"""

import json
import os
import sys
import time


def switches(pid):
    """Context switches of each thread of the process: {thread id: count}."""
    counts = {}
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except FileNotFoundError:
        return None
    for tid in tasks:
        total = 0
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches:",
                                        "nonvoluntary_ctxt_switches:")):
                        total += int(line.split(":")[1])
        except (FileNotFoundError, ProcessLookupError):
            continue
        counts[tid] = total
    return counts


def running(pid):
    """Whether the process still runs (an ended child that is not yet waited for is a zombie)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False
    return state not in ("Z", "X")


def main():
    pid, seconds = int(sys.argv[1]), float(sys.argv[2])
    before = switches(pid)
    if before is None:
        print(json.dumps({"wakeups": None, "threads": 0, "alive": False}))
        return
    time.sleep(seconds)
    after = switches(pid)
    if after is None:
        print(json.dumps({"wakeups": None, "threads": 0, "alive": False}))
        return
    wakeups = sum(count - before.get(tid, 0) for tid, count in after.items())
    print(json.dumps({"wakeups": wakeups, "threads": len(after), "alive": running(pid)}))


if __name__ == "__main__":
    main()
