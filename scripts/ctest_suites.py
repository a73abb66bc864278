#!/usr/bin/env python3
"""Writes the CTest file that runs the test program one GoogleTest suite a
process:

    ctest_suites.py <test program> <threads.filter> <output .cmake> <timeout>

Each suite is one CTest test named after it, which runs all of the suite's
tests in one process of their own, so that `ctest -R '^Suite$'` runs the
whole suite. A suite some of whose tests start threads or processes (the
patterns of threads.filter) carries the label "threads": `ctest -L threads`
runs every such test (and the other tests of a suite that holds both). A
suite whose tests are all disabled is registered disabled.

The file also sets QUB_SUITE_TESTS, the number of enabled tests the suites
hold, and QUB_SUITE_ENTRIES, the number of enabled CTest tests that run them:
scripts/test.sh counts each test of a suite that passed, not the suite.
"""
import subprocess
import sys


def listed(program, gtest_filter):
    """The tests the program lists under the filter, as (suite, name) pairs."""
    out = subprocess.run([program, "--gtest_list_tests", f"--gtest_filter={gtest_filter}"],
                         check=True, capture_output=True, text=True).stdout
    tests, suite = [], None
    for line in out.splitlines():
        text = line.split("#", 1)[0].rstrip()
        if not text:
            continue
        if not line.startswith(" "):
            suite = text.rstrip(".")
        elif suite is not None:
            tests.append((suite, text.strip()))
    return tests


def enabled(suite, name):
    return not suite.startswith("DISABLED_") and "/DISABLED_" not in suite and not name.startswith("DISABLED_")


def quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("$", "\\$").replace(";", "\\;") + '"'


def main():
    program, filter_file, output, timeout = sys.argv[1:5]
    with open(filter_file) as f:
        thread_filter = f.read().strip()
    every = listed(program, "*")
    threads = set(listed(program, thread_filter)) if thread_filter else set()
    suites = {}
    for suite, name in every:
        suites.setdefault(suite, []).append(name)
    lines = []
    count = entries = 0
    for suite, names in suites.items():
        live = sum(1 for n in names if enabled(suite, n))
        count += live
        entries += live > 0
        lines.append(f"add_test({quoted(suite)} {quoted(program)} {quoted('--gtest_filter=' + suite + '.*')})")
        props = f"TIMEOUT {timeout}"
        if any((suite, n) in threads for n in names):
            props += " LABELS threads"
        if live == 0:
            props += " DISABLED TRUE"
        lines.append(f"set_tests_properties({quoted(suite)} PROPERTIES {props})")
    lines.append(f"set(QUB_SUITE_TESTS {count})")
    lines.append(f"set(QUB_SUITE_ENTRIES {entries})")
    with open(output, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
