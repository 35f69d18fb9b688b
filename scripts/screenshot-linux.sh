#!/usr/bin/env bash
# Takes docs/images/linux-notification.png: one reminder shown by the desktop presenter through
# dunst, on a virtual X display (Xvfb) and a private session bus, in a temporary HOME. A one-off
# for the README; nothing runs it in CI. Needs the "ci" build (BUILD_DIR to use another).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build="${BUILD_DIR:-$repo/build/ci}"
bash scripts/install-deps.sh dunst xvfb imagemagick

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
export HOME="$work/home" XDG_STATE_HOME="$work/state" XDG_CONFIG_HOME="$work/config"
mkdir -p "$HOME" "$XDG_CONFIG_HOME/dunst"
cat > "$XDG_CONFIG_HOME/dunst/dunstrc" <<'CONF'
[global]
    font = DejaVu Sans 11
    width = 420
    offset = 10x10
    origin = top-right
    frame_width = 1
    padding = 10
    horizontal_padding = 12
    markup = full
    format = "<b>%a</b>\n<b>%s</b>\n%b"
[urgency_normal]
    background = "#2b2f3a"
    foreground = "#eceff4"
    frame_color = "#88c0d0"
    timeout = 0
CONF

Xvfb :87 -screen 0 640x200x24 -nolisten tcp &
export DISPLAY=:87
sleep 1

# Everything below runs on a session bus of its own.
dbus-run-session -- bash -s "$build" "$repo" <<'SESSION'
set -euo pipefail
build=$1 repo=$2
dunst &
sleep 1
"$build/quorvel-notifications-center" serve &
sleep 0.5
"$build/quorvel-notifications-center" set-authorization authorized
due=$(( $(date +%s%3N) + 1500 ))
cat > "$HOME/input.json" <<JSON
[{"id": "invoice-2041-due", "kind": "invoice", "entityId": 2041, "businessId": 12,
  "financialYearId": 2027, "title": "Invoice 2041 is due",
  "description": "Müller & Söhne GmbH owes 1 250,00 € — due today.", "scheduledAt": $due}]
JSON
"$build/quorvel-notifications" synchronize "$HOME/input.json" "$HOME/result"
sleep 4
mkdir -p "$repo/docs/images"
import -window root -crop 444x100+194+4 +repage "$repo/docs/images/linux-notification.png"
SESSION
echo "wrote docs/images/linux-notification.png"
