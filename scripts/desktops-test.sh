#!/usr/bin/env bash
# The desktop presenter against the notification servers people run: GNOME Shell 43 (headless,
# Wayland), KDE Plasma 5.27 (plasmashell and kwin_x11 under Xvfb) and dunst with its stock
# configuration (under Xvfb), with a person's clicks and dismissals on each
# (tests/platform/linux/desktops/real_servers_test.py says what it checks and how).
#
# Installs the servers (large: not part of every run of scripts/test.sh, which runs this when
# QUORVEL_DESKTOPS=1), builds the programs of the "ci" build, stages them as `cmake --install`
# lays them out in a temporary folder, and runs the test program there: as root, under a system
# user of its own (quorvel-desktops, made here and removed again when this run made it), since
# GNOME Shell does not run as root. Prints PASS or FAIL per server and scenario, the facts it
# measured, and exits non-zero when a check fails.
#
#   QUORVEL_BUILD_ROOT=DIR        where the build folders go (default build, as the presets say)
#   QUORVEL_DESKTOPS_SERVERS=...  a comma-separated subset of gnome,kde,dunst
#   QUORVEL_DESKTOPS_SCENARIOS=.. a comma-separated subset of a,b,c,d,facts
#   QUORVEL_DESKTOPS_KEEP=1       keep the temporary folder (every session's logs) and say where
set -euo pipefail
cd "$(dirname "$0")/.."

# gjs runs org.gnome.Shell.Notifications, without which nothing owns org.freedesktop.Notifications
# on GNOME; plasma-desktop brings plasmashell's desktop shell (plasma-workspace alone has none);
# suckless-tools is dmenu, which dunst's context menu (its only way to an action) needs.
bash scripts/install-deps.sh gnome-shell gjs dconf-gsettings-backend libglib2.0-bin \
  plasma-desktop kwin-x11 dunst suckless-tools xvfb xdotool

root="${QUORVEL_BUILD_ROOT:-build}"
build="$root/ci"
if [ ! -f "$build/CMakeCache.txt" ]; then
  mkdir -p "$root"
  cmake --preset ci -B "$build" > "$root/ci.configure.log" 2>&1 ||
    { cat "$root/ci.configure.log"; exit 1; }
fi
cmake --build "$build" -j "$(nproc)" --target quorvel-notifications quorvel-notifications-center \
  quorvel_compressed_documents -- --quiet

work=$(mktemp -d /tmp/quorvel-desktops.XXXXXX)
token=$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')
made_user=
runner=()
# shellcheck disable=SC2317  # run by the trap
cleanup() {
  local status=$?
  # What the test program could not end itself (it was killed): every process that carries this
  # run's token, by its id.
  local environ pids=()
  while read -r environ; do
    pids+=("$(basename "$(dirname "$environ")")")
  done < <(grep -lsz "^QUORVEL_DESKTOPS_RUN=$token\$" /proc/[0-9]*/environ || true)
  if [ "${#pids[@]}" -gt 0 ]; then
    kill -TERM "${pids[@]}" 2>/dev/null || true
    sleep 2
    kill -KILL "${pids[@]}" 2>/dev/null || true
  fi
  if [ "${QUORVEL_DESKTOPS_KEEP:-0}" = 1 ]; then
    echo "kept $work (every session's logs)"
  else
    rm -rf "$work"
  fi
  if [ -n "$made_user" ]; then userdel quorvel-desktops 2>/dev/null || true; fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

DESTDIR="$work/stage" cmake --install "$build" --prefix /usr > /dev/null
cp -r tests/platform/linux/desktops "$work/test"

# Xvfb and Xwayland put their sockets there; a user that is not root needs it as X makes it.
if [ ! -d /tmp/.X11-unix ]; then
  if [ "$(id -u)" -eq 0 ]; then mkdir -m 1777 /tmp/.X11-unix; fi
fi

if [ "$(id -u)" -eq 0 ]; then
  if ! id quorvel-desktops > /dev/null 2>&1; then
    useradd --system --user-group --no-create-home --home-dir /nonexistent \
      --shell /usr/sbin/nologin quorvel-desktops
    made_user=1
  fi
  chown -R quorvel-desktops: "$work"
  runner=(runuser -u quorvel-desktops --)
fi

# In the background, so that an interrupt reaches the test program at once (it ends what it
# started and stops); this script then waits for it.
"${runner[@]}" env -i PATH=/usr/bin:/bin LANG=C.UTF-8 /usr/bin/python3 \
  "$work/test/real_servers_test.py" --stage "$work/stage" --work "$work" --token "$token" \
  --servers "${QUORVEL_DESKTOPS_SERVERS:-gnome,kde,dunst}" \
  --scenarios "${QUORVEL_DESKTOPS_SCENARIOS:-a,b,c,d,facts}" &
child=$!
interrupted=
trap 'interrupted=130; kill -TERM "$child" 2>/dev/null' INT
trap 'interrupted=143; kill -TERM "$child" 2>/dev/null' TERM
status=0
wait "$child" || status=$?
while kill -0 "$child" 2>/dev/null; do wait "$child" || status=$?; done
exit "${interrupted:-$status}"
