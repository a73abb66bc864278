#!/usr/bin/env bash
# Runs the fuzz targets of a build tree configured with QUB_FUZZ=ON (clang):
# each target first replays its seed corpus (tests/fuzz/corpus/<target>/),
# then fuzzes for a fixed time. A crash, a leak, an undefined operation or an
# input that hangs fails the run; the input is kept in <build>/fuzz-work/.
#
#   scripts/fuzz.sh <build dir> [seconds per target, default 20] [targets at once, default nproc]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: scripts/fuzz.sh <build dir> [seconds] [jobs]}
export QUB_FUZZ_SECONDS=${2:-20}
jobs=${3:-$(nproc)}
list=$build/tests/fuzz/fuzzers.txt
[ -f "$list" ] || { echo "fuzz: $build has no fuzz targets (configure with QUB_FUZZ=ON)"; exit 1; }
export QUB_FUZZ_BUILD=$build QUB_FUZZ_WORK=$build/fuzz-work
rm -rf "$QUB_FUZZ_WORK"
mkdir -p "$QUB_FUZZ_WORK"

fuzz_one() {
  local name=$1
  local bin=$QUB_FUZZ_BUILD/tests/fuzz/$name seeds=tests/fuzz/corpus/$name
  local log=$QUB_FUZZ_WORK/$name.log corpus=$QUB_FUZZ_WORK/$name
  mkdir -p "$corpus"
  if ! "$bin" -timeout=10 -artifact_prefix="$QUB_FUZZ_WORK/$name-" "$seeds"/* >"$log" 2>&1; then
    echo "fuzz $name: FAILED replaying its seed corpus (log $log)"
    tail -n 40 "$log"
    return 1
  fi
  if ! "$bin" -max_total_time="$QUB_FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$QUB_FUZZ_WORK/$name-" "$corpus" "$seeds" >>"$log" 2>&1; then
    echo "fuzz $name: FAILED (log $log)"
    tail -n 40 "$log"
    return 1
  fi
  touch "$QUB_FUZZ_WORK/$name.passed"
  # libFuzzer's last line: "Done <runs> runs in <seconds> second(s)".
  local runs secs rate
  runs=$(sed -n 's/^Done \([0-9]*\) runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n 1)
  secs=$(sed -n 's/^Done \([0-9]*\) runs in \([0-9]*\) second.*/\2/p' "$log" | tail -n 1)
  ((${secs:-0} > 0)) || secs=$QUB_FUZZ_SECONDS
  rate=$((${runs:-0} / secs))
  echo "fuzz $name: $(ls "$seeds" | wc -l) seeds replayed, ${runs:-0} runs in $secs s: $rate inputs/s$( ((rate >= 200)) || echo " (below 200 inputs/s)")"
}
export -f fuzz_one

total=$(grep -c . "$list")
xargs -a "$list" -n 1 -P "$jobs" bash -c 'fuzz_one "$0"' || true
passed=$(find "$QUB_FUZZ_WORK" -maxdepth 1 -name '*.passed' | wc -l)
echo "fuzz: $passed passed, $((total - passed)) failed"
[ "$passed" -eq "$total" ]
