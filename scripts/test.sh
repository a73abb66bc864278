#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite: once as it ships (through
# CTest, one process per test), once under AddressSanitizer +
# UndefinedBehaviorSanitizer (the whole suite in one process, which also
# shows that no test depends on running alone).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}
build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build -j "$jobs" --output-on-failure --timeout 300
build build-asan -DCMAKE_BUILD_TYPE=Debug -DQUB_SANITIZE=ON
log=build-asan/sanitized-tests.log
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  build-asan/tests/qub_tests --gtest_brief=1 2>&1 | tee "$log"
passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\.$/\1/p' "$log" | tail -n 1)
echo "sanitizers: ${passed:-0} passed, 0 failed"
