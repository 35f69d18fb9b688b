#!/usr/bin/env python3
"""Counts what one run of a program asked of the kernel, from `strace -ff -o PREFIX` (one file per
thread and process, so that no call is split across lines of other threads).

Usage: strace_counts.py PREFIX --agent NAME --case NAME --result TEXT --output FILE
Appends one JSON object per run to FILE:
  shared_objects   openat of a shared object (*.so or *.so.N) that returned a descriptor
  threads          clone/clone3 with CLONE_THREAD that returned (in the parent) a thread id
  processes        clone/clone3/fork/vfork without CLONE_THREAD that started a process
  flock            flock calls
  store_opens      openat of notification-center.json (the local centre's store), any outcome
  stat             stat, lstat, newfstatat, statx, readlink, readlinkat calls
  stat_paths       the same, less newfstatat/statx on a descriptor ("" with AT_EMPTY_PATH)
  fsync            fsync and fdatasync calls
"""

import argparse
import glob
import json
import re

# A complete call: NAME(ARGUMENTS) = RESULT. strace -ff writes no PID prefix and never splits a
# call. A call that a signal interrupted ends in "= ? ERESTART…" and is written again when it
# is restarted: only the second counts.
CALL = re.compile(r"^(?P<name>[a-z0-9_]+)\((?P<args>.*)\)\s+=\s+(?P<result>-?\d+|\?)")
# The first quoted argument: the path that open and openat name.
PATH = re.compile(r'"((?:[^"\\]|\\.)*)"')
SHARED_OBJECT = re.compile(r"\.so(\.[0-9]+)*$")
STORE = re.compile(r"(^|/)notification-center\.json$")
STAT_CALLS = {"stat", "lstat", "newfstatat", "statx", "readlink", "readlinkat", "fstatat64"}


def count(prefix):
    counts = dict.fromkeys(("shared_objects", "threads", "processes", "flock", "store_opens",
                            "stat", "stat_paths", "fsync"), 0)
    for path in glob.glob(glob.escape(prefix) + ".*"):
        with open(path, errors="replace") as f:
            for line in f:
                match = CALL.match(line)
                if not match:
                    continue
                name, args, result = match["name"], match["args"], match["result"]
                if result == "?":
                    continue
                ok = int(result) >= 0
                if name in ("openat", "open"):
                    path = PATH.search(args)
                    if not path:
                        continue
                    if ok and SHARED_OBJECT.search(path[1]):
                        counts["shared_objects"] += 1
                    if STORE.search(path[1]):
                        counts["store_opens"] += 1
                elif name in ("clone", "clone3", "fork", "vfork"):
                    # The parent sees the new id; with -ff the child's own return of 0 goes to
                    # the child's file, for fork and vfork only (clone's child starts elsewhere).
                    if not ok or int(result) == 0:
                        continue
                    if "CLONE_THREAD" in args:
                        counts["threads"] += 1
                    else:
                        counts["processes"] += 1
                elif name == "flock":
                    counts["flock"] += 1
                elif name in STAT_CALLS:
                    counts["stat"] += 1
                    if not ('""' in args and "AT_EMPTY_PATH" in args):
                        counts["stat_paths"] += 1
                elif name in ("fsync", "fdatasync"):
                    counts["fsync"] += 1
    return counts


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("prefix")
    parser.add_argument("--agent", required=True)
    parser.add_argument("--case", required=True)
    parser.add_argument("--result", required=True, help="what the run wrote to its output file")
    parser.add_argument("--output", required=True)
    args = parser.parse_args()
    record = {"agent": args.agent, "case": args.case, "result": args.result,
              **count(args.prefix)}
    with open(args.output, "a") as f:
        f.write(json.dumps(record) + "\n")


if __name__ == "__main__":
    main()
