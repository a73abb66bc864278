#!/usr/bin/env python3
"""Checks that no layer of the library calls into a layer it may not use.

The include folders of the layer targets already stop an upward #include;
this catches the calls that would pass through the public header instead:
every symbol a layer's objects leave undefined must be defined by the layer
itself, by a layer it uses (directly or through the layers it uses), or
outside the library. Reads the layer table the build writes (layers.txt).
Usage: check_layers.py <build folder>
"""
import glob
import os
import subprocess
import sys


def nm(args):
    return subprocess.run(["nm", "-C"] + args, capture_output=True, text=True, check=True).stdout


def main():
    build = sys.argv[1]
    table = {}
    folders = {}
    with open(os.path.join(build, "layers.txt")) as f:
        for line in f:
            words = line.split()
            if not words:
                continue
            name = words[0].rstrip("+")
            table.setdefault(name, set()).update(words[2:])
            folders.setdefault(name, words[1])

    def closure(layer, seen=None):
        seen = set() if seen is None else seen
        for used in table.get(layer, ()):
            if used not in seen:
                seen.add(used)
                closure(used, seen)
        return seen

    objects = {name: glob.glob(os.path.join(folder, "**", "*.o"), recursive=True) for name, folder in folders.items()}
    owner = {}
    for name, objs in objects.items():
        for o in objs:
            for line in nm(["--defined-only", "-g", o]).splitlines():
                parts = line.split(" ", 2)
                if len(parts) == 3 and parts[1] in "TDBR":
                    owner.setdefault(parts[2], name)
    bad = 0
    for name, objs in objects.items():
        allowed = closure(name) | {name}
        for o in objs:
            for line in nm(["-u", o]).splitlines():
                sym = line.strip()[2:].strip() if line.strip().startswith("U ") else line.strip()
                where = owner.get(sym)
                if where and where not in allowed:
                    print(f"{name}: {os.path.basename(o)} calls {sym} of layer {where}")
                    bad += 1
    if not any(objects.values()):
        print("no layer objects found under", build)
        return 1
    print(f"layer calls: {bad} against the layer table")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
