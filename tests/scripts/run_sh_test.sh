#!/usr/bin/env bash
# scripts/run.sh with stand-in tools, in a tree of its own (nothing is built,
# no card simulated):
#  - a build tree another generator configured (the README's plain build,
#    Make) is used as it is, not refused; a new tree is made with Ninja;
#  - a tree whose configuring failed for want of GoogleTest (the plain
#    build's, its cache holding the tests and benchmarks on) is built
#    without them; a configured tree that has them keeps them, and its
#    failure to configure says what to do;
#  - a signal that ends the script (SIGINT, SIGTERM, SIGHUP) stops the runner,
#    and while it builds, the build.
# cmake, the set-up script, the runner and rampcheck are stand-ins: cmake
# refuses a generator other than the tree's as CMake does; the runner and
# the build wait until they are stopped when told to.
#   run_sh_test.sh <source folder>
set -uo pipefail
src=${1:?usage: run_sh_test.sh <source folder>}
work=$(mktemp -d)
strays=()
cleanup() {
  for p in "${strays[@]}"; do kill "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
tree=$work/tree
root=$tree/build/root
mkdir -p "$work/bin" "$tree/scripts" "$root/bin" "$root/plugins" "$root/cfg" "$root/dat"
cp "$src/scripts/run.sh" "$tree/scripts/run.sh"
printf '#!/usr/bin/env bash\nexit 0\n' >"$tree/scripts/setup.sh"
touch "$root/plugins/sourcequb.so" "$root/cfg/qorhw.tbl" "$root/dat/qorqub5.prm" "$root/dat/qorkolvar_hh.prm"

# cmake: logs each call; a build ends at once, or (BUILD_PID set) starts
# its build tool (a child that waits until it is stopped), writes that
# child's process id there and waits for it; configuring writes the cache's
# generator line (the
# one given, else Make) and refuses a generator that differs from the
# tree's, with CMake's own message. The options QUB_TESTS and QUB_BENCH
# (given, else the cache's, else on) go into the cache first, as CMake
# writes them; on a host without GoogleTest ($work/no_gtest) either on fails
# the configuring with CMake's message. Only a configuring that gets
# through writes the tree's build file (Makefile, build.ninja).
cat >"$work/bin/cmake" <<'STUB'
#!/usr/bin/env bash
work=@WORK@
echo "$*" >>"$work/cmake.calls"
if [ "$1" = --build ]; then
  [ -n "${BUILD_PID:-}" ] || exit 0
  sleep 120 &
  echo $! >"$BUILD_PID.new"
  mv "$BUILD_PID.new" "$BUILD_PID"
  wait
  exit 0
fi
dir= gen= tests= bench=
while [ $# -gt 0 ]; do
  case "$1" in
    -B) dir=$2; shift ;;
    -G) gen=$2; shift ;;
    -DQUB_TESTS=*) tests=${1#*=} ;;
    -DQUB_BENCH=*) bench=${1#*=} ;;
  esac
  shift
done
cache=$dir/CMakeCache.txt
if [ -f "$cache" ]; then
  had=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$cache")
  if [ -n "$gen" ] && [ "$gen" != "$had" ]; then
    echo "CMake Error: Error: generator : $gen" >&2
    echo "Does not match the generator used previously: $had" >&2
    exit 1
  fi
  gen=$had
else
  mkdir -p "$dir"
  gen=${gen:-Unix Makefiles}
  echo "CMAKE_GENERATOR:INTERNAL=$gen" >"$cache"
fi
tests=${tests:-$(sed -n 's/^QUB_TESTS:BOOL=//p' "$cache")}
bench=${bench:-$(sed -n 's/^QUB_BENCH:BOOL=//p' "$cache")}
sed -i '/^QUB_\(TESTS\|BENCH\):BOOL=/d' "$cache"
printf 'QUB_TESTS:BOOL=%s\nQUB_BENCH:BOOL=%s\n' "${tests:-ON}" "${bench:-ON}" >>"$cache"
if [ -e "$work/no_gtest" ] && [ "${tests:-ON}${bench:-ON}" != OFFOFF ]; then
  echo "CMake Error: Could NOT find GTest (missing: GTEST_LIBRARY GTEST_INCLUDE_DIR GTEST_MAIN_LIBRARY)" >&2
  echo "-- Configuring incomplete, errors occurred!"
  exit 1
fi
case "$gen" in
  Ninja) touch "$dir/build.ninja" ;;
  *) touch "$dir/Makefile" ;;
esac
STUB
sed -i "s|@WORK@|$work|" "$work/bin/cmake"
# rampcheck: makes a ring of one page of zeros; the check passes.
cat >"$root/bin/rampcheck" <<'STUB'
#!/usr/bin/env bash
case "$1" in
  ring) head -c 4096 /dev/zero >"$2" ;;
  check) echo "rampcheck: checked" ;;
esac
STUB
# qorrun: ends at once, or (RUNNER_PID set) writes its process id there and
# waits until it is stopped.
cat >"$root/bin/qorrun" <<'STUB'
#!/usr/bin/env bash
[ -n "${RUNNER_PID:-}" ] || exit 0
echo $$ >"$RUNNER_PID.new"
mv "$RUNNER_PID.new" "$RUNNER_PID"
exec sleep 120
STUB
chmod +x "$work/bin/cmake" "$root/bin/rampcheck" "$root/bin/qorrun"

# shellcheck source=../support/check.sh
. "$src/tests/support/check.sh"
run() {
  rm -f "$work/cmake.calls"
  out=$(cd "$tree" && PATH="$work/bin:$PATH" bash scripts/run.sh 4 2>&1)
  rc=$?
}

# A tree the README's plain build configured (Make): run.sh builds in it.
mkdir -p "$tree/build"
echo "CMAKE_GENERATOR:INTERNAL=Unix Makefiles" >"$tree/build/CMakeCache.txt"
run
check "a Make tree is used (rc $rc): $out" '[ "$rc" -eq 0 ] && grep -q "rampcheck: checked" <<<"$out"'
check "the tree keeps its generator" 'grep -qx "CMAKE_GENERATOR:INTERNAL=Unix Makefiles" "$tree/build/CMakeCache.txt"'

# A new tree is made with Ninja.
rm "$tree/build/CMakeCache.txt" "$tree/build/Makefile"
run
check "a new tree is made (rc $rc): $out" '[ "$rc" -eq 0 ]'
check "a new tree is made with Ninja: $(cat "$work/cmake.calls")" \
  'grep -qx "CMAKE_GENERATOR:INTERNAL=Ninja" "$tree/build/CMakeCache.txt"'

# The README's plain build on a host without GoogleTest: its configuring
# failed and left QUB_TESTS and QUB_BENCH on in the cache, and no build
# file. run.sh builds that tree without the tests and benchmarks, keeping
# its generator, and the next run does the same.
touch "$work/no_gtest"
rm -f "$tree/build/CMakeCache.txt" "$tree/build/Makefile" "$tree/build/build.ninja"
printf 'CMAKE_GENERATOR:INTERNAL=Unix Makefiles\nQUB_TESTS:BOOL=ON\nQUB_BENCH:BOOL=ON\n' >"$tree/build/CMakeCache.txt"
for second in first again; do
  run
  check "a tree whose configuring failed for want of GoogleTest builds ($second run, rc $rc): $out" \
    '[ "$rc" -eq 0 ] && grep -q "rampcheck: checked" <<<"$out"'
  check "it is configured without the tests and benchmarks ($second run): $(head -n 1 "$work/cmake.calls")" \
    'head -n 1 "$work/cmake.calls" | grep -q -- "-DQUB_TESTS=OFF -DQUB_BENCH=OFF"'
done
check "it keeps its generator" 'grep -qx "CMAKE_GENERATOR:INTERNAL=Unix Makefiles" "$tree/build/CMakeCache.txt"'

# A tree configured with the tests, on a host that has lost GoogleTest:
# the options stay, and the failure says what to do.
sed -i 's/^QUB_\(TESTS\|BENCH\):BOOL=OFF/QUB_\1:BOOL=ON/' "$tree/build/CMakeCache.txt"
run
check "a tree with the tests fails to configure without GoogleTest (rc $rc)" '[ "$rc" -eq 1 ]'
check "its options are kept: $(head -n 1 "$work/cmake.calls")" '! grep -q -- "-DQUB_TESTS" "$work/cmake.calls"'
check "the failure names the remedies: $out" \
  'grep -q "bash scripts/setup.sh test" <<<"$out" && grep -q -- "-DQUB_TESTS=OFF -DQUB_BENCH=OFF" <<<"$out"'
check "nothing is built after the failure: $(cat "$work/cmake.calls")" '! grep -q -- --build "$work/cmake.calls"'
rm -f "$work/no_gtest"

# A signal that ends the script stops the runner, and while it builds the
# build: its build tool, a child of the build's command (the script's own
# child), ends with it. Job control gives the script a process group of its
# own, with SIGINT not ignored. A script still running when a signal should
# have ended it is stopped, and so is what it left running.
alive() { [ -e "/proc/$1" ] && [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" != Z ]; }
set -m
for phase in run build; do
  for sig in TERM INT HUP; do
    pidfile=$work/$phase.$sig
    if [ "$phase" = run ]; then
      (cd "$tree" && PATH="$work/bin:$PATH" RUNNER_PID="$pidfile" exec bash scripts/run.sh 4 >"$work/out.$phase.$sig" 2>&1) &
    else
      (cd "$tree" && PATH="$work/bin:$PATH" BUILD_PID="$pidfile" exec bash scripts/run.sh 4 >"$work/out.$phase.$sig" 2>&1) &
    fi
    script=$!
    for ((n = 0; n < 400; n++)); do
      [ -s "$pidfile" ] && break
      sleep 0.05
    done
    child=$(cat "$pidfile" 2>/dev/null)
    if [ -z "$child" ]; then
      kill "$script" 2>/dev/null
      check "the $phase of the SIG$sig case started: $(cat "$work/out.$phase.$sig")" false
      continue
    fi
    strays+=("$child")
    kill -s "$sig" "$script"
    for ((n = 0; n < 100; n++)); do
      kill -0 "$script" 2>/dev/null || break
      sleep 0.05
    done
    if kill -0 "$script" 2>/dev/null; then
      check "SIG$sig ends the script while its $phase goes on" false
      kill -KILL "$script" 2>/dev/null
    fi
    wait "$script"
    rc=$?
    for ((n = 0; n < 100; n++)); do
      alive "$child" || break
      sleep 0.05
    done
    check "SIG$sig stops the $phase with the script" '! alive "$child"'
    check "SIG$sig ends the script by that signal while its $phase goes on (rc $rc)" \
      '[ "$rc" -eq $((128 + $(kill -l "$sig"))) ]'
    [ "$phase" = build ] &&
      check "SIG$sig ends the script before the runner starts: $(cat "$work/out.$phase.$sig")" \
        '! grep -q "rampcheck: checked" "$work/out.$phase.$sig"'
    kill "$child" 2>/dev/null
  done
done
set +m

[ "$fail" -eq 0 ] && echo "run.sh: 6 cases passed"
exit "$fail"
