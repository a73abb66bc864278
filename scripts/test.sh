#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite in three builds:
#  1. gcc, warnings as errors: everything; the suite through CTest (one
#     process per test, with the C program, the layout and the install
#     tests), then the main job as a smoke test (scripts/run.sh, 4 MiB);
#  2. clang, warnings as errors, AddressSanitizer + UndefinedBehaviorSanitizer
#     with the float-to-integer check, and the fuzz targets: the whole suite in
#     one process (which also shows that no test depends on running alone),
#     then each fuzz target replays its seed corpus and fuzzes for
#     QUB_FUZZ_SECONDS (20) seconds;
#  3. gcc with ThreadSanitizer: the whole suite in one process.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
fuzz_seconds=${QUB_FUZZ_SECONDS:-20}
total_passed=0

# build <dir> <cmake options>: configures and builds all, or only the
# targets named in QUB_TARGETS.
build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  # Objects of sources that are gone would stay in the layer check's folders.
  ninja -C "$dir" -t cleandead >/dev/null
  cmake --build "$dir" -j "$jobs" ${QUB_TARGETS:+--target $QUB_TARGETS}
}

# Runs the whole suite of a sanitized build in one process; the log keeps
# which test was running when a report came.
suite_in_one_process() {
  local name=$1 dir=$2
  local log=$dir/sanitized-tests.log rc=0
  "$dir/tests/qub_tests" >"$log" 2>&1 || rc=$?
  local passed failed
  passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\.$/\1/p' "$log" | tail -n 1)
  failed=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\?, listed below:$/\1/p' "$log" | tail -n 1)
  if [ "$rc" -ne 0 ]; then
    tail -n 80 "$log"
    echo "$name: tests running when a report came:"
    awk '/^\[ RUN      \]/ {t = $4} /(WARNING|ERROR): [A-Za-z]*Sanitizer|runtime error:/ {print "  " t}' "$log" | sort -u
    echo "$name: ${passed:-0} passed, ${failed:-1} failed (exit $rc, log $log)"
    exit 1
  fi
  if [ "${passed:-0}" -eq 0 ]; then
    tail -n 20 "$log"
    echo "$name: no test passed (log $log)"
    exit 1
  fi
  echo "$name: $passed passed, 0 failed"
  total_passed=$((total_passed + passed))
}

# 1. gcc
build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUB_WERROR=ON
ctest --test-dir build -j "$jobs" --output-on-failure --no-tests=error --timeout 300 | tee build/ctest.log
ctest_run=$(sed -n 's/^100% tests passed, 0 tests failed out of \([0-9]*\)$/\1/p' build/ctest.log)
total_passed=$((total_passed + ${ctest_run:-0}))
bash scripts/run.sh 4
echo "smoke: 1 passed, 0 failed"
total_passed=$((total_passed + 1))

# 2. clang with AddressSanitizer, UndefinedBehaviorSanitizer and the fuzz targets
build build-san -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQUB_WERROR=ON -DQUB_FUZZ=ON -DQUB_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  suite_in_one_process sanitizers build-san
ctest --test-dir build-san -R '^(CApi\.PublicHeaderFromC|Layout\.C)$' --output-on-failure --no-tests=error \
  | tee build-san/ctest-c.log
c_run=$(sed -n 's/^100% tests passed, 0 tests failed out of \([0-9]*\)$/\1/p' build-san/ctest-c.log)
total_passed=$((total_passed + ${c_run:-0}))
fuzz_log=build-san/fuzz.log
bash scripts/fuzz.sh build-san "$fuzz_seconds" "$jobs" | tee "$fuzz_log"
fuzz_passed=$(sed -n 's/^fuzz: \([0-9]*\) passed, 0 failed$/\1/p' "$fuzz_log")
total_passed=$((total_passed + ${fuzz_passed:-0}))

# 3. ThreadSanitizer: the suite only
QUB_TARGETS=qub_tests build build-tsan -DCMAKE_BUILD_TYPE=Debug -DQUB_WERROR=ON -DQUB_TSAN=ON -DQUB_BENCH=OFF
TSAN_OPTIONS=halt_on_error=0:second_deadlock_stack=1 suite_in_one_process threads build-tsan

echo "total: $total_passed passed, 0 failed"
