#!/usr/bin/env bash
# Type-checks the macOS layer on a machine without Apple's SDK, for the bundle's deployment target
# (CMAKE_OSX_DEPLOYMENT_TARGET, macOS 12.0): clang for an Apple target (x86_64-apple-macos12.0,
# Objective-C with ARC and blocks) with the project's warnings as errors, and an API used before
# that macOS version has it, or after Apple deprecated it, as an error too.
#
# - Every Objective-C++ file of platform/mac and of its tests (tests/platform/mac), and the
#   Darwin-only C++ files of platform/posix, against the declarations of Apple's API written in
#   platform/mac/check (see its README), each marked with its availability and deprecation from
#   Apple's reference; the tests also against GoogleTest's headers.
# - The portable C++ that the bundle and the unit suite build from on macOS, against libc++, the
#   C++ library of macOS (LLVM's), with its Apple availability markings switched on: a part of the
#   library that Apple's libc++ lacks at the deployment target (floating-point std::to_chars)
#   fails here, not on a Mac. What libstdc++ alone offers fails here as well.
# Nothing is compiled to code, linked or run: that happens on a Mac (.github/workflows/macos.yml).
# The C library headers are this machine's (glibc's), which stand in for the SDK's: calls into
# the C library are checked against their POSIX declarations, not against Apple's.
#
# Then a self-test shows that the check refuses what would not compile for the deployment target
# against the SDK: each file of platform/mac/check/selftest except accepted.* must fail, with the
# diagnostic its "expect:" line names; accepted.mm must pass (.mm files are checked as the layer
# is, .cc files as the portable C++ is).
#
# Each file is parsed once (nothing is compiled twice, and the self-test parses only its own
# small cases), two at a time: the machine's two cores.
#
#   scripts/check-macos.sh              the check, then the self-test
#   scripts/check-macos.sh --self-test  the self-test only
#   CLANGXX=clang++-17 LIBCXX_INCLUDE=/usr/lib/llvm-17/include/c++/v1 scripts/check-macos.sh
set -euo pipefail
cd "$(dirname "$0")/.."

clangxx="${CLANGXX:-clang++}"
libcxx="${LIBCXX_INCLUDE:-/usr/lib/llvm-14/include/c++/v1}"
checks=platform/mac/check
deployment_target=$(sed -n 's/^set(CMAKE_OSX_DEPLOYMENT_TARGET "\([0-9.]*\)".*/\1/p' CMakeLists.txt)
bundle_identifier=$(sed -n 's/^set(QUORVEL_MAC_BUNDLE_IDENTIFIER "\(.*\)")$/\1/p' \
  platform/mac/bundle_identity.cmake)
if [ -z "$deployment_target" ] || [ -z "$bundle_identifier" ]; then
  echo "cannot read the deployment target (CMakeLists.txt) or the bundle identifier" \
    "(platform/mac/bundle_identity.cmake)" >&2
  exit 1
fi
if [ ! -f "$libcxx/__config_site" ]; then
  echo "no libc++ headers at $libcxx (Debian: apt-get install libc++-14-dev)" >&2
  exit 1
fi
multiarch=$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# libc++ as Apple ships it: Debian's build switches the vendor availability markings off in its
# __config_site; a copy without that line, found first, switches them on.
mkdir -p "$work/libcxx"
grep -v '_LIBCPP_HAS_NO_VENDOR_AVAILABILITY_ANNOTATIONS' "$libcxx/__config_site" \
  > "$work/libcxx/__config_site"
# The headers that CMake generates (base/version.h), as it would.
mkdir -p "$work/generated/base"
version=$(sed -n 's/^project([A-Za-z]* VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
sed "s/@PROJECT_VERSION@/$version/" base/version.h.in > "$work/generated/base/version.h"

# clang for macOS: the target names the deployment target, which the availability checks use.
# glibc's headers need the macros an Apple target lacks (_GNU_SOURCE, as a Linux target sets it)
# and not those it adds (__nonnull and __nullable, which clang defines for Apple's headers and
# glibc defines as its own); __NO_CTYPE makes glibc declare isdigit_l and the like as the
# functions libc++ calls with the C locale as 0, as macOS's are, not as macros. What libc++ takes
# from macOS's C library and glibc lacks is declared in platform/mac/check/xlocale.h.
apple=(-target "x86_64-apple-macos$deployment_target" -std=c++20 -fsyntax-only
  -nostdinc++ -isystem "$work/libcxx" -isystem "$libcxx" -isystem "$checks"
  -isystem "/usr/include/$multiarch" -U__nonnull -U__nullable -D_GNU_SOURCE -D__NO_CTYPE)
warnings=(-Wall -Wextra -Werror -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Wunguarded-availability -Wunguarded-availability-new -Wdeprecated-declarations)
project=(-I . -I "$work/generated" -DQUORVEL_TEST_DATA_DIR='""' -DQUORVEL_SOURCE_DIR='""'
  "-DQUORVEL_AGENT_BUNDLE_IDENTIFIER=\"$bundle_identifier\""
  "-DQUORVEL_MAC_BUNDLE_IDENTIFIER=\"$bundle_identifier\"" -DQUORVEL_MAC_INFO_PLIST='""'
  -DQUORVEL_MAC_EXECUTABLE_NAME='""' "-DQUORVEL_MAC_DEPLOYMENT_TARGET=\"$deployment_target\""
  -DQUORVEL_MAC_ICON='""')
objcxx=(-x objective-c++ -fobjc-arc -fblocks)

# The flags as clang response files, one quoted argument a line, for xargs to hand on.
response_file() {
  local argument
  for argument in "$@"; do
    printf "'%s'\n" "${argument//\'/\'\\\'\'}"
  done
}
response_file "${apple[@]}" "${warnings[@]}" "${project[@]}" "${objcxx[@]}" > "$work/objcxx.rsp"
# shellcheck disable=SC2046
response_file "${apple[@]}" "${warnings[@]}" "${project[@]}" -x c++ \
  $(pkg-config --cflags libutf8proc libplist-2.0) > "$work/cxx.rsp"

check_objcxx() { "$clangxx" "@$work/objcxx.rsp" "$@"; }
check_cxx() { "$clangxx" "@$work/cxx.rsp" "$@"; }

# Each file of the layer is checked once, two at a time (as the portable sources below); every
# file that fails has its errors printed.
check_layer() {
  local -a objcxx darwin
  mapfile -d '' objcxx < <(git ls-files -z --cached --others --exclude-standard -- \
    'platform/mac/*.mm' 'tests/platform/mac/*.mm' ':!platform/mac/check/*')
  mapfile -d '' darwin < <(git ls-files -z -- 'platform/posix/*_darwin.cc')
  local failed=0
  if [ "${#objcxx[@]}" -gt 0 ]; then
    printf '%s\0' "${objcxx[@]}" | xargs -0 -P 2 -I{} "$clangxx" "@$work/objcxx.rsp" {} ||
      failed=1
  fi
  if [ "${#darwin[@]}" -gt 0 ]; then
    printf '%s\0' "${darwin[@]}" |
      xargs -0 -P 2 -I{} "$clangxx" "@$work/cxx.rsp" -include "$checks/darwin_libc.h" {} ||
      failed=1
  fi
  if [ "$failed" -ne 0 ]; then
    echo "macOS layer and its tests: errors against $checks (above)"
    return 1
  fi
  echo "macOS layer and its tests: $((${#objcxx[@]} + ${#darwin[@]})) files type-checked for" \
    "macOS $deployment_target against $checks"
}

check_portable() {
  local files
  files=$(git ls-files --cached --others --exclude-standard -- 'base/*.cc' 'model/*.cc' \
    'planning/*.cc' 'sync/*.cc' 'refresh/*.cc' 'app/*.cc' 'platform/posix/*.cc' \
    'platform/local/*.cc' 'platform/launchd/*.cc' 'platform/mac/*.cc' 'tests/*.cc' |
    grep -Ev '_linux\.cc$|_darwin\.cc$|^tests/platform/linux/|^platform/mac/check/')
  # shellcheck disable=SC2086
  if ! printf '%s\n' $files | xargs -P 2 -I{} "$clangxx" "@$work/cxx.rsp" {}; then
    echo "portable sources: errors against libc++ for macOS $deployment_target (above)"
    return 1
  fi
  echo "portable sources: $(printf '%s\n' $files | wc -l) files type-checked against libc++" \
    "for macOS $deployment_target"
}

# One case of the self-test: prints "pass", or what went wrong with the check's diagnostics.
# Always succeeds: its verdict is what it prints.
self_test_case() {
  local file=$1 check=check_objcxx expected log
  case "$file" in *.cc) check=check_cxx ;; esac
  log=$(mktemp)
  if [[ "$(basename "$file")" == accepted.* ]]; then
    if "$check" "$file" > "$log" 2>&1; then
      echo pass
    else
      echo "self-test: $file should pass the check:"
      cat "$log"
    fi
  else
    expected=$(sed -n 's|^// expect: ||p' "$file")
    if [ -z "$expected" ]; then
      echo "self-test: $file has no \"// expect:\" line"
    elif "$check" "$file" > "$log" 2>&1; then
      echo "self-test: $file passed the check, but must fail with: $expected"
    elif ! grep -Eq "error: .*$expected" "$log"; then
      echo "self-test: $file failed, but not with: $expected"
      cat "$log"
    else
      echo pass
    fi
  fi
  rm -f "$log"
  return 0
}

# The cases run two at a time, each into a file of its own; their verdicts are read in order.
self_test() {
  local failed=0 passed=0 running=0 file verdicts
  local -a cases=()
  for file in "$checks"/selftest/*.mm "$checks"/selftest/*.cc; do
    [ -e "$file" ] && cases+=("$file")
  done
  verdicts="$work/selftest"
  mkdir -p "$verdicts"
  for file in "${cases[@]}"; do
    self_test_case "$file" > "$verdicts/$(basename "$file")" &
    running=$((running + 1))
    if [ "$running" -ge 2 ]; then
      wait -n
      running=$((running - 1))
    fi
  done
  wait
  for file in "${cases[@]}"; do
    if [ "$(head -n 1 "$verdicts/$(basename "$file")")" = pass ]; then
      passed=$((passed + 1))
    else
      cat "$verdicts/$(basename "$file")"
      failed=$((failed + 1))
    fi
  done
  echo "self-test: $passed of $((passed + failed)) cases as expected"
  [ "$failed" -eq 0 ]
}

case "${1:-}" in
  --self-test) self_test ;;
  "")
    check_layer || exit 1
    check_portable || exit 1
    self_test || exit 1
    ;;
  *) echo "usage: $0 [--self-test]" >&2; exit 2 ;;
esac
