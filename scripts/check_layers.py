#!/usr/bin/env python3
"""Checks that no layer of the library calls into a layer it may not use.

The include folders of the layer targets already stop an upward #include;
this catches the calls that would pass through the public header instead:
every symbol a layer's objects leave undefined must be defined by the layer
itself, by a layer it uses (directly or through the layers it uses), or
outside the library. Reads the layer table the build writes (layers.txt):
one line per layer, "<name> <objects folder> <layers it uses>". Given the
library's source folder too, every folder of it with sources must be a layer
of the table whose objects were built, so that no layer goes unchecked.
Usage: check_layers.py <build folder> [<library source folder>]
"""
import glob
import os
import re
import subprocess
import sys

# One line of "nm -A": "<object>:<address> <type> <symbol>"; undefined symbols
# have no address.
NM_LINE = re.compile(r"^(?P<obj>[^:]*\.o):[0-9a-fA-F]*\s+(?P<type>\S)\s+(?P<sym>.*)$")
DEFINED = "TDBR"
UNDEFINED = "Uwv"


def main():
    build = sys.argv[1]
    table = {}
    folders = {}
    with open(os.path.join(build, "layers.txt")) as f:
        for line in f:
            words = line.split()
            if words:
                folders[words[0]] = words[1]
                table[words[0]] = set(words[2:])

    def closure(layer, seen=None):
        seen = set() if seen is None else seen
        for used in table.get(layer, ()):
            if used not in seen:
                seen.add(used)
                closure(used, seen)
        return seen

    layer_of = {}
    for name, folder in folders.items():
        for o in glob.glob(os.path.join(folder, "**", "*.o"), recursive=True):
            layer_of[o] = name
    if not layer_of:
        print("no layer objects found under", build)
        return 1
    unchecked = 0
    if len(sys.argv) > 2:
        lib = sys.argv[2]
        built = set(layer_of.values())
        for name in sorted(os.listdir(lib)):
            sources = glob.glob(os.path.join(lib, name, "**", "*.cpp"), recursive=True)
            if sources and name not in built:
                print(f"{name}: sources in lib/{name} but no objects of that layer in the table")
                unchecked += 1

    # One nm over every object: the global symbols each defines and those it
    # leaves undefined.
    out = subprocess.run(["nm", "-A", "-C", "-g"] + sorted(layer_of), capture_output=True, text=True,
                         check=True).stdout
    owner = {}
    needs = []
    for line in out.splitlines():
        m = NM_LINE.match(line)
        if not m or m["obj"] not in layer_of:
            continue
        if m["type"] in DEFINED:
            owner.setdefault(m["sym"], layer_of[m["obj"]])
        elif m["type"] in UNDEFINED:
            needs.append((m["obj"], m["sym"]))

    allowed = {name: closure(name) | {name} for name in folders}
    bad = 0
    for o, sym in needs:
        name = layer_of[o]
        where = owner.get(sym)
        if where and where not in allowed[name]:
            print(f"{name}: {os.path.basename(o)} calls {sym} of layer {where}")
            bad += 1
    print(f"layer calls: {bad} against the layer table, {len(set(layer_of.values()))} layers checked")
    return 1 if bad or unchecked else 0


if __name__ == "__main__":
    sys.exit(main())
