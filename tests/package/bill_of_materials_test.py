#!/usr/bin/env python3
"""The release's notices and bill of materials on copies of the installed
prefix (scripts/lib/bill_of_materials.py): generated twice from the same
inputs, byte for byte the same; the checker passes the copy as generated
and its zip, and refuses each case of the table below, each with the
problem it must name; the generator refuses a binary without its PDB.

    bill_of_materials_test.py --tool <bill_of_materials.py> --prefix <prefix>
        --work <folder> --version <v> --llvm-version <n> --llvm-bin-dir <folder>

The prefix is only read: every case works on a copy of its own in --work.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import zipfile

COMMIT = "0123456789abcdef0123456789abcdef01234567"
EPOCH = "1700000000"


def run(args, *command):
    done = subprocess.run(
        [sys.executable, args.tool, *command], capture_output=True, text=True, check=False
    )
    return done.returncode, done.stdout + done.stderr


def generate(args, folder):
    return run(
        args,
        "generate",
        folder,
        "--version",
        args.version,
        "--commit",
        COMMIT,
        "--tree",
        "modified",
        "--source-date-epoch",
        EPOCH,
        "--llvm-version",
        args.llvm_version,
        "--llvm-bin-dir",
        args.llvm_bin_dir,
    )


def fresh_copy(source, target):
    shutil.rmtree(target, ignore_errors=True)
    shutil.copytree(source, target, symlinks=True)
    return target


def pack(folder, version):
    """The folder as the release's zip, under its top folder."""
    path = folder + ".zip"
    top = f"proxy_korvex-{version}-win64"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for where, folders, files in sorted(os.walk(folder)):
            for name in sorted(files):
                full = os.path.join(where, name)
                archive.write(full, os.path.join(top, os.path.relpath(full, folder)))
    return path


def edit_document(path, change):
    with open(path, encoding="utf-8") as file:
        doc = json.load(file)
    change(doc)
    with open(path, "w", encoding="utf-8") as file:
        json.dump(doc, file, indent=2, sort_keys=True)


def package_named(doc, name):
    return next(p for p in doc["packages"] if p["name"] == name)


def flip_a_byte(path):
    with open(path, "r+b") as file:
        file.seek(os.path.getsize(path) // 2)
        byte = file.read(1)
        file.seek(-1, os.SEEK_CUR)
        file.write(bytes([byte[0] ^ 0xFF]))


def replace_in(path, old, new):
    with open(path, encoding="utf-8") as file:
        text = file.read()
    if old not in text:
        raise AssertionError(f"{path} has no '{old}' to replace")
    with open(path, "w", encoding="utf-8") as file:
        file.write(text.replace(old, new))


def cases(llvm):
    """(what, the step that must refuse it: "check" the folder, "check the
    zip" of it or "generate" in it; the change to a generated copy (folder,
    its document); what the refusal names). A change returns the document
    to check when it is not the folder's own."""

    def document_edit(change):
        return lambda folder, doc: edit_document(doc, change)

    def unlinked(doc):
        dll = next(f["SPDXID"] for f in doc["files"] if f["fileName"] == "./bin/proxy_korvex.dll")
        doc["relationships"] = [
            r
            for r in doc["relationships"]
            if not (r["spdxElementId"] == dll and r["relationshipType"] == "STATIC_LINK")
        ]

    def differing_copy(folder, doc):
        outside = os.path.join(os.path.dirname(folder), "beside-the-zip")
        os.makedirs(outside, exist_ok=True)
        copy = os.path.join(outside, os.path.basename(doc))
        shutil.copy(doc, copy)
        edit_document(copy, lambda d: d.update(name=d["name"] + "-other"))
        return copy

    return [
        (
            "one byte of a binary changed",
            "check",
            lambda folder, doc: flip_a_byte(os.path.join(folder, "bin/proxy_korvex.dll")),
            "bin/proxy_korvex.dll: SHA-256",
        ),
        (
            "one byte of a binary changed, in the zip",
            "check the zip",
            lambda folder, doc: flip_a_byte(os.path.join(folder, "bin/proxy_korvex.dll")),
            "bin/proxy_korvex.dll: SHA-256",
        ),
        (
            "a file added",
            "check",
            lambda folder, doc: open(os.path.join(folder, "bin/added.txt"), "w").close(),
            "bin/added.txt: in the archive, not listed in the document",
        ),
        (
            "a file removed",
            "check",
            lambda folder, doc: os.remove(os.path.join(folder, "include/proxy_korvex/version.h")),
            "include/proxy_korvex/version.h: listed in the document, not in the archive",
        ),
        (
            "a component's version altered in the document",
            "check",
            document_edit(lambda d: package_named(d, "libstdc++").update(versionInfo="12.2.0-1")),
            "package libstdc++: versionInfo 12.2.0-1, but g++-mingw-w64-x86-64-posix",
        ),
        (
            "a toolchain package's version altered in the document",
            "check",
            document_edit(
                lambda d: package_named(d, f"clang-{llvm}").update(versionInfo="1:19.0.0-1")
            ),
            f"package clang-{llvm}: versionInfo 1:19.0.0-1, but clang-{llvm}",
        ),
        (
            "the document of another SPDX version",
            "check",
            document_edit(lambda d: d.update(spdxVersion="SPDX-2.2")),
            "spdxVersion is 'SPDX-2.2', not SPDX-2.3",
        ),
        (
            "a file without its SHA-1",
            "check",
            document_edit(lambda d: d["files"][0].update(checksums=d["files"][0]["checksums"][1:])),
            "no SHA1 checksum",
        ),
        (
            "a LicenseRef without its text",
            "check",
            document_edit(lambda d: d.update(hasExtractedLicensingInfos=[])),
            "LicenseRef-public-domain has no entry in hasExtractedLicensingInfos",
        ),
        (
            "a binary without its STATIC_LINK",
            "check",
            document_edit(unlinked),
            "bin/proxy_korvex.dll: a binary with no STATIC_LINK to a component",
        ),
        (
            "the notices without a component",
            "check",
            lambda folder, doc: replace_in(
                os.path.join(folder, "THIRD-PARTY-NOTICES.txt"),
                "\n3. winpthreads\n",
                "\n3. threads\n",
            ),
            "THIRD-PARTY-NOTICES.txt does not name the component winpthreads",
        ),
        (
            "the notices removed",
            "check",
            lambda folder, doc: os.remove(os.path.join(folder, "THIRD-PARTY-NOTICES.txt")),
            "THIRD-PARTY-NOTICES.txt is not in",
        ),
        (
            "a copy of the document that differs from the archive's",
            "check",
            differing_copy,
            "differ",
        ),
        (
            "a binary without its PDB",
            "generate",
            lambda folder, doc: os.remove(os.path.join(folder, "devkit/bin/korvex.pdb")),
            "devkit/bin/korvex.dll: no PDB beside it",
        ),
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for option in ("tool", "prefix", "work", "version", "llvm-version", "llvm-bin-dir"):
        parser.add_argument(f"--{option}", required=True)
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    name = f"proxy_korvex-{args.version}.spdx.json"
    results = []

    def outcome(what, passed, detail=""):
        print(
            f"{'ok  ' if passed else 'FAIL'} {what}{': ' + detail if detail and not passed else ''}"
        )
        results.append(passed)

    first = fresh_copy(args.prefix, os.path.join(args.work, "generated"))
    second = fresh_copy(args.prefix, os.path.join(args.work, "generated-again"))
    for folder in (first, second):
        status, output = generate(args, folder)
        if status != 0:
            print(output)
            print(f"FAIL the generator on {folder} (status {status})")
            return 1
    for file_name in (name, "THIRD-PARTY-NOTICES.txt"):
        with open(os.path.join(first, file_name), "rb") as a, open(
            os.path.join(second, file_name), "rb"
        ) as b:
            outcome(f"the same inputs give the same {file_name}", a.read() == b.read())
    status, output = run(args, "check", first, os.path.join(first, name))
    outcome("the checker passes the folder as generated", status == 0, output)
    status, output = run(args, "check", pack(first, args.version), os.path.join(first, name))
    outcome("the checker passes the zip of the folder as generated", status == 0, output)

    for number, (what, step, change, expected) in enumerate(cases(args.llvm_version), 1):
        folder = fresh_copy(first, os.path.join(args.work, f"case-{number}", "archive"))
        own = os.path.join(folder, name)
        document = change(folder, own) or own
        if step == "generate":
            status, output = generate(args, folder)
        elif step == "check the zip":
            status, output = run(args, "check", pack(folder, args.version), document)
        else:
            status, output = run(args, "check", folder, document)
        refused = status != 0 and expected in output
        outcome(
            f"the {'generator' if step == 'generate' else 'checker'} refuses {what}",
            refused,
            f"status {status}, expected '{expected}' in:\n{output}",
        )
        if refused:
            print("       " + next(line for line in output.splitlines() if expected in line))
    print(f"{results.count(True)} passed, {results.count(False)} failed")
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
