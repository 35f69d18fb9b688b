#!/usr/bin/env bash
# Type-checks the macOS layer on a machine without Apple's SDK: every Objective-C++ file of
# platform/mac, and the Darwin-only C++ files of platform/posix, with clang for Apple's
# Objective-C runtime (ARC, blocks) and the project's warnings as errors, against the declarations
# of Apple's API written in platform/mac/check (see its README). Nothing is compiled to code, linked
# or run: that happens on a Mac (.github/workflows/macos.yml).
#
# The portable C++ that the bundle and the unit suite build from on macOS is type-checked against
# libc++, the C++ library of macOS (LLVM's, here older than any Xcode's), so that what libstdc++
# alone offers (floating-point std::from_chars, <=> on strings) is found here, not on a Mac.
#
# Then a self-test shows that the check refuses what would not compile against the SDK: each file
# of platform/mac/check/selftest except accepted.mm must fail, with the diagnostic its "expect:"
# line names; accepted.mm must pass.
#
#   scripts/check-macos.sh              the check, then the self-test
#   scripts/check-macos.sh --self-test  the self-test only
#   CLANGXX=clang++-17 scripts/check-macos.sh   another clang
set -euo pipefail
cd "$(dirname "$0")/.."

clangxx="${CLANGXX:-clang++}"
checks=platform/mac/check
bundle_identifier=$(sed -n 's/^set(QUORVEL_MAC_BUNDLE_IDENTIFIER "\(.*\)")$/\1/p' \
  platform/mac/CMakeLists.txt)
common=(-std=c++20 -fsyntax-only -Wall -Wextra -Werror -Wpedantic -Wshadow -Wnon-virtual-dtor
  -Wold-style-cast -Wcast-align -isystem "$checks" -I .)
objcxx=(-x objective-c++ -fobjc-runtime=macosx-12.0 -fobjc-arc -fblocks
  "-DQUORVEL_AGENT_BUNDLE_IDENTIFIER=\"$bundle_identifier\"")

check_layer() {
  local count=0 file
  while IFS= read -r -d '' file; do
    "$clangxx" "${common[@]}" "${objcxx[@]}" "$file" || return 1
    count=$((count + 1))
  done < <(git ls-files -z -- 'platform/mac/*.mm' ':!platform/mac/check/*')
  while IFS= read -r -d '' file; do
    "$clangxx" "${common[@]}" -x c++ -include "$checks/darwin_libc.h" "$file" || return 1
    count=$((count + 1))
  done < <(git ls-files -z -- 'platform/posix/*_darwin.cc')
  echo "macOS layer: $count files type-checked against $checks"
}

check_libcxx() {
  local files generated
  files=$(git ls-files -- 'base/*.cc' 'model/*.cc' 'planning/*.cc' 'sync/*.cc' 'refresh/*.cc' \
    'app/*.cc' 'platform/posix/*.cc' 'platform/local/*.cc' 'platform/launchd/*.cc' 'tests/*.cc' |
    grep -Ev '_linux\.cc$|_darwin\.cc$|^tests/platform/linux/')
  # The headers that CMake generates (base/version.h), as it would.
  generated=$(mktemp -d)
  mkdir -p "$generated/base"
  version=$(sed -n 's/^project([A-Za-z]* VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
  sed "s/@PROJECT_VERSION@/$version/" base/version.h.in > "$generated/base/version.h"
  # shellcheck disable=SC2086
  if ! printf '%s\n' $files | xargs -P "$(nproc)" -I{} "$clangxx" "${common[@]}" -stdlib=libc++ \
    -x c++ -I "$generated" $(pkg-config --cflags libutf8proc libplist-2.0) \
    -DQUORVEL_TEST_DATA_DIR='""' -DQUORVEL_SOURCE_DIR='""' {}; then
    rm -rf "$generated"
    echo "portable sources: errors against libc++ (above)"
    return 1
  fi
  rm -rf "$generated"
  echo "portable sources: $(printf '%s\n' $files | wc -l) files type-checked against libc++"
}

self_test() {
  local failed=0 passed=0 file expected log
  log=$(mktemp)
  for file in "$checks"/selftest/*.mm; do
    if [ "$(basename "$file")" = accepted.mm ]; then
      if "$clangxx" "${common[@]}" "${objcxx[@]}" "$file" > "$log" 2>&1; then
        passed=$((passed + 1))
      else
        echo "self-test: $file should pass the check:"
        cat "$log"
        failed=$((failed + 1))
      fi
      continue
    fi
    expected=$(sed -n 's|^// expect: ||p' "$file")
    if [ -z "$expected" ]; then
      echo "self-test: $file has no \"// expect:\" line"
      failed=$((failed + 1))
    elif "$clangxx" "${common[@]}" "${objcxx[@]}" "$file" > "$log" 2>&1; then
      echo "self-test: $file passed the check, but must fail with: $expected"
      failed=$((failed + 1))
    elif ! grep -Eq "error: .*$expected" "$log"; then
      echo "self-test: $file failed, but not with: $expected"
      cat "$log"
      failed=$((failed + 1))
    else
      passed=$((passed + 1))
    fi
  done
  rm -f "$log"
  echo "self-test: $passed of $((passed + failed)) cases as expected"
  [ "$failed" -eq 0 ]
}

case "${1:-}" in
  --self-test) self_test ;;
  "")
    check_layer || exit 1
    check_libcxx || exit 1
    self_test || exit 1
    ;;
  *) echo "usage: $0 [--self-test]" >&2; exit 2 ;;
esac
