#!/usr/bin/env python3
"""Compiles every source file of the test suite on its own, syntax only, with
the suite's own flags but without its precompiled header: a file that
compiles only inside its batch of the unity build (tests/unity_groups.txt),
or only because the precompiled header brings in what it uses, fails here
with the compiler's message.

usage: check_tests_alone.py <build dir> [jobs]

The build dir is any configured gcc or clang build of the suite, unity or
not; its compile_commands.json gives the flags.

Most test files begin with "#include <gtest/gtest.h>", whose parse is most of
their cost: those compile with a precompiled header of that one line, made
once per set of flags. For such a file the header stands exactly where its
text would, so a file that lacks an include still fails; every other file
compiles with no precompiled header at all.
"""
import json
import os
import shlex
import re
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

build = os.path.abspath(sys.argv[1])
jobs = int(sys.argv[2]) if len(sys.argv) > 2 else os.cpu_count()
root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
tests = os.path.join(root, "tests")

entries = [e for e in json.load(open(os.path.join(build, "compile_commands.json")))
           if "qub_tests.dir" in e.get("command", "")]
if not entries:
    sys.exit("check_tests_alone: no compile command of the suite in " + build)


def alone_flags(entry):
    """The entry's command without its output, dependency file, precompiled
    header and source: the flags to compile another file as it would be."""
    directory = entry["directory"]
    args = shlex.split(entry["command"])
    if args[0].endswith("ccache"):
        args = args[1:]
    source = os.path.realpath(os.path.join(directory, entry["file"]))
    flags = []
    i = 0
    while i < len(args):
        a = args[i]
        if a in ("-o", "-MF", "-MT", "-c", "-include"):
            i += 2
        elif a == "-Xclang" and args[i + 1:i + 2] in (["-include-pch"], ["-include"]):
            i += 4  # clang's precompiled header: -Xclang <option> -Xclang <file>
        else:
            if a not in ("-MD", "-Winvalid-pch") and os.path.realpath(os.path.join(directory, a)) != source:
                flags.append(a)
            i += 1
    return directory, flags


# A file with a command of its own (every file of a plain build; in a unity
# build the files that have flags of their own, which CMake leaves out of the
# batches) compiles with it; a file of a batch with its batch's flags, taken
# from the batch's own entry (the file CMake writes, which includes the
# batch's test files), never from the precompiled header's entry.
commands = {}
batches = []
for e in entries:
    f = os.path.realpath(os.path.join(e["directory"], e["file"]))
    if f.startswith(tests + "/"):
        commands[f] = alone_flags(e)
    elif os.path.basename(os.path.dirname(f)) == "Unity":
        batches.append((f, alone_flags(e)))
for unity, flags in batches:
    for line in open(unity):
        if line.startswith("#include \""):
            f = os.path.realpath(line.split("\"")[1])
            if f.startswith(tests + "/") and f not in commands:
                commands[f] = flags
for line in open(os.path.join(tests, "unity_groups.txt")):
    if not line.startswith("#"):
        for name in line.split():
            f = os.path.realpath(os.path.join(tests, name))
            if os.path.exists(f) and f not in commands:
                sys.exit("check_tests_alone: no command to compile " + name + " with")
sources = sorted(commands)


def gtest_first(f):
    """True when the file's first preprocessor line includes GoogleTest."""
    for line in open(f):
        if line.lstrip().startswith("#"):
            return re.fullmatch(r"#\s*include\s*<gtest/gtest\.h>\s*", line.strip()) is not None
    return False


def clang(flags):
    return "clang" in os.path.basename(flags[0])


def make_header(n, key):
    """The precompiled "#include <gtest/gtest.h>" for one set of flags, or
    None when the compiler cannot make one (its files then compile without)."""
    directory, flags = key
    source = os.path.join(scratch.name, f"gtest{n}.h")
    with open(source, "w") as out:
        out.write("#include <gtest/gtest.h>\n")
    made = source + (".pch" if clang(flags) else ".gch")
    r = subprocess.run(list(flags) + ["-x", "c++-header", source, "-o", made], cwd=directory,
                       capture_output=True, text=True)
    return (source, made) if r.returncode == 0 else None


def compile_alone(f):
    directory, flags = commands[f]
    pch = []
    header = headers.get((directory, tuple(flags))) if gtest_first(f) else None
    if header:
        source, made = header
        # gcc takes a header's .gch beside it through -include; clang is
        # given the file itself.
        pch = ["-include-pch", made] if clang(flags) else ["-include", source]
    r = subprocess.run(flags + pch + ["-fsyntax-only", f], cwd=directory, capture_output=True, text=True)
    return f, r.returncode, r.stderr


scratch = tempfile.TemporaryDirectory(prefix="qub-alone-")

failed = 0
with ThreadPoolExecutor(jobs) as pool:
    keys = sorted({(commands[f][0], tuple(commands[f][1])) for f in sources if gtest_first(f)})
    headers = dict(zip(keys, pool.map(make_header, range(len(keys)), keys)))
    for f, rc, err in pool.map(compile_alone, sources):
        if rc != 0:
            failed += 1
            print(f"{os.path.relpath(f, root)} does not compile on its own:\n{err}", end="")
print(f"test files alone: {len(sources) - failed} compile, {failed} do not")
sys.exit(1 if failed else 0)
