#!/usr/bin/env bash
# Builds the Debian package: the "package" build (optimised, without tests or benchmarks, with
# Debian's hardening flags), then cpack in its build folder. Prints the path of the package it
# made as its last line. These are the commands that the README's "Packaging / install" gives,
# and the ones the package test runs.
#
#   QUORVEL_BUILD_ROOT=DIR   where the build folder goes (default build, as the presets say)
#   QUORVEL_JOBS=N           parallel compile jobs (default: the number of processors)
set -euo pipefail
cd "$(dirname "$0")/.."

build="${QUORVEL_BUILD_ROOT:-build}/package"
jobs="${QUORVEL_JOBS:-$(nproc)}"

cmake --preset package -B "$build"
cmake --build "$build" -j "$jobs"
# One package in the folder afterwards: the one made now.
rm -f "$build"/quorvel-notifications_*.deb
(cd "$build" && cpack)
package=("$build"/quorvel-notifications_*.deb)
[ -f "${package[0]}" ] || { echo "cpack made no quorvel-notifications_*.deb in $build" >&2; exit 1; }
realpath "${package[0]}"
