#!/usr/bin/env bash
# Runs the README's example commands as they are written, from the top of a
# tree whose build/ holds only the build's installation root:
#  - the sourcequb example (the ring made, the acquisition, the check);
#  - the card test program booting a simulated card;
#  - the CTest selections the README names (`ctest ...`, its `Suite` a suite
#    of every build), listed only (-N) from the top of a tree whose build/
#    is the build: each must select a test.
#   bash readme_commands.sh <source dir> <build dir>
set -euo pipefail
src=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/build"
ln -s "$build/root" "$work/build/root"

# block <first line's pattern>: the README's indented lines from the one
# that matches to the end of its block, without their indent.
block() {
  awk -v pat="$1" 'index($0, pat) == 5 && /^    / {on = 1}
    on && /^    / {sub(/^    /, ""); print; next}
    on {exit}' "$src/README.md"
}

run() {
  local what=$1 commands=$2
  if [ -z "$commands" ]; then
    echo "readme_commands: the README has no $what"
    exit 1
  fi
  echo "== $what:"
  echo "$commands"
  (cd "$work" && env -u QORSIM -u QORROOT -u QORSIMSTATE bash -euo pipefail -c "$commands")
}

out=$(run "sourcequb example" "$(block "mkdir -p build/try")") || { echo "$out"; exit 1; }
echo "$out"
grep -q "every sample matches the test ramp" <<<"$out" || { echo "readme_commands: the example's data were not checked whole"; exit 1; }
out=$(run "test program example" "$(block "QORSIM=0:QUB5 QORROOT=build/root build/root/bin/test")") || { echo "$out"; exit 1; }
echo "$out"
grep -q "Finished test status=0x1" <<<"$out" || { echo "readme_commands: the card did not boot"; exit 1; }
ctests=$(grep -o '`ctest [^`]*`' "$src/README.md" | tr -d '`' | sed "s/Suite/Rampcheck/g") || true
if [ -z "$ctests" ]; then
  echo "readme_commands: the README names no ctest selection"
  exit 1
fi
top=$(mktemp -d)
trap 'rm -rf "$work" "$top"' EXIT
ln -s "$build" "$top/build"
while IFS= read -r command; do
  out=$(cd "$top" && bash -euo pipefail -c "$command -N") || { echo "$out"; echo "readme_commands: $command failed"; exit 1; }
  if ! grep -Eq '^Total Tests: [1-9]' <<<"$out"; then
    echo "$out"
    echo "readme_commands: $command selects no test from the tree's top"
    exit 1
  fi
  echo "== $command: $(grep '^Total Tests' <<<"$out")"
done <<<"$ctests"
echo "readme_commands: every example ran as written"
