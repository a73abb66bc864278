#!/usr/bin/env bash
# Installs what a job needs from Debian's packages, only what is missing:
#
#   bash scripts/setup.sh [main|test]
#
# main: what the main job (scripts/run.sh) builds with: CMake, Ninja, g++ and
# OpenSSL's development files (the library's digests).
# test (the default): the whole test tool chain as well (clang, its
# run-times and linker, GoogleTest, Google Benchmark, pkg-config, zlib, Python,
# tshark, which reads the simulated network modules' packet captures,
# gfortran, which builds a test program calling the host-callable wrappers,
# and Universal Ctags, which finds the library's functions for the length check).
# When another install holds the package manager's lock, it waits for it
# (SETUP_LOCK_WAIT seconds at most, default 600, asking again every
# SETUP_LOCK_POLL seconds, default 5) and says so, instead of failing.
set -euo pipefail
profile="${1:-test}"
main_pkgs=(cmake ninja-build g++ libssl-dev)
test_pkgs=(clang libclang-rt-dev lld pkgconf libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev python3 python3-scipy tshark gfortran universal-ctags)
case "$profile" in
  main) pkgs=("${main_pkgs[@]}") ;;
  test) pkgs=("${main_pkgs[@]}" "${test_pkgs[@]}") ;;
  *) echo "usage: bash scripts/setup.sh [main|test]"; exit 2 ;;
esac
need=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
for pkg in "${pkgs[@]}"; do
  have "$pkg" || need+=("$pkg")
done
((${#need[@]})) || exit 0

wait_max="${SETUP_LOCK_WAIT:-600}"
poll="${SETUP_LOCK_POLL:-5}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
# apt <args>: runs apt-get; while another install holds the lock ("Could
# not get lock", exit 100) it waits and asks again, up to wait_max seconds.
apt() {
  local waited=0 said=0 rc out
  while :; do
    set +e
    out=$(DEBIAN_FRONTEND=noninteractive $SUDO apt-get "$@" 2>&1)
    rc=$?
    set -e
    if [ "$rc" -eq 0 ]; then
      [ -n "$out" ] && printf '%s\n' "$out"
      return 0
    fi
    if ! grep -qiE "could not get lock|unable to acquire the dpkg frontend lock|unable to lock" <<<"$out"; then
      printf '%s\n' "$out" >&2
      return "$rc"
    fi
    if [ "$waited" -ge "$wait_max" ]; then
      printf '%s\n' "$out" >&2
      echo "setup: the package manager is still busy after ${waited} s; try again when the other install ends" >&2
      return "$rc"
    fi
    if [ "$said" -eq 0 ]; then
      echo "setup: another package install holds the package manager's lock; waiting for it (at most ${wait_max} s)"
      said=1
    fi
    sleep "$poll"
    waited=$((waited + (poll > 0 ? poll : 1)))
  done
}
echo "setup: installing ${need[*]}"
apt update -qq
apt install -y -qq "${need[@]}"
