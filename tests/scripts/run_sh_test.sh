#!/usr/bin/env bash
# scripts/run.sh with stand-in tools, in a tree of its own (nothing is built,
# no card simulated):
#  - a build tree another generator configured (the README's plain build,
#    Make) is used as it is, not refused; a new tree is made with Ninja;
#  - a signal that ends the script (SIGINT, SIGTERM, SIGHUP) stops the runner.
# cmake, the set-up script, the runner and rampcheck are stand-ins: cmake
# refuses a generator other than the tree's as CMake does; the runner waits
# until it is stopped when told to.
#   run_sh_test.sh <source folder>
set -uo pipefail
src=${1:?usage: run_sh_test.sh <source folder>}
work=$(mktemp -d)
stray=
cleanup() {
  [ -n "$stray" ] && kill "$stray" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
tree=$work/tree
root=$tree/build/root
mkdir -p "$work/bin" "$tree/scripts" "$root/bin" "$root/plugins" "$root/cfg" "$root/dat"
cp "$src/scripts/run.sh" "$tree/scripts/run.sh"
printf '#!/usr/bin/env bash\nexit 0\n' >"$tree/scripts/setup.sh"
touch "$root/plugins/sourcequb.so" "$root/cfg/qorhw.tbl" "$root/dat/qorqub5.prm" "$root/dat/qorkolvar_hh.prm"

# cmake: logs each call; configuring writes the cache's generator line (the
# one given, else Make) and refuses a generator that differs from the
# tree's, with CMake's own message.
cat >"$work/bin/cmake" <<STUB
#!/usr/bin/env bash
echo "\$*" >>"$work/cmake.calls"
[ "\$1" = --build ] && exit 0
dir= gen=
while [ \$# -gt 0 ]; do
  case "\$1" in
    -B) dir=\$2; shift ;;
    -G) gen=\$2; shift ;;
  esac
  shift
done
cache=\$dir/CMakeCache.txt
if [ -f "\$cache" ]; then
  had=\$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "\$cache")
  if [ -n "\$gen" ] && [ "\$gen" != "\$had" ]; then
    echo "CMake Error: Error: generator : \$gen" >&2
    echo "Does not match the generator used previously: \$had" >&2
    exit 1
  fi
else
  mkdir -p "\$dir"
  echo "CMAKE_GENERATOR:INTERNAL=\${gen:-Unix Makefiles}" >"\$cache"
fi
STUB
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
rm "$tree/build/CMakeCache.txt"
run
check "a new tree is made (rc $rc): $out" '[ "$rc" -eq 0 ]'
check "a new tree is made with Ninja: $(cat "$work/cmake.calls")" \
  'grep -qx "CMAKE_GENERATOR:INTERNAL=Ninja" "$tree/build/CMakeCache.txt"'

# A signal that ends the script stops the runner. Job control gives the
# script a process group of its own, with SIGINT not ignored.
set -m
for sig in TERM INT HUP; do
  pidfile=$work/runner.$sig
  (cd "$tree" && PATH="$work/bin:$PATH" RUNNER_PID="$pidfile" exec bash scripts/run.sh 4 >"$work/out.$sig" 2>&1) &
  script=$!
  for ((n = 0; n < 400; n++)); do
    [ -s "$pidfile" ] && break
    sleep 0.05
  done
  runner=$(cat "$pidfile" 2>/dev/null)
  if [ -z "$runner" ]; then
    kill "$script" 2>/dev/null
    check "the runner of the SIG$sig case started: $(cat "$work/out.$sig")" false
    continue
  fi
  stray=$runner
  kill -s "$sig" "$script"
  wait "$script"
  rc=$?
  for ((n = 0; n < 100; n++)); do
    kill -0 "$runner" 2>/dev/null || break
    sleep 0.05
  done
  check "SIG$sig stops the runner with the script" '! kill -0 "$runner" 2>/dev/null'
  check "SIG$sig ends the script by that signal (rc $rc)" '[ "$rc" -eq $((128 + $(kill -l "$sig"))) ]'
  kill "$runner" 2>/dev/null
  stray=
done
set +m

[ "$fail" -eq 0 ] && echo "run.sh: 3 cases passed"
exit "$fail"
