#!/usr/bin/env bash
# Installs what is needed, builds the agent and runs its main job, "synchronize", on the example
# reminders against the local notification centre, then shows the result and the centre's state.
# The run uses its own home folder (build/demo-home), so your own settings are left alone; run
# it twice to see the second run keep the requests that did not change.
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

"$center" set-authorization authorized
"$agent" synchronize examples/reminders.json "$result"
echo "result: $(cat "$result")"
echo "local notification centre:"
"$center" show
