#!/usr/bin/env bash
# Builds in release mode and measures the agent, in one run:
#   - "synchronize" end to end against the local notification centre, beside the floor program
#     (bench/floor_main.cc: load the file, parse it with simdjson's DOM parser, touch every member)
#     for 100, 1 000, 10 000, 100 000 and 1 000 000 reminders (bench/generate_reminders.py): the
#     sizes a host really has first;
#   - "status" and "clear" beside /bin/true, and beside a program that loads the agent's shared
#     libraries and does nothing (bench/startup_floor_main.cc);
#   - peak resident memory of each (/usr/bin/time);
#   - the fsync calls of a "synchronize" that adds 0, 1, 16 or 64 requests (strace);
#   - the micro-benchmarks of decoding and planning (bench/reminders_benchmark.cc).
# Writes bench/results/benchmark.md (medians and ratios) and bench/results/synchronize.png.
#
# Every timed "synchronize" starts from the same state, copied into a temporary HOME before each
# run (not timed): the centre authorises notifications and holds nothing, no plan is stored, so
# each run adds the 64 earliest reminders and stores its plan.
#
# Environment: BUILD_DIR (default build/release), SIZES (default "100 1000 10000 100000 1000000"),
# RESULTS_DIR (default bench/results), QUICK=1 for fewer runs (a trial, not for the table).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

build=${BUILD_DIR:-build/release}
sizes=${SIZES:-"100 1000 10000 100000 1000000"}
results=${RESULTS_DIR:-bench/results}
python=/usr/bin/python3

bash scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j 2 --target quorvel-notifications quorvel-notifications-center \
  reminders-floor startup-floor reminders_benchmark

agent=$root/$build/quorvel-notifications
center=$root/$build/quorvel-notifications-center
floor=$root/$build/bench/reminders-floor
startup=$root/$build/bench/startup-floor
micro=$root/$build/bench/reminders_benchmark

data=$root/$build/bench-data
mkdir -p "$data" "$results"
for n in $sizes 0 1 16 64; do
  [ -s "$data/reminders-$n.json" ] || "$python" bench/generate_reminders.py "$n" "$data/reminders-$n.json"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_STATE_HOME=$work/home/.local/state
mkdir -p "$work/template"
HOME=$work/template/home XDG_CONFIG_HOME=$work/template/home/.config \
  XDG_STATE_HOME=$work/template/home/.local/state "$center" set-authorization authorized
cat >"$work/prepare.sh" <<EOF
#!/bin/sh
rm -rf "$HOME" && cp -a "$work/template/home" "$HOME"
EOF
chmod +x "$work/prepare.sh"
"$work/prepare.sh"
out=$work/result.txt
json=$work/json
mkdir -p "$json"

if [ "${QUICK:-0}" = 1 ]; then small_runs=5 large_runs=3 start_runs=30; else
  small_runs=30 large_runs=15 start_runs=300; fi

load_before=$(cut -d' ' -f1-3 /proc/loadavg)

# One run of the agent must report OK, or the measurements mean nothing.
check_sync() {
  "$work/prepare.sh"
  "$agent" synchronize "$1" "$out"
  if [ "$(cat "$out")" != OK ]; then
    echo "synchronize $1 reported: $(cat "$out")" >&2
    exit 1
  fi
}

# Median peak resident memory in KiB of three runs of a command, each after the preparation.
peak_kib() {
  for _ in 1 2 3; do
    "$work/prepare.sh"
    /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null
    cat "$work/rss"
  done | sort -n | sed -n 2p
}

for n in $sizes; do
  file=$data/reminders-$n.json
  check_sync "$file"
  runs=$small_runs
  [ "$n" -ge 1000000 ] && runs=$large_runs
  for round in 1 2 3; do
    hyperfine -N --style basic --warmup 1 --runs "$((runs / 3))" --prepare "$work/prepare.sh" \
      --export-json "$json/sync-$n-$round.json" \
      -n agent "$agent synchronize $file $out" -n floor "$floor $file"
  done
  echo "$n $(stat -c %s "$file") $(peak_kib "$agent" synchronize "$file" "$out") $(peak_kib "$floor" "$file")" \
    >>"$json/sync-rss.txt"
done

# Commands are timed in rounds that alternate them, so that a change of load on the machine falls
# on all of them alike; the medians are taken over the runs of every round.
"$work/prepare.sh"
for round in 1 2 3 4 5; do
  hyperfine -N --style basic --warmup 5 --runs "$((start_runs / 5))" \
    --export-json "$json/start-$round.json" \
    -n true /bin/true -n startup-floor "$startup" -n status "$agent status in.json $out"
  hyperfine -N --style basic --warmup 5 --runs "$((start_runs / 5))" --prepare "$work/prepare.sh" \
    --export-json "$json/clear-$round.json" -n true /bin/true -n clear "$agent clear in.json $out"
done
echo "true $(peak_kib /bin/true)" >>"$json/start-rss.txt"
echo "startup-floor $(peak_kib "$startup")" >>"$json/start-rss.txt"
echo "status $(peak_kib "$agent" status in.json "$out")" >>"$json/start-rss.txt"
echo "clear $(peak_kib "$agent" clear in.json "$out")" >>"$json/start-rss.txt"

# Durable writes: fsync and fdatasync calls of every thread, and the requests then pending.
count_fsyncs() {
  "$work/prepare.sh"
  strace -f -qq -e trace=fsync,fdatasync -o "$work/strace" "$agent" synchronize "$1" "$out"
  local pending
  pending=$("$python" -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["pending"]))' \
    "$XDG_STATE_HOME/quorvel-notifications/notification-center.json")
  echo "$2 $pending $(grep -cE '^[0-9]+ +f(data)?sync\(' "$work/strace") $(cat "$out")"
}
for n in 0 1 16 64; do count_fsyncs "$data/reminders-$n.json" "$n"; done >"$json/fsync.txt"
for n in $sizes; do count_fsyncs "$data/reminders-$n.json" "$n"; done >>"$json/fsync.txt"

"$micro" --benchmark_min_time=0.2 --benchmark_out="$json/micro.json" --benchmark_out_format=json \
  >/dev/null

load_after=$(cut -d' ' -f1-3 /proc/loadavg)
"$python" bench/report.py "$json" "$results" \
  --machine "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores, $(free -g | awk '/Mem:/ {print $2}') GiB, Linux $(uname -r)" \
  --load "$load_before -> $load_after" \
  --revision "$(git rev-parse --short HEAD 2>/dev/null || echo unknown)$(git diff --quiet 2>/dev/null || echo '+changes')"
echo "wrote $results/benchmark.md and $results/synchronize.png"
