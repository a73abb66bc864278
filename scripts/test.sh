#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite in three builds, each running
# its tests on all cores:
#  1. gcc, warnings as errors: everything (the suite's files compiled in the
#     batches of tests/unity_groups.txt, as in the other two builds); the
#     suite through CTest (one process per GoogleTest suite, with the C program, the layout
#     and the install tests), the whole suite once more in shuffled order,
#     one process per core (which shows that no test depends on running
#     alone or on the tests before it), then the main job as a smoke
#     test (scripts/run.sh, 4 MiB; again with /REBOOT, which skips the
#     image the card holds, and with /FLAGS=FORCE=1, which loads it again;
#     then a run whose input file is cut to nothing while it goes on, which
#     ends with sourcequb's message and status 1);
#  2. clang, warnings as errors, AddressSanitizer + UndefinedBehaviorSanitizer
#     with the float-to-integer check, and the fuzz targets: each test file
#     once more on its own, syntax only, without the precompiled header
#     (scripts/check_tests_alone.py); the whole suite
#     in one shuffled process per core (GoogleTest's shards), the C and
#     Fortran programs, then each fuzz target replays its seed corpus and
#     fuzzes for its share of 160 s (at least 4 s; QUB_FUZZ_SECONDS sets it),
#     each target's inputs per second said;
#  3. gcc with ThreadSanitizer, built with CMake's default generator (Make),
#     the library target first: only the test files that start threads or
#     processes (tests/threads.txt, the CTest label "threads"; built with
#     QUB_THREAD_TESTS_ONLY), their tests that do, one shuffled process per
#     core.
# Each stage ends with a line of its wall and CPU time, and the log with the
# whole run's.
set -euo pipefail
# The whole run's wall time ends the log, also when a stage fails.
started=$SECONDS
say_total_time() {
  local wall=$((SECONDS - started))
  echo "total wall time: $((wall / 60)) min $((wall % 60)) s ($wall s) on $(nproc) cores"
}
trap say_total_time EXIT
cd "$(dirname "$0")/.."
bash scripts/setup.sh test
jobs=$(nproc)
# The fuzz targets share a fixed fuzzing budget (what eight targets had at
# 20 s each), at least 4 s a target; QUB_FUZZ_SECONDS sets a target's time.
fuzz_seconds=${QUB_FUZZ_SECONDS:-}
total_passed=0

# stage <name> <command...>: runs the command and says what it took.
stage() {
  local name=$1; shift
  local TIMEFORMAT="time $name: %0R s wall, %0U s user + %0S s system"
  time "$@"
}

# build <dir> <cmake options>: configures and builds all, or only the
# targets named in QUB_TARGETS.
# QUB_GENERATOR names CMake's generator (default Ninja); a tree configured
# with another one is made anew.
build() {
  local dir=$1; shift
  local gen=${QUB_GENERATOR:-Ninja}
  if [ -f "$dir/CMakeCache.txt" ] && ! grep -qx "CMAKE_GENERATOR:INTERNAL=$gen" "$dir/CMakeCache.txt"; then
    rm -rf "$dir"
  fi
  cmake -S . -B "$dir" -G "$gen" "$@" >/dev/null
  # Objects of sources that are gone would stay in the layer check's folders.
  if [ "$gen" = Ninja ]; then ninja -C "$dir" -t cleandead >/dev/null; fi
  cmake --build "$dir" -j "$jobs" ${QUB_TARGETS:+--target $QUB_TARGETS}
}

# suite <name> <build dir> <processes> [GoogleTest filter]: runs the suite
# (or the tests the filter names) in shuffled order, split over that many
# processes at once (GoogleTest's shards: each test runs in exactly one). Each
# process's log (<build dir>/<name>-<shard>.log) keeps its shuffle seed and
# which test was running when a sanitizer's report came.
suite() {
  local name=$1 dir=$2 shards=$3 filter=${4:-*}
  local i rc log passed failed sum_passed=0 sum_failed=0 bad=0
  local -a pids=()
  for ((i = 0; i < shards; i++)); do
    GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i "$dir/tests/qub_tests" --gtest_shuffle \
      "--gtest_filter=$filter" >"$dir/$name-$i.log" 2>&1 &
    pids+=($!)
  done
  for ((i = 0; i < shards; i++)); do
    rc=0
    wait "${pids[i]}" || rc=$?
    log=$dir/$name-$i.log
    passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\.$/\1/p' "$log" | tail -n 1)
    failed=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\?, listed below:$/\1/p' "$log" | tail -n 1)
    if [ "$rc" -ne 0 ] || [ "${passed:-0}" -eq 0 ]; then
      tail -n 80 "$log"
      echo "$name: tests running when a report came (process $((i + 1)) of $shards):"
      awk '/^\[ RUN      \]/ {t = $4} /(WARNING|ERROR): [A-Za-z]*Sanitizer|runtime error:/ {print "  " t}' "$log" | sort -u
      # What each failed test said, last, where a short tail of the output
      # still shows it: the failure lines and the few lines after each.
      awk '/^\[ RUN      \]/ {t = $4; n = 0; delete keep}
           /: Failure$/ {left = 12}
           left > 0 {keep[n++] = $0; left--}
           /^\[  FAILED  \] .* \([0-9]+ ms\)$/ && $4 == t {print "failure of " t ":"; for (k = 0; k < n && k < 40; k++) print "  " keep[k]}' "$log"
      echo "$name, process $((i + 1)) of $shards: ${passed:-0} passed, ${failed:-1} failed (exit $rc, log $log)"
      failed=${failed:-1}
      bad=1
    fi
    sum_passed=$((sum_passed + ${passed:-0}))
    sum_failed=$((sum_failed + ${failed:-0}))
  done
  if [ "$bad" -ne 0 ]; then
    echo "$name: $sum_passed passed, $sum_failed failed"
    exit 1
  fi
  echo "$name: $sum_passed passed, 0 failed ($shards processes)"
  total_passed=$((total_passed + sum_passed))
}

# ctest_run <log> <ctest options>: runs CTest and counts what passed.
ctest_run() {
  local log=$1; shift
  ctest "$@" --output-on-failure --no-tests=error | tee "$log"
  local n
  n=$(sed -n 's/^100% tests passed, 0 tests failed out of \([0-9]*\)$/\1/p' "$log")
  total_passed=$((total_passed + ${n:-0}))
}

# Every build keeps only line tables as debug information (-g1): enough for
# the file and line of every frame of a report or a backtrace, and the
# compilations cost a tenth to a quarter less than with full -g.
debug_lines=(-DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1)
optimised_lines=("-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")

# 1. gcc (first the length check of the library's functions: no function in
# lib/ longer than 150 lines but those scripts/long_functions.txt allows)
stage "function length" python3 scripts/check_function_length.py lib scripts/long_functions.txt
stage "gcc build" build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUB_WERROR=ON -DQUB_TESTS=ON -DQUB_BENCH=ON \
  -DQUB_UNITY_TESTS=ON "${optimised_lines[@]}"
stage "gcc ctest" ctest_run build/ctest.log --test-dir build -j "$jobs" --timeout 300
# CTest ran the suite one GoogleTest suite a process: every test of the
# suites counts, not each suite once.
suites=build/tests/qub_tests_suites.cmake
total_passed=$((total_passed + $(sed -n 's/^set(QUB_SUITE_TESTS \([0-9]*\))$/\1/p' $suites) -
  $(sed -n 's/^set(QUB_SUITE_ENTRIES \([0-9]*\))$/\1/p' $suites)))
stage "gcc suite in shuffled processes" suite whole-suite build "$jobs"
smoke() {
  bash scripts/run.sh 4
  # The card now holds the module's image: /REBOOT still skips it, the
  # forced reload the README gives (/FLAGS=FORCE=1) loads it again.
  local log=build/run/smoke.log
  bash scripts/run.sh 4 /REBOOT >"$log" 2>&1 || { cat "$log"; return 1; }
  grep -q "^PM port=11 CRC=.* already loaded$" "$log" || { cat "$log"; echo "smoke: /REBOOT reloaded the image"; return 1; }
  bash scripts/run.sh 4 /FLAGS=FORCE=1 >"$log" 2>&1 || { cat "$log"; return 1; }
  grep -q "^Loading Virtex port=11 " "$log" || { cat "$log"; echo "smoke: /FLAGS=FORCE=1 skipped the image"; return 1; }
  # An input file cut to nothing while the run goes on ends it with
  # sourcequb's message on the terminal and status 1, run.sh waiting for
  # qorrun to end. The file is cut once sourcequb has moved data (its
  # header's ring_total, byte 80, is not 0).
  rm -f build/run/in.tmp # none but the run's own is looked at
  bash scripts/run.sh 4096 >"$log" 2>&1 &
  local pid=$! n=0 rc=0 moved
  while ((n < 600)); do
    moved=$({ od -An -t f8 -j 80 -N 8 build/run/in.tmp 2>/dev/null || true; } | tr -d ' ')
    [ -n "$moved" ] && [ "$moved" != "0" ] && break
    sleep 0.1
    n=$((n + 1))
  done
  : >build/run/in.tmp
  wait "$pid" || rc=$?
  if [ "$rc" -ne 1 ] || ! grep -q "cut short or made again by another process" "$log"; then
    cat "$log"
    echo "smoke: a cut input file ended run.sh with status $rc, without sourcequb's message"
    return 1
  fi
  echo "smoke: 4 passed, 0 failed"
  total_passed=$((total_passed + 4))
}
stage smoke smoke

# 2. clang with AddressSanitizer, UndefinedBehaviorSanitizer and the fuzz targets,
# linked by lld (the sanitized programs took the default linker a fifth of
# the build's time).
lld_links=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld
  -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=lld)
stage "sanitizer build" build build-san -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DQUB_WERROR=ON -DQUB_FUZZ=ON -DQUB_BENCH=OFF -DQUB_UNITY_TESTS=ON "${debug_lines[@]}" \
  "${lld_links[@]}"
# Every test file compiles on its own too, not only inside its batch or with
# the precompiled header (syntax only, the suite's flags; clang parses in
# about a third of gcc's time, and both read the same standard headers).
stage "test files alone" python3 scripts/check_tests_alone.py build-san "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  stage "sanitizer suite" suite sanitizers build-san "$jobs"
stage "sanitizer C tests" ctest_run build-san/ctest-c.log --test-dir build-san -R '^(CApi\.PublicHeaderFromC|Layout\.C|Fortran\.WrappersOnASimulatedCard)$'
fuzz() {
  local log=build-san/fuzz.log n targets
  if [ -z "$fuzz_seconds" ]; then
    targets=$(grep -c . build-san/tests/fuzz/fuzzers.txt)
    fuzz_seconds=$((160 / targets))
    ((fuzz_seconds >= 4)) || fuzz_seconds=4
  fi
  bash scripts/fuzz.sh build-san "$fuzz_seconds" "$jobs" | tee "$log"
  n=$(sed -n 's/^fuzz: \([0-9]*\) passed, 0 failed$/\1/p' "$log")
  total_passed=$((total_passed + ${n:-0}))
}
stage fuzz fuzz

# 3. ThreadSanitizer: the tests that start threads or processes
# This build uses CMake's default generator (Make), as the README's plain
# build does, and makes the library target first: Make orders the work only
# by the targets' own dependencies where Ninja follows files, so a fresh
# tree (CI's) shows a target that reads objects of others it does not name.
QUB_GENERATOR="Unix Makefiles" QUB_TARGETS="qorlib qub_tests" stage "thread-sanitizer build" build build-tsan -DCMAKE_BUILD_TYPE=Debug \
  -DQUB_WERROR=ON -DQUB_TSAN=ON -DQUB_BENCH=OFF -DQUB_THREAD_TESTS_ONLY=ON -DQUB_UNITY_TESTS=ON "${debug_lines[@]}"
TSAN_OPTIONS=halt_on_error=0:second_deadlock_stack=1 \
  stage "thread-sanitizer suite" suite threads build-tsan "$jobs" "$(cat build-tsan/tests/threads.filter)"

echo "total: $total_passed passed, 0 failed"
