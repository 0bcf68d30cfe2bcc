#!/usr/bin/env python3
"""Scans every file below a folder for the given paths, as bytes: each path
as UTF-8 and as UTF-16LE (the PDB's and the PE's wide strings), with forward
and with backward slashes, and each with a drive letter's form (lld writes a
Unix path as it would a Windows one when it makes it absolute). Prints one
line per file and form found, with the count, and exits 1 when any is found.

    scan_paths.py FOLDER PATH...

A release must name no folder of the machine that built it: not its
checkout, not its build folder. PDB records (module names, source files,
the linker's and the compiler's recorded command lines) are read as the raw
bytes they are, so no dump tool's view of the file can hide one.
"""

import sys
from pathlib import Path


def forms(path):
    """The texts under which a folder may appear in a binary."""
    path = path.rstrip("/")
    texts = {path, path.replace("/", "\\")}
    if path.startswith("/"):
        # The form of a Unix path made absolute the Windows way.
        texts |= {"C:" + path, "C:" + path.replace("/", "\\")}
    found = []
    for text in sorted(texts):
        found.append((f"{text} (UTF-8)", text.encode("utf-8")))
        found.append((f"{text} (UTF-16)", text.encode("utf-16-le")))
    return found


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    folder = Path(argv[1])
    patterns = [form for path in argv[2:] for form in forms(path)]
    hits = 0
    scanned = 0
    for file in sorted(p for p in folder.rglob("*") if p.is_file()):
        data = file.read_bytes()
        scanned += 1
        for name, pattern in patterns:
            count = data.count(pattern)
            if count:
                print(f"{file.relative_to(folder)}: {count} x {name}")
                hits += count
    print(f"{scanned} files scanned for {', '.join(argv[2:])}: {hits} occurrences")
    return 1 if hits else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
