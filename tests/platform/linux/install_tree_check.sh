#!/usr/bin/env bash
# Installs a build into a scratch prefix and checks that the tree holds what a Linux distribution
# expects, then runs the installed agent's "status" in a scratch home. Other files may be there
# too; these must be.
set -euo pipefail
build="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
prefix="$scratch/usr"
cmake --install "$build" --prefix "$prefix" > "$scratch/install.log"

failed=0
expect() {  # kind path
  local kind="$1" path="$prefix/$2"
  if ! test "-$kind" "$path"; then
    echo "missing from the install tree ($kind): $2" >&2
    failed=1
  fi
}
expect x bin/quorvel-notifications
expect x bin/quorvel-notifications-center
expect f share/quorvel-notifications/schema/reminders.schema.json
expect f share/doc/quorvel-notifications/README.md
expect f share/doc/quorvel-notifications/LICENSE
[ "$failed" = 0 ] || { cat "$scratch/install.log" >&2; exit 1; }
cmp "$(dirname "$0")/../../../LICENSE" "$prefix/share/doc/quorvel-notifications/LICENSE"

# The installed agent runs on its own; no systemctl on its search path.
mkdir -p "$scratch/home"
result="$(env -i HOME="$scratch/home" PATH=/nonexistent \
  "$prefix/bin/quorvel-notifications" status "$scratch/in.json" "$scratch/result" &&
  cat "$scratch/result")"
if [ "$result" != NOT_REQUESTED ]; then
  echo "the installed agent reported \"$result\", not NOT_REQUESTED" >&2
  exit 1
fi
echo "install tree: $(cd "$prefix" && find . -type f | wc -l) files, status $result"
