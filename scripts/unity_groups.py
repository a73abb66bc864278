#!/usr/bin/env python3
"""Finds the batches of test files that compile together as one translation
unit (the unity build of the test suite, QUB_UNITY_TESTS) and writes them to
tests/unity_groups.txt, a batch a line.

usage: unity_groups.py <build dir of a plain (non-unity) gcc build> [batch size [merged size]]

Files of one folder are taken in order, a batch at most `batch size` long; a
batch whose files clash (two files' file-local names alike) is split in two
until each part compiles. Then neighbouring batches (and files left alone)
are merged, in folder order, while the merged batch still compiles and holds
at most `merged size` files (default 24): a batch of twice the files took
two-thirds of the two batches' time, the shared headers' templates being
instantiated once. A file that clashes with every neighbour stays alone. A test file added later compiles alone until this is run again; one
changed so that it clashes with its batch fails the unity build with the
clash named: rename the clashing name, or run this again.
"""
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

build = os.path.abspath(sys.argv[1])
size = int(sys.argv[2]) if len(sys.argv) > 2 else 8
merged_size = int(sys.argv[3]) if len(sys.argv) > 3 else 24
root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
tests = os.path.join(root, "tests")

commands = {}
for e in json.load(open(os.path.join(build, "compile_commands.json"))):
    f = os.path.realpath(e["file"])
    if "qub_tests.dir" in e["command"]:
        commands[f] = (e["directory"], e["command"])
sources = sorted(f for f in commands if f.startswith(tests + "/") and f.endswith(".cpp"))
if not sources:
    sys.exit("no test sources in " + build)


def compiles(files):
    directory, command = commands[files[0]]
    args = shlex.split(command)
    if args[0].endswith("ccache"):
        args = args[1:]
    out = []
    skip = False
    for a in args:
        if skip:
            skip = False
            continue
        if a in ("-o", "-MF", "-MT", "-c"):
            skip = True
            continue
        if a == "-MD" or os.path.realpath(os.path.join(directory, a)) == files[0]:
            continue
        out.append(a)
    with tempfile.NamedTemporaryFile("w", suffix=".cxx", delete=False) as t:
        for f in files:
            t.write('#include "%s"\n' % f)
    try:
        r = subprocess.run(out + ["-Wno-subobject-linkage", "-fsyntax-only", "-x", "c++", t.name],
                           cwd=directory, capture_output=True)
        return r.returncode == 0
    finally:
        os.unlink(t.name)


def split(files):
    if len(files) == 1 or compiles(files):
        return [files]
    half = len(files) // 2
    return split(files[:half]) + split(files[half:])


chunks = []
by_dir = {}
for f in sources:
    by_dir.setdefault(os.path.dirname(f), []).append(f)
for d in sorted(by_dir):
    fs = by_dir[d]
    chunks += [fs[i:i + size] for i in range(0, len(fs), size)]
with ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0))) as ex:
    results = list(ex.map(split, chunks))
parts = [g for r in results for g in r]


def merge(run):
    """Merges a run of neighbouring batches greedily: each joins the batch
    being grown while the two compile together within the size."""
    out, current = [], []
    for g in run:
        if current and len(current) + len(g) <= merged_size and compiles(current + g):
            current = current + g
        else:
            if current:
                out.append(current)
            current = g
    if current:
        out.append(current)
    return out


# Runs of neighbouring batches, one a worker, each of about the same number
# of files.
workers = len(os.sched_getaffinity(0))
per_run = max(merged_size, -(-len(sources) // workers))
runs, run = [], []
for g in parts:
    if run and sum(map(len, run)) + len(g) > per_run:
        runs.append(run)
        run = []
    run.append(g)
if run:
    runs.append(run)
with ThreadPoolExecutor(max_workers=workers) as ex:
    merged = list(ex.map(merge, runs))
groups = [g for r in merged for g in r if len(g) > 1]
with open(os.path.join(tests, "unity_groups.txt"), "w") as out:
    out.write("# Batches of test files compiled as one translation unit each in the\n"
              "# unity build (QUB_UNITY_TESTS); written by scripts/unity_groups.py.\n")
    for g in groups:
        out.write(" ".join(os.path.relpath(f, tests) for f in g) + "\n")
alone = len(sources) - sum(len(g) for g in groups)
print("%d files: %d batches, %d alone" % (len(sources), len(groups), alone))
