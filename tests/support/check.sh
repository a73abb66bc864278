# Shared by the shell tests: `check <what> <condition>` evaluates the
# condition and, when it is false, prints "FAILED: <what>" and marks the
# run failed (fail=1; a test script exits with $fail at its end).
fail=0
check() {
  if ! eval "$2"; then
    echo "FAILED: $1"
    fail=1
  fi
}
