#!/usr/bin/env python3
"""The release archive's third-party notices and its SPDX 2.3 bill of
materials: written into the staged folder, and checked against the
archive (the zip, or an unpacked copy).

    bill_of_materials.py generate <folder> --version <v> --commit <sha>
        --tree clean|modified|unknown [--source-date-epoch <s>] --llvm-version <n>
        --llvm-bin-dir <folder of llvm-pdbutil>
    bill_of_materials.py check <zip or folder> <document>

generate: reads from the PDB beside each DLL and program of the folder which
parts of the toolchain's runtime it links (linked_components.py), and
writes THIRD-PARTY-NOTICES.txt (third_party_notices.py) with their licence
texts from the installed packages' copyright files, then
proxy_korvex-<version>.spdx.json (spdx_document.py): the release with every
file of the folder but the document and its SHA-256, the components, the
toolchain's packages (toolchain_packages.py) with their installed versions.
Run it after the last change to any file of the folder (signing). The
document's time is SOURCE_DATE_EPOCH (--source-date-epoch, else the
environment's; one of them is required): the same folder and the same
installed packages give the same bytes.

check: every file of the archive but the document is listed, and every
listed file is there, with the same SHA-1 and SHA-256; every package's
version is the one installed now; the document is SPDX 2.3 in the parts it
uses; THIRD-PARTY-NOTICES.txt is there and names every component that a
binary links. The archive is the zip itself or an unpacked folder of it
(archive_tree.py); <document> is the archive's own or a copy of it (the
one beside the zip), which must then be the same bytes. Prints one line per
problem and exits 1 when there is any.
"""

import argparse
import json
import os
import sys

# The modules beside this file, without a __pycache__ in the source tree
# (which would make the tree look modified to the next release).
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import archive_tree  # noqa: E402
import debian_copyright  # noqa: E402
import debian_packages  # noqa: E402
import linked_components  # noqa: E402
import spdx_document  # noqa: E402
import third_party_notices  # noqa: E402
import toolchain_packages  # noqa: E402

RELEASE_NAME = "proxy_korvex"


def document_name(version):
    return f"{RELEASE_NAME}-{version}.spdx.json"


def _terms(expression):
    return expression.split(" AND ")


def generate(args):
    epoch = args.source_date_epoch or os.environ.get("SOURCE_DATE_EPOCH")
    if not epoch or not epoch.isdigit():
        sys.exit(
            "bill_of_materials.py: SOURCE_DATE_EPOCH (or --source-date-epoch) must be set to "
            "the seconds of the release's time, the commit's (git log -1 --format=%ct)"
        )
    folder = args.folder
    linked = linked_components.Linked(folder, args.llvm_bin_dir)
    majors = {
        c.split("clang version ", 1)[1].split(".")[0]
        for c in linked.compilers
        if "clang version " in c
    }
    if majors != {args.llvm_version}:
        sys.exit(
            f"bill_of_materials.py: the PDBs name {', '.join(sorted(linked.compilers)) or 'no clang'}, "
            f"not clang {args.llvm_version} (--llvm-version), which the document would name as "
            "the compiler"
        )
    distro = debian_packages.distribution()

    def package_version(package):
        version, architecture = debian_packages.installed(package)
        return version, debian_packages.purl(package, version, architecture, distro)

    components = []
    for component in linked.components:
        version, purl = package_version(component.package)
        licence = component.licence.read(component.package)
        components.append((component, version, purl, licence, linked.files_of(component)))
    toolchain = []
    for package, purpose, licence in toolchain_packages.toolchain(args.llvm_version):
        version, purl = package_version(package)
        if licence is None:
            terms = []
            for component, _, _, text, _ in components:
                if component.package == package:
                    terms += [t for t in _terms(text.expression) if t not in terms]
            licence = " AND ".join(terms) or "NOASSERTION"
        toolchain.append((package, purpose, licence, version, purl))

    release = f"{RELEASE_NAME} {args.version} for 64-bit Windows"
    notices = third_party_notices.notices_text(
        release,
        document_name(args.version),
        [
            (c, linked.binaries_of(c), taken, version, licence)
            for c, version, _, licence, taken in components
        ],
    )
    with open(
        os.path.join(folder, third_party_notices.FILE_NAME), "w", encoding="utf-8", newline="\n"
    ) as file:
        file.write(notices)

    name = document_name(args.version)
    staged = archive_tree.Folder(folder)
    files = [(path, *staged.digests(path)) for path in staged.files() if path != name]
    doc = spdx_document.document(
        release={
            "name": RELEASE_NAME,
            "version": args.version,
            "commit": args.commit,
            "tree": args.tree,
            "archive": f"{RELEASE_NAME}-{args.version}-win64.zip",
            "document": name,
        },
        files=files,
        components=components,
        toolchain=toolchain,
        linked_by={
            b: [c.name for c in linked.components if c.name in linked.by_binary[b]]
            for b in linked.binaries
        },
        compilers=linked.compilers,
        created_epoch=epoch,
    )
    with open(os.path.join(folder, name), "w", encoding="utf-8", newline="\n") as file:
        file.write(spdx_document.dumps(doc))
    print(f"{third_party_notices.FILE_NAME}: {len(components)} components")
    for component, version, _, licence, _ in components:
        holders = ", ".join(linked.binaries_of(component))
        print(f"  {component.name:<18} {component.package} {version}: {holders}")
    print(f"{name}: {len(files)} files, {len(doc['packages'])} packages")
    return 0


def check(args):
    path = args.document
    try:
        release_files = archive_tree.open_release(args.archive)
    except (OSError, ValueError) as error:
        print(f"bill of materials: {error}")
        return 1
    where = release_files.name
    found = []
    try:
        with open(path, "rb") as file:
            raw = file.read()
        doc = json.loads(raw)
    except (OSError, ValueError) as error:
        print(f"bill of materials: {path}: not a JSON document: {error}")
        return 1
    found += spdx_document.problems(doc)
    if not isinstance(doc, dict):
        return _report(found)
    present = set(release_files.files())

    name = os.path.basename(path)
    if name not in present:
        found.append(f"{name} is not in {where}")
    elif release_files.own_path(name) is None or not os.path.samefile(
        release_files.own_path(name), path
    ):
        if release_files.read(name) != raw:
            found.append(f"{name} of {where} and {path} differ")
    present.discard(name)

    packages = {p.get("SPDXID"): p for p in doc.get("packages") or []}
    release = packages.get(spdx_document.RELEASE_ID, {})
    if not release:
        found.append(f"no package {spdx_document.RELEASE_ID}, the release")
    code = release.get("packageVerificationCode") or {}
    if code.get("packageVerificationCodeExcludedFiles") != ["./" + name]:
        found.append(
            f"the release's excluded files are {code.get('packageVerificationCodeExcludedFiles')}, "
            f"not the document ./{name} alone"
        )

    listed = {}
    for entry in doc.get("files") or []:
        file_name = str(entry.get("fileName", ""))
        listed[file_name.removeprefix("./")] = entry
    for missing in sorted(set(listed) - present):
        found.append(f"{missing}: listed in the document, not in the archive")
    for extra in sorted(present - set(listed)):
        found.append(f"{extra}: in the archive, not listed in the document")
    sha1s = []
    for relative in sorted(set(listed) & present):
        sums = {
            c.get("algorithm"): c.get("checksumValue")
            for c in listed[relative].get("checksums") or []
        }
        sha1, sha256 = release_files.digests(relative)
        sha1s.append(sums.get("SHA1"))
        if sums.get("SHA256") != sha256:
            found.append(f"{relative}: SHA-256 {sha256}, the document says {sums.get('SHA256')}")
        elif sums.get("SHA1") != sha1:
            found.append(f"{relative}: SHA-1 {sha1}, the document says {sums.get('SHA1')}")
    if not found and code.get("packageVerificationCodeValue") != spdx_document.verification_code(
        sha1s
    ):
        found.append("the release's packageVerificationCode is not that of its files")

    relationships = [
        (r.get("spdxElementId"), r.get("relationshipType"), r.get("relatedSpdxElement"))
        for r in doc.get("relationships") or []
    ]
    file_ids = {entry.get("SPDXID"): file_name for file_name, entry in listed.items()}
    contained = {
        file_ids.get(b)
        for a, kind, b in relationships
        if a == spdx_document.RELEASE_ID and kind == "CONTAINS" and b in file_ids
    }
    for relative in sorted(set(listed) - contained):
        found.append(f"{relative}: the release does not CONTAIN it")
    linking = {}
    for a, kind, b in relationships:
        if kind == "STATIC_LINK":
            linking.setdefault(file_ids.get(a), []).append(packages.get(b, {}).get("name", b))
    for relative in sorted(listed):
        if relative.lower().endswith((".dll", ".exe")) and relative not in linking:
            found.append(f"{relative}: a binary with no STATIC_LINK to a component")

    for package in doc.get("packages") or []:
        if package.get("SPDXID") == spdx_document.RELEASE_ID:
            continue
        refs = [
            debian_packages.parse_purl(r.get("referenceLocator", ""))
            for r in package.get("externalRefs") or []
            if r.get("referenceType") == "purl"
        ]
        refs = [r for r in refs if r]
        if len(refs) != 1:
            found.append(
                f"package {package.get('name')}: no Debian package URL (pkg:deb/debian/...)"
            )
            continue
        debian_name, purl_version = refs[0]
        try:
            installed, _ = debian_packages.installed(debian_name)
        except debian_packages.DebianPackageError as error:
            found.append(f"package {package.get('name')}: {error}")
            continue
        for what, version in (
            ("versionInfo", package.get("versionInfo")),
            ("package URL", purl_version),
        ):
            if version != installed:
                found.append(
                    f"package {package.get('name')}: {what} {version}, "
                    f"but {debian_name} {installed} is installed"
                )

    if third_party_notices.FILE_NAME not in present:
        found.append(f"{third_party_notices.FILE_NAME} is not in {where}")
    else:
        text = release_files.read(third_party_notices.FILE_NAME).decode("utf-8", "replace")
        named = set(third_party_notices.components_named(text))
        for component in sorted({c for names in linking.values() for c in names}):
            if component not in named:
                found.append(
                    f"{third_party_notices.FILE_NAME} does not name the component {component}"
                )
    if found:
        return _report(found)
    print(
        f"{path}: {doc['spdxVersion']}, {len(listed)} files, each SHA-256 as in {where}; "
        f"{len(packages)} packages, each Debian package's version the installed one; "
        f"{third_party_notices.FILE_NAME} names every component"
    )
    for package in doc["packages"]:
        version, licence = package.get("versionInfo", ""), package.get("licenseDeclared", "")
        print(f"  {package['name']:<28} {version:<28} {licence}")
    return 0


def _report(found):
    for problem in found:
        print(f"bill of materials: {problem}")
    return 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    made = commands.add_parser("generate")
    made.add_argument("folder")
    made.add_argument("--version", required=True)
    made.add_argument("--commit", required=True)
    made.add_argument("--tree", required=True, choices=("clean", "modified", "unknown"))
    made.add_argument("--source-date-epoch")
    made.add_argument("--llvm-version", required=True)
    made.add_argument("--llvm-bin-dir", required=True)
    checked = commands.add_parser("check")
    checked.add_argument("archive")
    checked.add_argument("document")
    args = parser.parse_args()
    if args.command == "check":
        return check(args)
    try:
        return generate(args)
    except (
        linked_components.ComponentError,
        debian_packages.DebianPackageError,
        debian_copyright.CopyrightError,
        ValueError,
    ) as error:
        print(f"bill_of_materials.py: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
