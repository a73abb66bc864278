#!/usr/bin/env python3
"""Checks that the library's namespaces follow its folders.

Code in lib/<layer>/ is in qor::<layer>, or one level below it
(qor::<layer>::<name>, a module family's folder or a part of the layer), so
that a name says where it lives. Every named namespace a source or header
of lib/<layer>/ opens, taken whole with the namespaces around it, must be
one of those; "qor" alone may only hold other namespaces. Anonymous
namespaces, extern "C" blocks and namespace aliases are not checked.

The allowance file (optional) names files, relative to the library folder,
that may still break the rule while they are being moved: one a line, "#"
starts a comment. A listed file that no longer breaks it is said, so that
its line can go.
Usage: check_namespaces.py <library source folder> [allowance file]
Exit status: 0 when every file outside the allowance follows the rule.
"""
import os
import re
import sys

# The allowance file is read as the function-length check reads its own
# (leaving no compiled copy of that script in the source tree).
sys.dont_write_bytecode = True
from check_function_length import read_allowance  # noqa: E402

# What the scan skips (comments, character and string literals, raw
# strings, preprocessor lines with their continuations) and what it reads:
# a namespace opened by name or anonymously, an alias, braces, and any other
# word.
SKIP = (r'//[^\n]*|/\*.*?\*/|R"(?P<delim>[^(\s]*)\(.*?\)(?P=delim)"|"(?:\\.|[^"\\\n])*"'
        r"|'(?:\\.|[^'\\\n])*'|^[ \t]*#(?:[^\n]*\\\n)*[^\n]*")
TOKEN = re.compile(SKIP + r"|(?P<alias>namespace\s+\w+\s*=\s*[\w:]+\s*;)"
                   r"|namespace\s+(?P<name>[A-Za-z_][\w:]*)?\s*(?:\[\[[^\]]*\]\]\s*)?\{"
                   r"|(?P<open>\{)|(?P<close>\})|(?P<word>[^\s{}]+)", re.S | re.M)


def scan(text):
    """The named namespaces a file opens (whole names) and whether it
    declares anything directly in qor."""
    stack = []  # per open brace: the whole namespace name, or None
    opened = set()
    in_qor = False
    for m in TOKEN.finditer(text):
        if m["alias"]:
            continue
        whole = next((n for n in reversed(stack) if n is not None), "")
        if m["open"]:
            stack.append(None)
        elif m["close"]:
            if stack:
                stack.pop()
        elif m["word"]:
            if stack and stack[-1] == "qor":
                in_qor = True
        elif m.group(0).startswith("namespace"):
            name = m["name"]
            if name:
                whole = f"{whole}::{name}" if whole else name
                opened.add(whole)
                stack.append(whole)
            else:
                stack.append(None)
    return opened, in_qor


def faults(lib, rel):
    layer = rel.split("/")[0]
    with open(os.path.join(lib, rel), encoding="utf-8", errors="replace") as f:
        opened, in_qor = scan(f.read())
    out = []
    for whole in sorted(opened):
        parts = whole.split("::")
        if whole == "qor":
            continue
        if parts[:2] != ["qor", layer] or len(parts) > 3:
            out.append(f"namespace {whole} (code of lib/{layer}/ is in qor::{layer} or qor::{layer}::<name>)")
    if in_qor:
        out.append(f"declarations directly in namespace qor (code of lib/{layer}/ is in qor::{layer})")
    return out


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__)
        return 2
    lib = sys.argv[1]
    allowed = read_allowance(sys.argv[2] if len(sys.argv) == 3 else None)
    files = []
    for root, _, names in os.walk(lib):
        for name in names:
            if name.endswith((".h", ".cpp")):
                rel = os.path.relpath(os.path.join(root, name), lib).replace(os.sep, "/")
                if "/" in rel:
                    files.append(rel)
    bad = 0
    still = set()
    for rel in sorted(files):
        found = faults(lib, rel)
        if found and rel in allowed:
            still.add(rel)
            for fault in found:
                print(f"allowed for now: lib/{rel}: {fault}")
        elif found:
            bad += 1
            for fault in found:
                print(f"lib/{rel}: {fault}")
    for rel in sorted(allowed - still):
        print(f"lib/{rel} follows the rule now: its line of the allowance can go")
    print(f"namespaces: {bad} files against their folders, {len(still)} allowed for now, {len(files)} checked")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
