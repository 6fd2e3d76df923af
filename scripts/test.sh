#!/usr/bin/env bash
# Installs the dependencies, builds, and runs every test (GUI tests under Xvfb); then builds the
# whole suite once more with AddressSanitizer and UndefinedBehaviorSanitizer and runs it, and
# builds the engine's tests (record store, recorder, replayer, DDS library) with ThreadSanitizer
# and runs those. Each stage has a build folder of its own and prints how long it took.
#   --quick   the normal build and tests only
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
quick=0
for arg in "$@"; do
  case "$arg" in
    --quick) quick=1 ;;
    *) echo "usage: bash scripts/test.sh [--quick]" >&2; exit 2 ;;
  esac
done

stage_times=()
stage() {
  local name=$1; shift
  local start=$SECONDS
  echo "=== ${name}"
  "$@"
  stage_times+=("$(printf '%-34s %5d s' "$name" $((SECONDS - start)))")
  echo "=== ${name}: $((SECONDS - start)) s"
}
report() {
  echo "=== stage times"
  printf '%s\n' "${stage_times[@]}"
}
trap report EXIT

run_ctest() {
  local dir=$1; shift
  (cd "$dir" && ctest --output-on-failure -j "$(nproc)" --timeout 600 "$@")
}

stage "install dependencies" bash scripts/install-deps.sh
stage "build" env BUILD_DIR="${BUILD_DIR:-build}" bash scripts/build.sh
stage "test" run_ctest "${BUILD_DIR:-build}"
if [ "$quick" = 1 ]; then exit 0; fi

# Leaks are reported at exit of every test program; what GTK, GLib and fontconfig keep for the
# life of a process is not ours (suppressions in tests/support/lsan.supp).
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$root/tests/support/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
stage "build, address+undefined sanitizers" env BUILD_DIR=build-asan bash scripts/build.sh \
  -DRNR_SANITIZE=address -DRNR_BUILD_BENCH=OFF
# Left out here: the test in which Fast DDS endpoints that offer type information meet. Fast DDS
# 2.9's own type-object factory (in libfastrtps, not ours) crashes now and then while building the
# other side's type; the test checks only Cyclone's answer and runs in the stage above.
stage "test, address+undefined sanitizers" run_ctest build-asan -E '^FastDdsTypeInformation[.]'

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:suppressions=$root/tests/support/tsan.supp"
stage "build, thread sanitizer (engine)" env BUILD_DIR=build-tsan BUILD_TARGET=rnr_engine_tests \
  bash scripts/build.sh -DRNR_SANITIZE=thread -DRNR_BUILD_BENCH=OFF
stage "test, thread sanitizer (engine)" run_ctest build-tsan -L engine
