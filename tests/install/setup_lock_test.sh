#!/usr/bin/env bash
# scripts/setup.sh while another install holds the package manager's lock:
# it says it waits, asks again and succeeds once the lock is free; it gives
# up with the lock's failure after its bounded wait; another failure of the
# package manager fails at once. The package tools are stand-ins on PATH
# (every package missing; apt-get fails as told), the waits take no time.
#   setup_lock_test.sh <source folder>
set -uo pipefail
src=${1:?usage: setup_lock_test.sh <source folder>}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
cat >"$work/bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
exit 1
STUB
cat >"$work/bin/sudo" <<'STUB'
#!/usr/bin/env bash
exec "$@"
STUB
# apt-get: fails with the lock message while calls remain in $work/locked
# (or with another message when $work/broken exists), logs each call.
cat >"$work/bin/apt-get" <<STUB
#!/usr/bin/env bash
echo "\$*" >>"$work/calls"
if [ -e "$work/broken" ]; then echo "E: Unable to locate package nosuch" >&2; exit 100; fi
n=\$(cat "$work/locked" 2>/dev/null || echo 0)
if [ "\$n" -gt 0 ]; then
  echo \$((n - 1)) >"$work/locked"
  echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)" >&2
  exit 100
fi
exit 0
STUB
chmod +x "$work/bin/"*
# shellcheck source=../support/check.sh
. "$src/tests/support/check.sh"
run() {
  rm -f "$work/calls"
  out=$(PATH="$work/bin:$PATH" SETUP_LOCK_POLL=0 SETUP_LOCK_WAIT="$1" bash "$src/scripts/setup.sh" main 2>&1)
  rc=$?
  calls=$(wc -l <"$work/calls" 2>/dev/null || echo 0)
}

# The lock is held for two tries of the update: it waits, then installs
# only the main job's packages.
echo 2 >"$work/locked"
run 600
check "waits and succeeds (rc $rc): $out" '[ "$rc" -eq 0 ]'
check "says once that it waits: $out" '[ "$(grep -c "waiting for it" <<<"$out")" -eq 1 ]'
check "four calls (two refused updates, update, install), not $calls" '[ "$calls" -eq 4 ]'
check "installs the main job's packages only: $(tail -n 1 "$work/calls")" \
  'tail -n 1 "$work/calls" | grep -qx "install -y -qq cmake ninja-build g++ libssl-dev"'

# The lock stays held: after its bounded wait (3 tries more) it fails with
# the package manager's status and says why.
echo 100 >"$work/locked"
run 3
check "gives up with status 100 (rc $rc)" '[ "$rc" -eq 100 ]'
check "says it gave up: $out" 'grep -q "still busy" <<<"$out"'
check "four tries, not $calls" '[ "$calls" -eq 4 ]'

# Another failure is not waited for.
rm -f "$work/locked"
touch "$work/broken"
run 600
check "fails at once (rc $rc)" '[ "$rc" -eq 100 ] && [ "$calls" -eq 1 ]'
check "no waiting message: $out" '! grep -q "waiting" <<<"$out"'

[ "$fail" -eq 0 ] && echo "setup lock: 3 cases passed"
exit "$fail"
