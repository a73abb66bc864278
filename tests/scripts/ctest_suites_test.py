#!/usr/bin/env python3
"""scripts/ctest_suites.py on a stand-in test program, the CTest file it
writes read by CTest itself (what each selection would run, not run):

  - `ctest -R '^<suite>$'` runs every test of the suite, for a suite of plain
    tests, of tests that start threads, and of both;
  - `ctest -L threads` runs every test that starts threads;
  - a whole CTest run runs each test once;
  - a suite whose tests are all disabled is registered disabled.

    ctest_suites_test.py <source folder> <ctest program>
"""
import fnmatch
import json
import os
import subprocess
import sys
import tempfile

# The stand-in's tests, and the thread filter's patterns.
TESTS = [("Plain", "One"), ("Plain", "Two"),
         ("Threaded", "Starts"), ("Threaded", "StartsToo"),
         ("Mixed", "Plain"), ("Mixed", "Threads"), ("Mixed", "ThreadsToo"),
         ("Gone", "DISABLED_Old")]
THREAD_FILTER = "Threaded.*:Mixed.Threads*"
THREAD_TESTS = {("Threaded", "Starts"), ("Threaded", "StartsToo"), ("Mixed", "Threads"), ("Mixed", "ThreadsToo")}

# GoogleTest's filter: positive patterns, then after '-' negative ones.
MATCHES = '''
def matches(full, flt):
    pos, _, neg = flt.partition("-")
    hit = lambda pats: any(fnmatch.fnmatchcase(full, p) for p in pats.split(":") if p)
    return hit(pos or "*") and not hit(neg)
'''
exec(MATCHES)

PROGRAM = '''#!/usr/bin/env python3
import fnmatch, sys
TESTS = %r
%s
flt = next(a.split("=", 1)[1] for a in sys.argv if a.startswith("--gtest_filter="))
suite = None
for s, n in TESTS:
    if matches(s + "." + n, flt):
        if s != suite:
            print(s + ".")
            suite = s
        print("  " + n)
''' % (TESTS, MATCHES)


def selected(ctest, folder, *args):
    """The tests a CTest selection would run: {ctest name: (tests the
    command's filter runs, labels, disabled)}."""
    out = subprocess.run([ctest, "--test-dir", folder, "--show-only=json-v1", *args],
                         check=True, capture_output=True, text=True).stdout
    result = {}
    for t in json.loads(out)["tests"]:
        flt = next(a.split("=", 1)[1] for a in t["command"] if a.startswith("--gtest_filter="))
        props = {p["name"]: p["value"] for p in t.get("properties", [])}
        runs = {(s, n) for s, n in TESTS if matches(f"{s}.{n}", flt) and not n.startswith("DISABLED_")}
        result[t["name"]] = (runs, set(props.get("LABELS", [])), bool(props.get("DISABLED", False)))
    return result


def main():
    src, ctest = sys.argv[1:3]
    failed = []

    def check(what, ok):
        if not ok:
            failed.append(what)
            print("FAILED:", what)

    with tempfile.TemporaryDirectory() as work:
        program = os.path.join(work, "tests")
        with open(program, "w") as f:
            f.write(PROGRAM)
        os.chmod(program, 0o755)
        with open(os.path.join(work, "threads.filter"), "w") as f:
            f.write(THREAD_FILTER + "\n")
        output = os.path.join(work, "suites.cmake")
        subprocess.run([sys.executable, os.path.join(src, "scripts", "ctest_suites.py"), program,
                        os.path.join(work, "threads.filter"), output, "300"], check=True)
        with open(os.path.join(work, "CTestTestfile.cmake"), "w") as f:
            f.write(f'include("{output}")\n')

        for suite in ("Plain", "Threaded", "Mixed"):
            want = {t for t in TESTS if t[0] == suite}
            got = selected(ctest, work, "-R", f"^{suite}$")
            runs = set().union(*(r for r, _, _ in got.values())) if got else set()
            check(f"-R '^{suite}$' runs {sorted(want)}, not {sorted(runs)}", runs == want)

        labelled = selected(ctest, work, "-L", "threads")
        runs = set().union(*(r for r, _, _ in labelled.values())) if labelled else set()
        check(f"-L threads runs every test that starts threads, not only {sorted(runs)}", THREAD_TESTS <= runs)
        check("-L threads leaves out the plain suite", not any(t[0] == "Plain" for t in runs))

        every = selected(ctest, work)
        counts = {}
        for name, (r, _, disabled) in every.items():
            if not disabled:
                for t in r:
                    counts[t] = counts.get(t, 0) + 1
        live = [t for t in TESTS if not t[1].startswith("DISABLED_")]
        check(f"a whole run runs each test once: {counts}", all(counts.get(t) == 1 for t in live))
        check("the disabled suite is registered disabled", every.get("Gone", (0, 0, False))[2])

        # The counts scripts/test.sh adds up: 7 enabled tests, in the 3
        # suites that hold any (one CTest test each).
        with open(output) as f:
            text = f.read()
        check("QUB_SUITE_TESTS counts the 7 enabled tests", "set(QUB_SUITE_TESTS 7)" in text)
        check("QUB_SUITE_ENTRIES counts the 3 suites that run", "set(QUB_SUITE_ENTRIES 3)" in text)

    if not failed:
        print("ctest_suites: 8 cases passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
