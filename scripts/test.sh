#!/usr/bin/env bash
# Installs what is needed, checks the layout of the sources with clang-format, type-checks the
# macOS layer against the project's declarations of Apple's API (scripts/check-macos.sh), then
# builds and runs every test three ways: the "ci" build (warnings are errors), AddressSanitizer +
# UndefinedBehaviorSanitizer ("asan") and ThreadSanitizer ("tsan"); tests the Debian package
# (tests/platform/linux/package_test.py: as root it installs, uses and purges it); then builds the
# libFuzzer targets ("fuzz") and runs each one for a bounded time over its starting corpus and its
# kept regression inputs. Stops at the first failure, with a non-zero status.
#
# With QUORVEL_DESKTOPS=1, after the "ci" tests: the presenter against GNOME Shell, KDE Plasma and
# dunst with a person's gestures (scripts/desktops-test.sh; it installs those desktops, which are
# too large for every run, and takes about 10 minutes).
#
# For developers, not CI:
#   QUORVEL_QUICK=1          only the "ci" build and its tests (and the desktops, when asked)
#   QUORVEL_FUZZ_SECONDS=N   how long each fuzz target runs (default 45)
#   QUORVEL_BUILD_ROOT=DIR   where the build folders go (default build, as the presets say)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs="$(nproc)"
root="${QUORVEL_BUILD_ROOT:-build}"
fuzz_seconds="${QUORVEL_FUZZ_SECONDS:-45}"
started=$SECONDS

step() { printf '\n=== %s (%ds)\n' "$*" "$((SECONDS - started))"; }

# Configures and builds one preset; ninja's progress lines are left out, its messages are not.
build() {
  local preset="$1"
  shift
  step "$preset: build"
  cmake --preset "$preset" -B "$root/$preset" > "$root/$preset.configure.log" 2>&1 ||
    { cat "$root/$preset.configure.log"; return 1; }
  cmake --build "$root/$preset" -j "$jobs" "$@" -- --quiet
}

# Runs every test of a build; the lines of passing tests are left out, the summary is kept.
run_tests() {
  local preset="$1"
  step "$preset: tests"
  ctest --test-dir "$root/$preset" -j "$jobs" --output-on-failure | tee "$root/$preset-ctest.log" |
    grep -Ev '^ +Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec$'
  # "100% tests passed, 0 tests failed out of 169": add this build's figures to the totals.
  local summary failed_here total_here
  summary=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$root/$preset-ctest.log" | tail -1)
  failed_here=$(sed -E 's/.*passed, ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$summary")
  total_here=$(sed -E 's/.*passed, ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$summary")
  local skipped_here
  skipped_here=$(grep -cE '^[[:space:]]*[0-9]+ - .* \(Skipped\)$' "$root/$preset-ctest.log" || true)
  tests_failed=$((tests_failed + failed_here))
  tests_skipped=$((tests_skipped + skipped_here))
  tests_passed=$((tests_passed + total_here - failed_here - skipped_here))
}
tests_passed=0
tests_failed=0
tests_skipped=0

# Runs each fuzz target for `fuzz_seconds`, as many at once as there are cores. A target that
# fails leaves the input in $root/fuzz/artifacts/<target>/.
run_fuzzers() {
  local dir="$root/fuzz" targets=(reminders center_state settings_file bundle_info)
  step "fuzz: ${#targets[@]} targets, ${fuzz_seconds}s each"
  local -A pids=()
  local target failed=0
  for target in "${targets[@]}"; do
    mkdir -p "$dir/corpus-work/$target" "$dir/artifacts/$target"
    # The first folder takes the new inputs; the starting inputs and the kept inputs stay as they are.
    "$dir/fuzz/${target}_fuzzer" -max_total_time="$fuzz_seconds" -timeout=10 \
      -artifact_prefix="$dir/artifacts/$target/" "$dir/corpus-work/$target" \
      "fuzz/corpus/$target" $([ -d "fuzz/regressions/$target" ] && echo "fuzz/regressions/$target") \
      > "$dir/$target.log" 2>&1 &
    pids[$target]=$!
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  done
  for target in "${targets[@]}"; do
    if wait "${pids[$target]}"; then
      echo "$target: $(grep -Eo 'Done [0-9]+ runs in [0-9]+ second\(s\)' "$dir/$target.log" | tail -1)"
    else
      failed=1
      echo "$target: FAILED, input kept in $dir/artifacts/$target/ (fix the fault, then add the"
      echo "  input to fuzz/regressions/$target/); the end of $dir/$target.log:"
      grep -v '^INFO: \|^#[0-9]' "$dir/$target.log" | tail -40
    fi
  done
  return "$failed"
}

# Every C++ file of the project is laid out as .clang-format says.
check_format() {
  step "format"
  git ls-files -z -- '*.cc' '*.h' '*.mm' | xargs -0 clang-format --dry-run --Werror
}

# The Objective-C++ of platform/mac, which only a Mac compiles, against the project's declarations
# of Apple's API, and the self-test that shows the check refuses mismatched blocks and selectors.
check_macos() {
  step "macOS layer: type check"
  bash scripts/check-macos.sh
}

# The Debian package as a user gets it: built with scripts/package.sh (the "package" build and
# cpack), lintian, then, as root, installed with apt, used from a private session bus and purged.
package_test() {
  step "package: build, lintian, install, use, remove"
  QUORVEL_BUILD_ROOT="$root" QUORVEL_JOBS="$jobs" /usr/bin/python3 tests/platform/linux/package_test.py
}

# The presenter against the real notification servers, from the "ci" build.
desktops_test() {
  step "desktops: GNOME Shell, KDE Plasma, dunst"
  QUORVEL_BUILD_ROOT="$root" bash scripts/desktops-test.sh
}

mkdir -p "$root"
check_format
check_macos
build ci
run_tests ci
if [ "${QUORVEL_DESKTOPS:-0}" = 1 ]; then desktops_test; fi
if [ "${QUORVEL_QUICK:-0}" = 1 ]; then
  step "QUORVEL_QUICK=1: sanitizer builds and fuzzing skipped"
  echo "tests: $tests_passed passed, $tests_failed failed, $tests_skipped skipped"
  exit 0
fi
package_test
build asan
run_tests asan
build tsan
run_tests tsan
build fuzz --target fuzzers
run_fuzzers
step "all passed"
echo "tests: $tests_passed passed, $tests_failed failed, $tests_skipped skipped"
