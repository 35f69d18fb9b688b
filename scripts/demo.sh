#!/usr/bin/env bash
# Installs what is needed, builds the agent and runs its main job, "synchronize", on the example
# reminders against the local notification centre, then shows the result and the centre's state.
# The runs use their own home folder (build/demo-home), so your own settings are left alone. It
# runs "synchronize" twice, with the agent's log lines on standard error: the second run keeps the
# requests that did not change and adds nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(nproc)" --target quorvel-notifications quorvel-notifications-center

home="$PWD/build/demo-home"
mkdir -p "$home"
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_STATE_HOME="$home/.local/state"
agent=build/dev/quorvel-notifications
center=build/dev/quorvel-notifications-center
result="$home/result.txt"

"$center" reset
"$center" set-authorization authorized
export QUORVEL_LOG=stderr
for run in first second; do
  echo "== $run run"
  rm -f "$result"   # a run that cannot write its result would leave an older one here
  "$agent" synchronize examples/reminders.json "$result"
  echo "result: $(cat "$result")"
done
echo "local notification centre:"
"$center" show
