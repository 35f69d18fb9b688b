#!/usr/bin/env bash
# The desktop presenter as a person meets it, and the README's screenshots. The programs as
# `cmake --install` lays them out (staged in a temporary folder), a stand-in host application
# registered as the handler of com.tamberlo.quorvel links (its desktop entry names the icon
# x-office-spreadsheet), a virtual X display (Xvfb) and a private session bus, and in turn two
# notification servers as Debian ships them: dunst with its stock configuration and GNOME's
# notification-daemon. With each, two reminders are synchronised and shown when due; a screenshot
# is taken after 12 seconds (dunst's stock timeout is 10) to show that they stay; a mouse click
# (xdotool) dismisses one and opens the other, whose link reaches the host through the real
# xdg-open exactly once, and the server closes the clicked notification by itself.
#
# Writes docs/images/linux-notification.png (dunst) and docs/images/linux-notification-daemon.png.
# A one-off, not part of CI. Needs a build (BUILD_DIR, default build/ci); exits non-zero when a
# check fails.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build="${BUILD_DIR:-$repo/build/ci}"
bash scripts/install-deps.sh dunst notification-daemon xvfb xdotool imagemagick x11-utils

work=$(mktemp -d)
cleanup() {
  local pids
  pids=$(jobs -p)
  [ -n "$pids" ] && kill $pids 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The installed layout, staged: nothing is written outside $work.
DESTDIR="$work/stage" cmake --install "$build" --prefix /usr >/dev/null
bin="$work/stage/usr/bin"

Xvfb :87 -screen 0 800x400x24 -nolisten tcp &
export DISPLAY=:87
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

# One person's session with `server` (dunst or notification-daemon); screenshot to `image`.
session() {
  local server=$1 image=$2
  local home="$work/$server"
  mkdir -p "$home/host" "$home/data/applications" "$home/config"
  cat > "$home/host/quorvel" <<HOST
#!/bin/sh
printf '%s\n' "\$*" >> "$home/host-opened"
HOST
  chmod +x "$home/host/quorvel"
  cat > "$home/data/applications/com.tamberlo.quorvel.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=Quorvel
Exec=$home/host/quorvel %u
Icon=x-office-spreadsheet
MimeType=x-scheme-handler/com.tamberlo.quorvel;
NoDisplay=true
ENTRY
  env -i PATH="$bin:/usr/bin:/bin" HOME="$home" XDG_CONFIG_HOME="$home/config" \
    XDG_DATA_HOME="$home/data" XDG_STATE_HOME="$home/state" DISPLAY="$DISPLAY" \
    QUORVEL_LOG=debug LANG=C.UTF-8 \
    dbus-run-session -- bash -s "$server" "$home" "$image" 2>"$home/session.log" <<'SESSION' ||
set -euo pipefail
server=$1 home=$2 image=$3
# The scheme's handler, as the host registers it.
xdg-mime default com.tamberlo.quorvel.desktop x-scheme-handler/com.tamberlo.quorvel
[ "$(xdg-mime query default x-scheme-handler/com.tamberlo.quorvel)" = com.tamberlo.quorvel.desktop ]

# No dunstrc in XDG_CONFIG_HOME: dunst reads its stock /etc/xdg/dunst/dunstrc.
case $server in
  dunst) dunst & ;;
  notification-daemon) /usr/lib/notification-daemon/notification-daemon & ;;
esac
for _ in $(seq 100); do
  gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
    -m org.freedesktop.DBus.NameHasOwner org.freedesktop.Notifications 2>/dev/null |
    grep -q true && break
  sleep 0.1
done
dbus-monitor "type='signal',interface='org.freedesktop.Notifications'" > "$home/signals" &
quorvel-notifications-center serve &
quorvel-notifications-center set-authorization authorized
due=$(( $(date +%s%3N) + 2000 ))
cat > "$home/input.json" <<JSON
[{"id": "invoice-2041-due", "kind": "invoice", "entityId": 2041, "businessId": 12,
  "financialYearId": 2027, "title": "Invoice 2041 is due",
  "description": "Müller & Söhne GmbH owes 1 250,00 € — due today.", "scheduledAt": $due},
 {"id": "vat-q1-2027", "kind": "vatReturn", "entityId": 1, "businessId": 12,
  "financialYearId": 2027, "title": "VAT return Q1 2027",
  "description": "Due in 3 days.", "scheduledAt": $((due + 500))}]
JSON
quorvel-notifications synchronize "$home/input.json" "$home/result"
[ "$(cat "$home/result")" = OK ]

# Both shown, and still there after dunst's stock timeout.
for _ in $(seq 150); do
  [ "$(grep -c 'showed quorvel\.' "$home/session.log" || true)" -ge 2 ] && break
  sleep 0.1
done
sleep 12
import -window root "$home/screen.png"
convert "$home/screen.png" -trim -bordercolor black -border 8 +repage "$image"
geometry=$(convert "$home/screen.png" -trim -format '%w %h %X %Y' info:)
read -r width height left top <<<"$geometry"
[ "$width" -gt 50 ] || { echo "$server: nothing on the screen after 12 s" >&2; exit 1; }

# The newest notification is at the top (dunst) or in front (notification-daemon).
x=$((left + width / 2)) y=$((top + 20))
case $server in
  dunst)
    # Stock dunst: a left click dismisses, a middle click invokes the default action.
    xdotool mousemove "$x" "$y" click 1
    sleep 2
    [ ! -s "$home/host-opened" ] || { echo "dunst: a left click opened a link" >&2; exit 1; }
    xdotool mousemove "$x" "$y" click 2
    ;;
  notification-daemon)
    xdotool mousemove "$x" "$y" click 1
    ;;
esac
for _ in $(seq 100); do [ -s "$home/host-opened" ] && break; sleep 0.1; done
sleep 3
cat "$home/host-opened"
[ "$(wc -l < "$home/host-opened")" -eq 1 ]
grep -q '^com\.tamberlo\.quorvel://notification/12/2027/' "$home/host-opened"
# The server closed the clicked notification by itself.
clicked=$(grep -A1 'member=ActionInvoked' "$home/signals" | sed -n 's/^ *uint32 //p')
[ -n "$clicked" ] && grep -A1 'member=NotificationClosed' "$home/signals" | grep -qx " *uint32 $clicked" ||
  { echo "$server: the clicked notification was not closed" >&2; cat "$home/signals" >&2; exit 1; }
SESSION
    { echo "$server: FAILED; the session's log:" >&2; cat "$home/session.log" >&2; return 1; }
  echo "$server: shown, still there after 12 s, clicked and closed; the host got: $(cat "$home/host-opened")"
}

mkdir -p docs/images
session dunst "$repo/docs/images/linux-notification.png"
session notification-daemon "$repo/docs/images/linux-notification-daemon.png"
echo "wrote docs/images/linux-notification.png and docs/images/linux-notification-daemon.png"
