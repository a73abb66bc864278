#!/usr/bin/env python3
"""The installed tree exports the public names and nothing else.

Installs the build tree into a fresh prefix, then compares the global
defined names nm finds with what the headers declare, both ways (nothing
extra, nothing missing):
  - lib/libqorlib.a and lib/qorlib.o: the functions and objects of qub.h;
  - each plug-in (plugins/*.so): those, the binding layer's functions
    (wrappers.h, qubmap.h) and the framework's entry point;
  - every other installed shared object (the framework stand-in) carries
    none of the card library's own names: it does not embed the library;
  - every function with C linkage named qub_* that the library defines is
    public: the qub_* names are the library's interface.
The headers' functions are read by the C compiler (gcc's -aux-info lists
every function declaration with its file), the header's extern objects from
its text: a reading of their own, apart from the one the build makes its
export lists with.

  check_exports.py --cmake <cmake> --build <build tree> --work <scratch dir>
      --source <source tree> --gcc <gcc> --nm <nm> --unhidden <libqorlib_unhidden.a>
      --entry <plug-in entry point>
"""
import argparse
import pathlib
import re
import shutil
import subprocess
import sys


def run(*args):
    done = subprocess.run(args, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"check_exports: {' '.join(map(str, args))} failed ({done.returncode}):\n"
                 f"{done.stdout}\n{done.stderr}")
    return done.stdout


def header_names(gcc, header, includes, work):
    """The functions and extern objects the header declares."""
    unit = work / (header.stem + "_names.c")
    aux = work / (header.stem + "_names.aux")
    unit.write_text(f'#include "{header}"\n')
    run(gcc, "-fsyntax-only", *[f"-I{i}" for i in includes], "-aux-info", str(aux), str(unit))
    names = set()
    # "/* <file>:<line>:NC */ extern int name (int, ...);"
    line_re = re.compile(r"^/\* (.*):\d+:[A-Z]+ \*/ (.*)$")
    for line in aux.read_text().splitlines():
        m = line_re.match(line)
        if not m or pathlib.Path(m.group(1)).resolve() != header.resolve():
            continue
        f = re.match(r"[^(]*?([A-Za-z_][A-Za-z0-9_$]*) \(", m.group(2))
        if not f:
            sys.exit(f"check_exports: cannot read [{line}]")
        names.add(f.group(1))
    text = re.sub(r"/\*.*?\*/", " ", header.read_text(), flags=re.S)
    for m in re.finditer(r"^extern\s+[^;(\"]*?\b([A-Za-z_]\w*)\s*(\[[^\]]*\]\s*)*;", text, flags=re.M):
        names.add(m.group(1))
    if not names:
        sys.exit(f"check_exports: {header} declares nothing")
    return names


def defined_globals(nm, path, dynamic):
    """The global defined names of an object, archive or shared object."""
    args = [nm, "--defined-only", "-D" if dynamic else "-g", str(path)]
    names = set()
    for line in run(*args).splitlines():
        parts = line.split()
        # "<address> <kind> <name>"; archive member headers and blank lines
        # have fewer fields.
        if len(parts) == 3:
            names.add(parts[2])
    return names


def compare(what, found, expected):
    extra = sorted(found - expected)
    missing = sorted(expected - found)
    for name in extra[:40]:
        print(f"  {what}: exports {name}, which is not public")
    if len(extra) > 40:
        print(f"  {what}: ... {len(extra)} names that are not public in all")
    for name in missing:
        print(f"  {what}: lacks {name}")
    print(f"check_exports: {what}: {len(found)} names, {len(extra)} extra, {len(missing)} missing")
    return not extra and not missing


def main():
    parser = argparse.ArgumentParser(description="The installed tree exports the public names only.")
    for option in ("cmake", "build", "work", "source", "gcc", "nm", "unhidden", "entry"):
        parser.add_argument("--" + option, required=True)
    a = parser.parse_args()
    build, work, source = pathlib.Path(a.build), pathlib.Path(a.work), pathlib.Path(a.source)
    gcc, nm, unhidden, entry = a.gcc, a.nm, a.unhidden, a.entry
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    prefix = work / "prefix"
    run(a.cmake, "--install", str(build), "--prefix", str(prefix))

    includes = [source / "include", source / "plugins" / "mapfile", source / "framework" / "include"]
    public = header_names(gcc, source / "include" / "qub.h", includes, work)
    binding = set()
    for h in (source / "plugins" / "wrappers" / "wrappers.h", source / "plugins" / "mapfile" / "qubmap.h"):
        binding |= header_names(gcc, h, includes, work)
    plugin = public | binding | {entry}

    ok = True
    libdirs = [d for d in prefix.iterdir() if d.is_dir() and (d / "libqorlib.a").exists()]
    if len(libdirs) != 1:
        sys.exit(f"check_exports: no single library folder holding libqorlib.a under {prefix}")
    for f in ("libqorlib.a", "qorlib.o"):
        ok &= compare(f, defined_globals(nm, libdirs[0] / f, dynamic=False), public)

    # The library's own names (strong definitions of its objects, all names
    # kept): a shared object that is no plug-in must define none of them.
    own = set()
    for line in run(nm, "-g", "--defined-only", unhidden).splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in "TDBR":
            own.add(parts[2])
    hidden = sorted(n for n in own if n.startswith("qub_") and n not in public)
    for name in hidden:
        print(f"  the library defines {name}, which qub.h does not declare")
    print(f"check_exports: {len([n for n in own if n.startswith('qub_')])} qub_* names of the library, "
          f"{len(hidden)} not public")
    ok &= not hidden

    shared = sorted(prefix.rglob("*.so"))
    plugins = [s for s in shared if s.parent.name == "plugins"]
    if not plugins:
        sys.exit(f"check_exports: no plug-in installed under {prefix}/plugins")
    for so in shared:
        names = defined_globals(nm, so, dynamic=True)
        what = str(so.relative_to(prefix))
        if so in plugins:
            ok &= compare(what, names, plugin)
        else:
            carried = sorted(names & own)
            for name in carried[:40]:
                print(f"  {what}: carries the card library's {name}")
            print(f"check_exports: {what}: {len(names)} names, {len(carried)} of the card library")
            ok &= not carried
    if not ok:
        sys.exit("check_exports: the installed tree exports names that are not public, or lacks public ones")
    print("check_exports: the installed archive, object and shared objects export the public names only")


if __name__ == "__main__":
    main()
