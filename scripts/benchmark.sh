#!/usr/bin/env bash
# Measures the agent before and after, side by side in one run: this revision ("after") and a
# baseline revision ("before"), built in release mode, timed in the same alternating rounds against
# floors measured in those rounds too:
#   - "synchronize" end to end against the local notification centre, beside the floor program
#     (bench/floor_main.cc: load the file, parse it with simdjson's DOM parser, touch every member)
#     for 100, 1 000, 10 000, 100 000 and 1 000 000 reminders (bench/generate_reminders.py): a
#     first run (the centre authorised and empty, no stored plan: it adds the 64 earliest
#     reminders and stores its plan) and a run with an unchanged plan (the state that one earlier
#     run of the same agent with the same file left);
#   - "status" and "clear" beside an empty C++ program built with the same compiler and flags
#     (bench/empty_main.cc: it loads the C++ runtime and does nothing), beside /bin/true, and
#     beside a program that loads every shared library the agent ever uses and does nothing
#     (bench/startup_floor_main.cc);
#   - peak resident memory of each (/usr/bin/time, the median of three runs);
#   - what one run asks of the kernel (strace -f): shared objects loaded, threads started, flock
#     calls, opens of the centre's store, stat-family calls, fsync calls, for status, a first and
#     an unchanged synchronize of 100 reminders and clear; and the fsync calls of a
#     "synchronize" that adds 0, 1, 16 or 64 requests;
#   - what a run costs, counted rather than timed (bench/run_costs.py): instructions in user space
#     (callgrind), relocations at start, page faults, system calls, for the empty C++ program,
#     status, the floor of 100 reminders and an unchanged synchronize of 100;
#   - the desktop presenter at rest: its wake-ups over 10 s with 64 notifications pending far
#     ahead, on a private session bus with python3-dbusmock's notification server;
#   - the micro-benchmarks of decoding and planning (bench/reminders_benchmark.cc), this revision.
# Writes bench/results/benchmark.md (medians, ratios, targets met or missed, and the hand-written
# bench/results/notes.md when there is one) and bench/results/synchronize.png.
#
# Every timed run starts from a state copied into a temporary HOME before it (not timed). The
# timed runs see no session bus, as under ssh or in a container: the presenter's wake-up is skipped.
#
# Environment:
#   BASELINE            the revision measured as "before" (default 23ce4d4, the last one before
#                       the work on start-up and store access); "none" measures this revision only.
#                       It is checked out in a git worktree at build/baseline-src (created, or
#                       reused when it is one of this repository's worktrees and unchanged) and
#                       built in BASELINE_BUILD_DIR (default build/baseline-release).
#   BUILD_DIR           this revision's release build (default build/release)
#   SIZES               default "100 1000 10000 100000 1000000"
#   RESULTS_DIR         default bench/results
#   QUICK=1             fewer runs: a trial, not for the table
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# Build folders are taken as given when absolute, else below the repository.
absolute() { case "$1" in /*) echo "$1" ;; *) echo "$root/$1" ;; esac; }
build=$(absolute "${BUILD_DIR:-build/release}")
baseline=${BASELINE:-23ce4d4}
baseline_src=build/baseline-src
baseline_build=$(absolute "${BASELINE_BUILD_DIR:-build/baseline-release}")
sizes=${SIZES:-"100 1000 10000 100000 1000000"}
results=${RESULTS_DIR:-bench/results}
python=/usr/bin/python3

# dbus (dbus-daemon, dbus-send) and python3-dbusmock for the presenter are in its list.
bash scripts/install-deps.sh
nice cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_BENCHMARKS=ON \
  >/dev/null
nice cmake --build "$build" -j 2 --target quorvel-notifications quorvel-notifications-center \
  reminders-floor startup-floor empty-program reminders_benchmark

declare -A agent_of center_of revision_of
agents=(after)
agent_of[after]=$build/quorvel-notifications
center_of[after]=$build/quorvel-notifications-center
revision_of[after]="$(git rev-parse HEAD)$(git diff --quiet HEAD 2>/dev/null || echo ' with changes')"

# The baseline's sources in a worktree of their own: created when absent; reused only when it is
# a worktree of this repository without changes of its own, and then moved to the revision.
if [ "$baseline" != none ]; then
  base_rev=$(git rev-parse --verify --quiet "$baseline^{commit}") ||
    { echo "BASELINE=$baseline is not a commit of this repository" >&2; exit 1; }
  if [ -e "$baseline_src" ]; then
    worktrees=$(git worktree list --porcelain)
    if ! grep -qxF "worktree $root/$baseline_src" <<<"$worktrees"; then
      echo "$baseline_src exists but is not a worktree of this repository; move it away" >&2
      exit 1
    fi
    if [ -n "$(git -C "$baseline_src" status --porcelain --untracked-files=no)" ]; then
      echo "$baseline_src has changes of its own; it is left as it is (remove it by hand" \
        "with: git worktree remove --force $baseline_src)" >&2
      exit 1
    fi
    git -C "$baseline_src" checkout --quiet --detach "$base_rev"
  else
    mkdir -p "$(dirname "$baseline_src")"
    git worktree add --quiet --detach "$baseline_src" "$base_rev"
  fi
  nice cmake -S "$baseline_src" -B "$baseline_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQUORVEL_BUILD_TESTS=OFF >/dev/null
  nice cmake --build "$baseline_build" -j 2 --target quorvel-notifications \
    quorvel-notifications-center
  agents=(before after)
  agent_of[before]=$baseline_build/quorvel-notifications
  center_of[before]=$baseline_build/quorvel-notifications-center
  revision_of[before]="$base_rev (BASELINE=$baseline)"
fi

floor=$build/bench/reminders-floor
startup=$build/bench/startup-floor
empty=$build/bench/empty-program

# The empty program is the floor of a C++ program only if it loads the C++ runtime at start, as
# the agent does, where the linker drops libraries that a program does not use (--as-needed).
for runtime in libstdc++ libm libgcc_s libc; do
  if ! ldd "$empty" | grep -q "^[[:space:]]*$runtime\.so"; then
    echo "$empty does not load $runtime: it is no floor of a C++ program" >&2
    exit 1
  fi
done
micro=$build/bench/reminders_benchmark

data=$build/bench-data
mkdir -p "$data" "$results"
for n in $sizes 0 1 16 64 100; do
  [ -s "$data/reminders-$n.json" ] || "$python" bench/generate_reminders.py "$n" "$data/reminders-$n.json"
done

work=$(mktemp -d)
started=()  # background processes of the presenter check, ended on the way out
cleanup() {
  local pid
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
unset DBUS_SESSION_BUS_ADDRESS
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_STATE_HOME=$work/home/.local/state
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
out=$work/result.txt
json=$work/json
mkdir -p "$json" "$work/templates"

# A state to start from: a copy of HOME kept under a name, and a script that puts it in place
# (run before each timed run).
save_template() {
  rm -rf "$work/templates/$1" && cp -a "$HOME" "$work/templates/$1"
  printf '#!/bin/sh\nrm -rf "%s" && cp -a "%s" "%s"\n' "$HOME" "$work/templates/$1" "$HOME" \
    >"$work/prepare-$1.sh"
  chmod +x "$work/prepare-$1.sh"
}
prepare() { echo "$work/prepare-$1.sh"; }

# One run of the agent must report OK, or the measurements mean nothing.
must_sync() {
  "$1" synchronize "$2" "$out"
  if [ "$(cat "$out")" != OK ]; then
    echo "$1 synchronize $2 reported: $(cat "$out")" >&2
    exit 1
  fi
}

# Each agent's states: "empty" (the centre authorises notifications and holds nothing, no plan),
# and "unchanged-N" (what one synchronize of N reminders left, so that the next has nothing to do).
# The latter is made again, by that run, before each timed run: a state saved once would age, and
# a pending request falling due meanwhile would give the next run something to do (from 10 000
# reminders on, the generated times come every few minutes or more often).
for a in "${agents[@]}"; do
  rm -rf "$HOME" && mkdir -p "$HOME"
  "${center_of[$a]}" set-authorization authorized
  save_template "$a-empty"
  for n in $sizes 100; do
    [ -e "$(prepare "$a-unchanged-$n")" ] && continue
    "$(prepare "$a-empty")"
    must_sync "${agent_of[$a]}" "$data/reminders-$n.json"
    printf '#!/bin/sh\n"%s" && "%s" synchronize "%s" "%s"\n' "$(prepare "$a-empty")" \
      "${agent_of[$a]}" "$data/reminders-$n.json" "$work/prepared.txt" \
      >"$(prepare "$a-unchanged-$n")"
    chmod +x "$(prepare "$a-unchanged-$n")"
  done
done

if [ "${QUICK:-0}" = 1 ]; then small_runs=6 large_runs=3 start_runs=30; else
  small_runs=30 large_runs=15 start_runs=300; fi

load_before=$(cut -d' ' -f1-3 /proc/loadavg)

# Median peak resident memory in KiB of three runs of a command, each after a preparation.
peak_kib() {
  local prep=$1
  shift
  for _ in 1 2 3; do
    "$prep"
    /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null
    cat "$work/rss"
  done | sort -n | sed -n 2p
}

# synchronize: both agents' first and unchanged runs and the floor in the same rounds.
for n in $sizes; do
  file=$data/reminders-$n.json
  echo "$n $(stat -c %s "$file")" >>"$json/sizes.txt"
  commands=() prepares=()
  for kind in first unchanged; do
    for a in "${agents[@]}"; do
      state=$a-empty
      [ "$kind" = unchanged ] && state=$a-unchanged-$n
      "$(prepare "$state")"
      must_sync "${agent_of[$a]}" "$file"
      commands+=(-n "$a-$kind" "${agent_of[$a]} synchronize $file $out")
      prepares+=(--prepare "$(prepare "$state")")
      echo "$n $a-$kind $(peak_kib "$(prepare "$state")" "${agent_of[$a]}" synchronize "$file" "$out")" \
        >>"$json/sync-rss.txt"
    done
  done
  # The floor starts after the same copying as the agents, so that each meets a like cache.
  commands+=(-n floor "$floor $file")
  prepares+=(--prepare "$(prepare "${agents[0]}-empty")")
  echo "$n floor $(peak_kib "$(prepare "${agents[0]}-empty")" "$floor" "$file")" >>"$json/sync-rss.txt"
  runs=$small_runs
  [ "$n" -ge 1000000 ] && runs=$large_runs
  for round in 1 2 3; do
    hyperfine -N --style basic --warmup 1 --runs "$((runs / 3))" "${prepares[@]}" \
      --export-json "$json/sync-$n-$round.json" "${commands[@]}"
  done
done

# status and clear beside /bin/true. Commands are timed in rounds that alternate them, so that a
# change of load on the machine falls on all of them alike; the medians are taken over the runs
# of every round. clear meets what a synchronize of 100 reminders left.
start=(-n true /bin/true -n empty-program "$empty" -n startup-floor "$startup")
clear=(-n true /bin/true -n empty-program "$empty")
clear_prepares=(--prepare "$(prepare "${agents[0]}-unchanged-100")"
  --prepare "$(prepare "${agents[0]}-unchanged-100")")
for a in "${agents[@]}"; do
  start+=(-n "status-$a" "${agent_of[$a]} status in.json $out")
  clear+=(-n "clear-$a" "${agent_of[$a]} clear in.json $out")
  clear_prepares+=(--prepare "$(prepare "$a-unchanged-100")")
done
for round in 1 2 3 4 5; do
  "$(prepare "${agents[0]}-unchanged-100")"
  hyperfine -N --style basic --warmup 5 --runs "$((start_runs / 5))" \
    --export-json "$json/start-$round.json" "${start[@]}"
  hyperfine -N --style basic --warmup 5 --runs "$((start_runs / 5))" "${clear_prepares[@]}" \
    --export-json "$json/clear-$round.json" "${clear[@]}"
done
{
  echo "true $(peak_kib "$(prepare "${agents[0]}-empty")" /bin/true)"
  echo "startup-floor $(peak_kib "$(prepare "${agents[0]}-empty")" "$startup")"
  echo "empty-program $(peak_kib "$(prepare "${agents[0]}-empty")" "$empty")"
  for a in "${agents[@]}"; do
    echo "status-$a $(peak_kib "$(prepare "$a-unchanged-100")" "${agent_of[$a]}" status in.json "$out")"
    echo "clear-$a $(peak_kib "$(prepare "$a-unchanged-100")" "${agent_of[$a]}" clear in.json "$out")"
  done
} >"$json/start-rss.txt"

# What one run asks of the kernel, every thread and child process followed (one file each).
trace=openat,open,clone,clone3,fork,vfork,flock,stat,lstat,newfstatat,statx,readlink,readlinkat,fsync,fdatasync
count_calls() {  # AGENT CASE STATE OPERATION FILE
  local a=$1 case=$2
  "$(prepare "$3")"
  rm -rf "$work/strace" && mkdir "$work/strace"
  strace -ff -qq -s 4096 -e trace="$trace" -o "$work/strace/run" \
    "${agent_of[$a]}" "$4" "$5" "$out"
  "$python" bench/strace_counts.py "$work/strace/run" --agent "$a" --case "$case" \
    --result "$(cat "$out")" --output "$json/syscalls.jsonl"
}
# Three runs of each: a figure that differs between runs is shown as its range.
for _ in 1 2 3; do for a in "${agents[@]}"; do
  count_calls "$a" status "$a-empty" status in.json
  count_calls "$a" "first synchronize of 100" "$a-empty" synchronize "$data/reminders-100.json"
  count_calls "$a" "unchanged synchronize of 100" "$a-unchanged-100" synchronize \
    "$data/reminders-100.json"
  count_calls "$a" "clear after a synchronize of 100" "$a-unchanged-100" clear in.json
done; done

# What a run costs, counted: instructions, relocations, page faults and system calls, which the
# load on the machine does not change.
costs() {  # NAME STATE COMMAND...
  local name=$1 state=$2
  shift 2
  "$python" bench/run_costs.py --name "$name" --prepare "$(prepare "$state")" \
    --output "$json/costs.jsonl" -- "$@"
}
costs empty-program "${agents[0]}-empty" "$empty"
costs floor-100 "${agents[0]}-empty" "$floor" "$data/reminders-100.json"
for a in "${agents[@]}"; do
  costs "status-$a" "$a-unchanged-100" "${agent_of[$a]}" status in.json "$out"
  costs "unchanged-100-$a" "$a-unchanged-100" "${agent_of[$a]}" synchronize \
    "$data/reminders-100.json" "$out"
done

# Durable writes of a first synchronize: fsync and fdatasync calls of every thread, and the
# requests then pending.
count_fsyncs() {  # AGENT N
  "$(prepare "$1-empty")"
  strace -f -qq -e trace=fsync,fdatasync -o "$work/fsyncs" "${agent_of[$1]}" synchronize \
    "$data/reminders-$2.json" "$out"
  local pending
  pending=$("$python" -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["pending"]))' \
    "$XDG_STATE_HOME/quorvel-notifications/notification-center.json")
  echo "$1 $2 $pending $(grep -cE '^[0-9]+ +f(data)?sync\(' "$work/fsyncs") $(cat "$out")"
}
for a in "${agents[@]}"; do
  for n in 0 1 16 64 $sizes; do count_fsyncs "$a" "$n"; done
done >"$json/fsync.txt"

# The desktop presenter at rest: 64 notifications pending a month ahead and more, a private
# session bus (no service to activate) with python3-dbusmock's notification server, the presenter
# started by hand as "serve"; after it has settled, its context switches over 10 s.
wait_for() {  # WHAT COMMAND...: up to 20 s
  local what=$1
  shift
  for _ in $(seq 200); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  echo "$what did not come up" >&2
  return 1
}
bus_has() {  # ADDRESS NAME
  dbus-send --bus="$1" --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$2" | grep -q 'boolean true'
}
presenter_idle() {  # AGENT
  local a=$1 dir=$work/presenter-$1 now_ms i
  mkdir -p "$dir"
  "$(prepare "$a-empty")"
  now_ms=$(($(date +%s) * 1000))
  for i in $(seq 64); do
    "${center_of[$a]}" add "idle-$i" --title "Pending $i" \
      --at "$((now_ms + 30 * 86400000 + i * 3600000))"
  done
  local address=unix:path=$dir/bus
  sed -e "s|@ADDRESS@|$address|" -e "s|@SERVICES@||" "$root/tests/data/session-bus.conf" \
    >"$dir/bus.conf"
  dbus-daemon --nofork --nopidfile --config-file="$dir/bus.conf" >"$dir/bus.out" 2>&1 &
  local bus=$!
  started+=("$bus")
  wait_for "the private session bus" test -S "$dir/bus"
  DBUS_SESSION_BUS_ADDRESS=$address "$python" -m dbusmock --template notification_daemon \
    -l "$dir/server.log" >"$dir/server.out" 2>&1 &
  local server=$!
  started+=("$server")
  wait_for "the mock notification server" bus_has "$address" org.freedesktop.Notifications
  DBUS_SESSION_BUS_ADDRESS=$address QUORVEL_LOG=stderr "${center_of[$a]}" serve \
    >"$dir/presenter.out" 2>&1 &
  local presenter=$!
  started+=("$presenter")
  wait_for "the presenter" bus_has "$address" com.tamberlo.quorvel.NotificationCenter
  sleep 2
  local figures
  figures=$("$python" bench/wakeups.py "$presenter" 10)
  local pending
  pending=$("$python" -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["pending"]))' \
    "$XDG_STATE_HOME/quorvel-notifications/notification-center.json")
  echo "{\"agent\": \"$a\", \"pending\": $pending, \"figures\": $figures}" >>"$json/presenter.jsonl"
  kill "$presenter" "$server" "$bus" 2>/dev/null || true
  wait "$presenter" "$server" "$bus" 2>/dev/null || true
  started=()
  if grep -q '"alive": false' <<<"$figures"; then
    echo "the presenter of $a ended during the check:" >&2
    cat "$dir/presenter.out" >&2
  fi
}
for a in "${agents[@]}"; do presenter_idle "$a"; done

"$micro" --benchmark_min_time=0.2 --benchmark_out="$json/micro.json" --benchmark_out_format=json \
  >/dev/null

load_after=$(cut -d' ' -f1-3 /proc/loadavg)
quick=()
[ "${QUICK:-0}" = 1 ] && quick=(--quick)
revisions=(--revision "after=${revision_of[after]}")
[ "$baseline" != none ] && revisions+=(--revision "before=${revision_of[before]}")
# The measurements stay beside the build with the command that reports them, so that the report
# can be written again (with the notes on why a target is missed) without measuring again:
# bash build/release/bench-measurements/report.sh
kept=$build/bench-measurements
rm -rf "$kept"
cp -a "$json" "$kept"
report=("$python" bench/report.py "$kept" "$results"
  --machine "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores, $(free -g | awk '/Mem:/ {print $2}') GiB, Linux $(uname -r)"
  --load "$load_before -> $load_after" "${revisions[@]}"
  --notes "$results/notes.md" "${quick[@]}")
printf 'cd %q && ' "$root" >"$kept/report.sh"
printf '%q ' "${report[@]}" >>"$kept/report.sh"
echo >>"$kept/report.sh"
"${report[@]}"
echo "wrote $results/benchmark.md and $results/synchronize.png"
