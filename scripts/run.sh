#!/usr/bin/env bash
# Sets up, builds and runs the main job on a simulated card:
#
#   bash scripts/run.sh [MiB [/SWITCH[=VALUE]...]]
#
# The runner (qorrun) runs the sourcequb plug-in on a simulated QUB5 card
# with a kolvar processor module (QORSIM below, alias SIM0 of the alias
# table): it boots the card from the made-up firmware of the build tree's
# installation root (build/root), then acquires MiB MiB (default 64) from the
# card's test-ramp port into the data file build/run/out.tmp, with a progress
# line while it runs: the ring bytes sourcequb has moved and its pass, as it
# keeps them in the DMA input file's header (/RTFILE). Extra arguments,
# after MiB (switches need it), are handed to sourcequb as switches.
# rampcheck then reads the output file through its header, checks every
# sample against the ramp and prints the throughput. RING (MiB, default 16,
# at most 4096) sets the size of the host ring, the DMA input file. The
# simulated card keeps its loaded images from one run to the
# next in build/run/card.state (QORSIMSTATE), as a powered card does: the
# second run finds the module's FPGA image loaded and skips it (the boot's
# "already loaded" line).
set -euo pipefail
cd "$(dirname "$0")/.."
# A whole number of MiB from 1 to 4096 (leading zeros allowed) on standard
# output; status 1 for anything else.
mib_value() {
  case "$1" in
    '' | *[!0-9]*) return 1 ;;
  esac
  local v="${1#"${1%%[!0]*}"}"
  [ -n "$v" ] && [ "${#v}" -le 4 ] && [ "$v" -le 4096 ] || return 1
  echo "$v"
}
usage() {
  echo "usage: bash scripts/run.sh [MiB [/SWITCH[=VALUE]...]] (MiB a whole number, 1-4096, before any switch)"
  exit 2
}
mib=$(mib_value "${1:-64}") || usage
[ $# -gt 0 ] && shift
# The DMA input file: the host ring, RING MiB of 2-byte elements.
ring=$(mib_value "${RING:-16}") || {
  echo "run.sh: RING=${RING:-} is no ring size: RING must be a whole number of MiB, 1-4096"
  exit 2
}
bash scripts/setup.sh main

# A signal that ends the script (SIGINT, SIGTERM, SIGHUP) stops what it runs
# too, and then ends the script by the same signal: while it configures and
# builds, the build (the build's whole process group: CMake, the build tool
# and its compilers); while it runs, qorrun, as its own interrupt does (the
# output keeps what it holds, unchecked).
build_pid=
pid=
stop_run() {
  trap - "$1"
  if [ -n "$build_pid" ]; then
    kill -TERM -- "-$build_pid" 2>/dev/null || true
    wait "$build_pid" 2>/dev/null || true
    echo "run.sh: ended by SIG$1; the build stopped"
  elif [ -n "$pid" ]; then
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo
    cat "$work/qorrun.log" 2>/dev/null || true
    echo "run.sh: ended by SIG$1; qorrun stopped, the output not checked"
  else
    echo "run.sh: ended by SIG$1"
  fi
  kill -s "$1" $$
}
for sig in INT TERM HUP; do
  trap "stop_run $sig" "$sig"
done
# build_step <command...>: runs a step of the build in a process group of
# its own, which a signal that ends the script stops whole; its status. A
# command in the foreground would not see a SIGINT sent to the script alone
# (the shell waits for it, then goes on), and one the script leaves behind
# would build on.
build_step() {
  local rc=0
  set -m
  "$@" &
  build_pid=$!
  set +m
  wait "$build_pid" || rc=$?
  build_pid=
  return "$rc"
}
# The main job needs neither GoogleTest nor Google Benchmark: a build tree
# that has neither the tests nor the benchmarks configured yet builds
# without them, and so does a tree whose configuring never got through (no
# build file: the README's plain build on a host without GoogleTest leaves
# QUB_TESTS and QUB_BENCH on in its cache, and nothing else); a tree that
# was configured with either keeps its options.
options=()
configured=0
if [ -f build/build.ninja ] || [ -f build/Makefile ]; then configured=1; fi
if [ "$configured" -eq 0 ] || ! grep -qs '^QUB_\(TESTS\|BENCH\):BOOL=ON' build/CMakeCache.txt; then
  options=(-DQUB_TESTS=OFF -DQUB_BENCH=OFF)
fi
# A tree configured before (the README's plain build makes one with CMake's
# default generator, Make) is built with the generator it has: CMake refuses
# to configure it with another. A new tree is made with Ninja.
generator=()
[ -f build/CMakeCache.txt ] || generator=(-G Ninja)
if ! build_step cmake -S . -B build "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" >/dev/null; then
  echo "run.sh: the build tree build/ does not configure (CMake's message above)."
  if ((${#options[@]} == 0)); then
    echo "run.sh: the tree builds the tests or the benchmarks (QUB_TESTS, QUB_BENCH on), which need GoogleTest"
    echo "run.sh: and Google Benchmark: when either is missing, install them (bash scripts/setup.sh test) or turn"
    echo "run.sh: them off (cmake -S . -B build -DQUB_TESTS=OFF -DQUB_BENCH=OFF), then run run.sh again."
  fi
  exit 1
fi
build_step cmake --build build -j "$(nproc)" --target qorrun sourcequb rampcheck qubfw

# The installation root: the runner, the plug-ins, the alias table and the
# simulated cards' firmware, laid out by the build.
root="$PWD/build/root"
for f in bin/qorrun bin/rampcheck plugins/sourcequb.so cfg/qorhw.tbl dat/qorqub5.prm dat/qorkolvar_hh.prm; do
  [ -e "$root/$f" ] || { echo "run.sh: the installation root lacks $f"; exit 1; }
done
work="$PWD/build/run"
mkdir -p "$work"
rm -f "$work/in.tmp" "$work/out.tmp"
elements=$((mib * 524288))  # 2-byte elements
"$root/bin/rampcheck" ring "$work/in.tmp" "$ring"

export QORROOT="$root" QORSIM="${QORSIM:-0:QUB5+KOLVAR}" QORSIMSTATE="${QORSIMSTATE:-$work/card.state}"
start=$(date +%s%N)
"$root/bin/qorrun" sourcequb "$work/in.tmp" "$work/out.tmp" SIM0 1 0 0 /REPLAY=2 "/MAXOUT=$elements" /RTFILE \
  /VERBOSE=1 "$@" > "$work/qorrun.log" 2>&1 &
pid=$!
ring_bytes=$((ring * 1048576))
# The progress line: the ring bytes sourcequb has moved (ring_total, the
# double at byte 80 of the input file's header, which it keeps current). An
# input file that another program has cut or is making again has no such
# header for a while: the line then shows 0; one that was removed is said
# instead. The run goes on until qorrun ends (sourcequb says what became of
# its input).
progress() {
  local moved
  if [ ! -e "$work/in.tmp" ]; then
    printf '\rsourcequb: the input file %s was removed: the progress is no longer known' "$work/in.tmp"
    return
  fi
  moved=$({ od -An -t f8 -j 80 -N 8 "$work/in.tmp" 2>/dev/null || true; } | tr -d ' ')
  awk -v m="${moved:-0}" -v r="$ring_bytes" -v t="$mib" \
    'BEGIN { if (m !~ /^[0-9.e+]+$/) m = 0; pass = 0; if (m > 0) pass = int((m - 1) / r) + 1;
      printf "\rsourcequb: %d of %d MiB moved, ring pass %d", m / 1048576, t, pass }'
}
while kill -0 "$pid" 2>/dev/null; do
  progress
  sleep 0.2
done
status=0
wait "$pid" || status=$?
end=$(date +%s%N)
progress
echo
cat "$work/qorrun.log"
if [ "$status" -ne 0 ]; then
  echo "run.sh: sourcequb failed (exit status $status)"
  exit 1
fi
exec "$root/bin/rampcheck" check "$work/out.tmp" "$(awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }')"
