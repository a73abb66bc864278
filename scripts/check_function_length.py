#!/usr/bin/env python3
"""Fails on a function of the library longer than the limit (150 lines).

Universal Ctags finds every function definition under the given folder with
its first and last line; a function whose body, from the line of its name to
its closing brace, spans more lines than the limit is listed with its file,
line and length. A long function is better read as named steps over one
context (see qub_mport in lib/iom/mport.cpp).

The allowance file (optional) names functions that may still be long for a
while, one name a line as Ctags gives it (no scope), `#` starting a comment.
A listed function that is no longer long is said, so that its line can go.

Usage: check_function_length.py <folder> [allowance file] [--limit N]
Exit status: 0 when no function past the limit is outside the allowance,
1 when one is, 2 when Universal Ctags cannot be found or fails.
"""
import os
import shutil
import subprocess
import sys

LIMIT = 150


def find_ctags():
    """The Universal Ctags program: ctags-universal, else a ctags that is it."""
    for name in ("ctags-universal", "universal-ctags", "ctags"):
        path = shutil.which(name)
        if path is None:
            continue
        try:
            out = subprocess.run([path, "--version"], capture_output=True, text=True, check=False).stdout
        except OSError:
            continue
        if "Universal Ctags" in out:
            return path
    return None


def functions(ctags, folder):
    """(length, file, line, name) of every function definition under folder."""
    cmd = [ctags, "-R", "--languages=C,C++", "--kinds-C=f", "--kinds-C++=f", "--fields=+ne", "-x",
           "--_xformat=%{line} %{end} %F %N", folder]
    run = subprocess.run(cmd, capture_output=True, text=True, check=False)
    if run.returncode != 0:
        sys.stderr.write(run.stderr)
        raise RuntimeError(f"{ctags} failed (exit {run.returncode})")
    found = []
    for row in run.stdout.splitlines():
        words = row.split(" ", 3)
        if len(words) != 4 or not words[0].isdigit() or not words[1].isdigit():
            continue
        first, last = int(words[0]), int(words[1])
        found.append((last - first + 1, words[2], first, words[3]))
    return found


def read_allowance(path):
    names = set()
    if path is None:
        return names
    with open(path) as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                names.add(line)
    return names


def main(argv):
    args = []
    limit = LIMIT
    i = 1
    while i < len(argv):
        if argv[i] == "--limit" and i + 1 < len(argv):
            limit = int(argv[i + 1])
            i += 2
            continue
        args.append(argv[i])
        i += 1
    if not 1 <= len(args) <= 2:
        sys.stderr.write(__doc__)
        return 2
    folder = args[0]
    allowed = read_allowance(args[1] if len(args) == 2 else None)
    ctags = find_ctags()
    if ctags is None:
        print("check_function_length: Universal Ctags not found (Debian package universal-ctags)")
        return 2
    try:
        found = functions(ctags, folder)
    except RuntimeError as e:
        print(f"check_function_length: {e}")
        return 2
    if not found:
        print(f"check_function_length: no function found under {folder}")
        return 2
    long_ones = sorted((f for f in found if f[0] > limit), key=lambda f: (-f[0], f[1], f[2]))
    bad = [f for f in long_ones if f[3] not in allowed]
    waived = [f for f in long_ones if f[3] in allowed]
    for length, path, line, name in waived:
        print(f"allowed for now: {os.path.relpath(path)}:{line}: {name} is {length} lines")
    for name in sorted(allowed - {f[3] for f in long_ones}):
        print(f"note: {name} is in the allowance list but no longer longer than {limit} lines: remove its line")
    for length, path, line, name in bad:
        print(f"{os.path.relpath(path)}:{line}: {name} is {length} lines, more than {limit}")
    if bad:
        print(f"{len(bad)} function(s) longer than {limit} lines: split each into named steps")
        return 1
    print(f"{len(found)} functions, none longer than {limit} lines outside the allowance ({len(waived)} allowed)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
