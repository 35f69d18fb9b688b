#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking need, and the packages
# named as arguments (for a one-off script). Does nothing when all of them are already present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config g++ clang libclang-rt-14-dev clang-format
  libc++-14-dev libc++abi-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsimdjson-dev libutf8proc-dev libplist-dev libglib2.0-dev
  python3 python3-jsonschema strace hyperfine gnuplot-nox time valgrind
  # manual pages and shell completion: their lint and tests
  groff-base mandoc bash-completion
  # the URL opener that a click hands its deep link to
  xdg-utils
  # the desktop presenter (sd-bus) and its tests: a session bus and a notification server
  libsystemd-dev dbus python3-dbusmock
  # the Debian package and its test: cpack's dependency list (dpkg-shlibdeps, file), lintian,
  # systemd-analyze for the user unit, desktop-file-validate for the desktop entries
  dpkg-dev file lintian systemd desktop-file-utils
)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}" >&2
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
