#!/usr/bin/env python3
"""Checks the list of tests that start threads or processes (tests/threads.txt:
a test source a line, then the name patterns of its tests that do).

A test starts threads or processes when its body, or the code of its source
file before the first test (fixtures and helpers), names one of the calls
below, or a fixture or helper of the suite's headers that starts them. Every
such test must be named by a pattern of its source's line, and every pattern
must name a test of that source, so the ThreadSanitizer run (scripts/test.sh),
which builds only the listed sources, keeps covering them.
Usage: check_thread_tests.py <tests folder>
"""
import fnmatch
import glob
import os
import re
import sys

STARTS = re.compile(r"std::thread|std::jthread|std::async|pthread_create|\bfork\(|\bpopen\(|posix_spawn|\bexecv"
                    # helpers and fixtures of the suite's headers that start them
                    r"|ForeignHolder|python_run\.h|child_run\.h|qorfw_start|SourcequbFixture|SourcequbTalk")
TEST = re.compile(r"^(?:TEST|TEST_F|TEST_P|TYPED_TEST)\((\w+),\s*(\w+)\)", re.M)


def main():
    root = sys.argv[1]
    listed = {}
    with open(os.path.join(root, "threads.txt")) as f:
        for line in f:
            words = line.split()
            if words and not words[0].startswith("#"):
                listed[words[0]] = words[1:]
    names, starting = [], []
    for path in sorted(glob.glob(os.path.join(root, "**", "*.cpp"), recursive=True)):
        if "/fuzz/" in path:
            continue
        with open(path) as f:
            text = f.read()
        marks = list(TEST.finditer(text))
        bodies = [text[m.start():(marks[i + 1].start() if i + 1 < len(marks) else len(text))]
                  for i, m in enumerate(marks)]
        outside = text[:marks[0].start()] if marks else text
        whole_file = bool(STARTS.search(outside))
        for m, body in zip(marks, bodies):
            name = f"{m[1]}.{m[2]}"
            if m[2].startswith("DISABLED_"):
                continue
            source = os.path.relpath(path, root)
            names.append((source, name))
            if whole_file or STARTS.search(body):
                starting.append((source, name))

    def named(source, name):
        return any(fnmatch.fnmatchcase(name, p) for p in listed.get(source, ()))

    bad = 0
    for source, name in starting:
        if not named(source, name):
            print(f"{source}: {name} starts threads or processes but threads.txt does not name it on a line of {source}")
            bad += 1
    for source, patterns in listed.items():
        if not patterns:
            print(f"threads.txt: {source} names no tests")
            bad += 1
        for p in patterns:
            if not any(s == source and fnmatch.fnmatchcase(n, p) for s, n in names):
                print(f"threads.txt: {p} names no test of {source}")
                bad += 1
    count = sum(1 for s, n in names if named(s, n))
    print(f"thread tests: {count} listed in {len(listed)} sources, {len(starting)} found starting threads or processes, "
          f"{bad} problems")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
