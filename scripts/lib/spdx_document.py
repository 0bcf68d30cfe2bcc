"""The release's bill of materials as an SPDX 2.3 JSON document, made
(document) and checked for the parts of SPDX 2.3 that it uses (problems).

The document describes the release (a package with every file of the
archive but the document itself), the components of the toolchain's
runtime that its binaries link (packages, each binary STATIC_LINK each it
holds) and the toolchain's Debian packages (BUILD_TOOL_OF the release, and
CONTAINS the components taken from them). Every Debian package and
component carries its package URL (pkg:deb/debian/<package>@<version>),
which names the installed package that its version is checked against.

The same inputs give the same bytes: no clock is read (created comes from
SOURCE_DATE_EPOCH), the namespace is a name-based UUID of the release and
its files' checksums, and every list and key is in a fixed order.
"""

import datetime
import hashlib
import json
import re
import uuid

SPDX_VERSION = "SPDX-2.3"
DATA_LICENCE = "CC0-1.0"
DOCUMENT_ID = "SPDXRef-DOCUMENT"
RELEASE_ID = "SPDXRef-Package-proxy-korvex"
CREATOR = "Tool: proxy_korvex-bill_of_materials.py"
NAMESPACE_BASE = "https://spdx.org/spdxdocs/"
ID_PATTERN = re.compile(r"^SPDXRef-[A-Za-z0-9.-]+$")
CREATED_PATTERN = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$")
CREATOR_PATTERN = re.compile(r"^(Tool|Organization|Person): \S")
RELATIONSHIPS = {"DESCRIBES", "CONTAINS", "STATIC_LINK", "BUILD_TOOL_OF", "GENERATED_FROM"}
PURPOSES = {
    "APPLICATION",
    "FRAMEWORK",
    "LIBRARY",
    "CONTAINER",
    "OPERATING-SYSTEM",
    "DEVICE",
    "FIRMWARE",
    "SOURCE",
    "ARCHIVE",
    "FILE",
    "INSTALL",
    "OTHER",
}
FILE_TYPES = {
    ".dll": "BINARY",
    ".exe": "BINARY",
    ".pdb": "BINARY",
    ".a": "ARCHIVE",
    ".h": "SOURCE",
    ".cpp": "SOURCE",
    ".c": "SOURCE",
    ".py": "SOURCE",
    ".cmake": "SOURCE",
    "cmakelists.txt": "SOURCE",
    ".txt": "TEXT",
    ".md": "DOCUMENTATION",
}
LICENCE_OPERATORS = {"AND", "OR", "WITH"}


def element_id(kind, name):
    """An SPDX identifier of letters, digits, "." and "-"; "+" is spelled out."""
    return f"SPDXRef-{kind}-" + re.sub(r"[^A-Za-z0-9.-]", "-", name.replace("+", "plus"))


def created_time(epoch):
    return datetime.datetime.fromtimestamp(int(epoch), datetime.timezone.utc).strftime(
        "%Y-%m-%dT%H:%M:%SZ"
    )


def verification_code(sha1s):
    """The package verification code: the SHA-1 of the files' sorted SHA-1s."""
    return hashlib.sha1("".join(sorted(sha1s)).encode("ascii")).hexdigest()


def file_type(path):
    name = path.lower()
    if name.endswith(".dll.a"):
        return "ARCHIVE"
    for ending, kind in FILE_TYPES.items():
        if name.endswith(ending):
            return kind
    return "OTHER"


def _purl_ref(locator):
    return [
        {
            "referenceCategory": "PACKAGE-MANAGER",
            "referenceLocator": locator,
            "referenceType": "purl",
        }
    ]


def document(release, files, components, toolchain, linked_by, compilers, created_epoch):
    """The document as a dict.

    release:    {name, version, commit, tree ("clean", "modified" or "unknown"),
                 archive (the zip's name), document (this file's name)}
    files:      [(path relative to the folder, sha1, sha256)], the document excluded
    components: [(component, version, purl, licence, system files taken)]
    toolchain:  [(package, purpose, licence expression, version, purl)]
    linked_by:  {binary path: [component names]}
    compilers:  the compilers that the PDBs' compile records name
    """
    paths = [path for path, _, _ in files]
    file_ids = {path: element_id("File", path) for path in paths}
    if len(set(file_ids.values())) != len(file_ids):
        raise ValueError("two files of the archive give the same SPDX identifier")
    code = verification_code(sha1 for _, sha1, _ in files)
    tree_words = {
        "clean": "a clean tree",
        "modified": "a tree with changes that the commit lacks",
        "unknown": "a tree outside git, whose commit is not known",
    }
    namespace = uuid.uuid5(
        uuid.NAMESPACE_URL,
        " ".join(["proxy_korvex", release["version"], release["commit"], release["tree"], code]),
    )
    name = f"{release['name']}-{release['version']}-win64"

    the_release = {
        "SPDXID": RELEASE_ID,
        "name": release["name"],
        "versionInfo": release["version"],
        "packageFileName": release["archive"],
        "supplier": "NOASSERTION",
        "downloadLocation": "NOASSERTION",
        "filesAnalyzed": True,
        "packageVerificationCode": {
            "packageVerificationCodeValue": code,
            "packageVerificationCodeExcludedFiles": ["./" + release["document"]],
        },
        "licenseConcluded": "NOASSERTION",
        "licenseDeclared": "NOASSERTION",
        "copyrightText": "NOASSERTION",
        "primaryPackagePurpose": "LIBRARY",
        "sourceInfo": f"built from commit {release['commit']} of the proxy_korvex source tree, "
        f"{tree_words[release['tree']]}",
        "comment": "The unpacked release archive for 64-bit Windows. The compilers that its "
        "PDBs' compile records name: " + (", ".join(sorted(compilers)) or "none"),
    }
    packages = [the_release]
    component_ids = {}
    extracted = {}
    for component, version, purl, licence, taken in components:
        component_ids[component.name] = element_id("Component", component.name)
        packages.append(
            {
                "SPDXID": component_ids[component.name],
                "name": component.name,
                "versionInfo": version,
                "supplier": "Organization: Debian",
                "downloadLocation": "NOASSERTION",
                "filesAnalyzed": False,
                "licenseConcluded": licence.expression,
                "licenseDeclared": licence.expression,
                "copyrightText": licence.copyright_text,
                "primaryPackagePurpose": "LIBRARY",
                "description": component.description,
                "comment": f"Linked statically from {', '.join(taken)} of the Debian package "
                f"{component.package}",
                "externalRefs": _purl_ref(purl),
            }
        )
        for ref, (licence_name, text, source) in licence.extracted.items():
            extracted[ref] = {
                "licenseId": ref,
                "name": licence_name,
                "extractedText": text,
                "comment": f"From {source}",
            }
    tool_ids = {}
    for package, purpose, licence, version, purl in toolchain:
        tool_ids[package] = element_id("Debian", package)
        packages.append(
            {
                "SPDXID": tool_ids[package],
                "name": package,
                "versionInfo": version,
                "supplier": "Organization: Debian",
                "downloadLocation": "NOASSERTION",
                "filesAnalyzed": False,
                "licenseConcluded": "NOASSERTION",
                "licenseDeclared": licence,
                "copyrightText": "NOASSERTION",
                "primaryPackagePurpose": "APPLICATION",
                "description": f"Of the toolchain that built the release: {purpose}",
                "externalRefs": _purl_ref(purl),
            }
        )

    relationships = [(DOCUMENT_ID, "DESCRIBES", RELEASE_ID)]
    relationships += [(RELEASE_ID, "CONTAINS", file_ids[path]) for path in paths]
    for binary, names in sorted(linked_by.items()):
        relationships += [(file_ids[binary], "STATIC_LINK", component_ids[n]) for n in names]
    relationships += [(tool_ids[p], "BUILD_TOOL_OF", RELEASE_ID) for p, _, _, _, _ in toolchain]
    for component, _, _, _, _ in components:
        if component.package not in tool_ids:
            raise ValueError(
                f"{component.name}: its package {component.package} is not among the toolchain's"
            )
        relationships.append(
            (tool_ids[component.package], "CONTAINS", component_ids[component.name])
        )

    return {
        "spdxVersion": SPDX_VERSION,
        "dataLicense": DATA_LICENCE,
        "SPDXID": DOCUMENT_ID,
        "name": name,
        "documentNamespace": f"{NAMESPACE_BASE}{name}-{namespace}",
        "creationInfo": {"created": created_time(created_epoch), "creators": [CREATOR]},
        "packages": packages,
        "files": [
            {
                "SPDXID": file_ids[path],
                "fileName": "./" + path,
                "checksums": [
                    {"algorithm": "SHA1", "checksumValue": sha1},
                    {"algorithm": "SHA256", "checksumValue": sha256},
                ],
                "fileTypes": [file_type(path)],
                "licenseConcluded": "NOASSERTION",
                "copyrightText": "NOASSERTION",
            }
            for path, sha1, sha256 in files
        ],
        "relationships": [
            {"spdxElementId": a, "relationshipType": kind, "relatedSpdxElement": b}
            for a, kind, b in sorted(set(relationships))
        ],
        "hasExtractedLicensingInfos": [extracted[ref] for ref in sorted(extracted)],
    }


def dumps(doc):
    return json.dumps(doc, indent=2, sort_keys=True, ensure_ascii=False) + "\n"


def _licence_problems(where, expression, defined):
    problems = []
    if not isinstance(expression, str) or not expression.strip():
        return [f"{where}: no licence expression"]
    if expression in ("NOASSERTION", "NONE"):
        return []
    for token in re.findall(r"[^\s()]+", expression):
        if token in LICENCE_OPERATORS:
            continue
        if not re.match(r"^(LicenseRef-)?[A-Za-z0-9.+-]+$", token):
            problems.append(f"{where}: '{token}' is not a licence identifier")
        elif token.startswith("LicenseRef-") and token not in defined:
            problems.append(f"{where}: {token} has no entry in hasExtractedLicensingInfos")
    return problems


def problems(doc):
    """The ways the document is not SPDX 2.3 in the parts this one uses."""
    found = []
    need = lambda condition, message: condition or found.append(message)  # noqa: E731
    if not isinstance(doc, dict):
        return ["the document is not a JSON object"]
    need(
        doc.get("spdxVersion") == SPDX_VERSION,
        f"spdxVersion is {doc.get('spdxVersion')!r}, not {SPDX_VERSION}",
    )
    need(
        doc.get("dataLicense") == DATA_LICENCE,
        f"dataLicense is {doc.get('dataLicense')!r}, not {DATA_LICENCE}",
    )
    need(
        doc.get("SPDXID") == DOCUMENT_ID,
        f"the document's SPDXID is {doc.get('SPDXID')!r}, not {DOCUMENT_ID}",
    )
    need(isinstance(doc.get("name"), str) and doc["name"], "the document has no name")
    namespace = doc.get("documentNamespace")
    need(
        isinstance(namespace, str)
        and re.match(r"^[a-z][a-z0-9+.-]*://\S+$", namespace)
        and "#" not in namespace,
        f"documentNamespace {namespace!r} is not an absolute URI without '#'",
    )
    creation = doc.get("creationInfo") or {}
    need(
        isinstance(creation.get("created"), str) and CREATED_PATTERN.match(creation["created"]),
        f"creationInfo.created {creation.get('created')!r} is not YYYY-MM-DDThh:mm:ssZ",
    )
    creators = creation.get("creators")
    need(
        isinstance(creators, list)
        and creators
        and all(isinstance(c, str) and CREATOR_PATTERN.match(c) for c in creators),
        "creationInfo.creators is not a list of 'Tool: ', 'Organization: ' or 'Person: ' entries",
    )

    defined = set()
    for info in doc.get("hasExtractedLicensingInfos") or []:
        ref = info.get("licenseId", "")
        need(
            re.match(r"^LicenseRef-[A-Za-z0-9.-]+$", ref),
            f"extracted licence {ref!r}: not a LicenseRef- identifier",
        )
        need(
            isinstance(info.get("extractedText"), str) and info["extractedText"].strip(),
            f"extracted licence {ref}: no extractedText",
        )
        defined.add(ref)

    ids = {DOCUMENT_ID}
    for kind, key in (("package", "packages"), ("file", "files")):
        for element in doc.get(key) or []:
            spdx_id = element.get("SPDXID")
            label = f"{kind} {element.get('name') or element.get('fileName') or spdx_id}"
            if not isinstance(spdx_id, str) or not ID_PATTERN.match(spdx_id):
                found.append(
                    f"{label}: SPDXID {spdx_id!r} is not SPDXRef-<letters, digits, '.', '-'>"
                )
            elif spdx_id in ids:
                found.append(f"{label}: SPDXID {spdx_id} is used twice")
            ids.add(spdx_id)
    if not doc.get("packages"):
        found.append("the document has no packages")
    for package in doc.get("packages") or []:
        label = f"package {package.get('name') or package.get('SPDXID')}"
        need(isinstance(package.get("name"), str) and package["name"], f"{label}: no name")
        need(
            isinstance(package.get("downloadLocation"), str) and package["downloadLocation"],
            f"{label}: no downloadLocation",
        )
        need(
            isinstance(package.get("versionInfo"), str) and package["versionInfo"],
            f"{label}: no versionInfo",
        )
        need(
            package.get("primaryPackagePurpose", "OTHER") in PURPOSES,
            f"{label}: primaryPackagePurpose {package.get('primaryPackagePurpose')!r} "
            "is not one of SPDX 2.3's",
        )
        analysed = package.get("filesAnalyzed", True)
        need(isinstance(analysed, bool), f"{label}: filesAnalyzed is not true or false")
        if analysed is True:
            code = (package.get("packageVerificationCode") or {}).get(
                "packageVerificationCodeValue", ""
            )
            need(re.match(r"^[0-9a-f]{40}$", code), f"{label}: no packageVerificationCode")
        for field in ("licenseConcluded", "licenseDeclared"):
            if field in package:
                found += _licence_problems(f"{label}: {field}", package[field], defined)
        for ref in package.get("externalRefs") or []:
            need(
                ref.get("referenceCategory")
                in ("SECURITY", "PACKAGE-MANAGER", "PERSISTENT-ID", "OTHER")
                and ref.get("referenceType")
                and ref.get("referenceLocator"),
                f"{label}: an external reference without category, type or locator",
            )
    for file in doc.get("files") or []:
        label = f"file {file.get('fileName') or file.get('SPDXID')}"
        need(
            isinstance(file.get("fileName"), str) and file["fileName"].startswith("./"),
            f"{label}: fileName is not a path that starts with ./",
        )
        checksums = {
            c.get("algorithm"): c.get("checksumValue", "") for c in file.get("checksums") or []
        }
        need(re.match(r"^[0-9a-f]{40}$", checksums.get("SHA1", "")), f"{label}: no SHA1 checksum")
        need(
            re.match(r"^[0-9a-f]{64}$", checksums.get("SHA256", "")), f"{label}: no SHA256 checksum"
        )
        if "licenseConcluded" in file:
            found += _licence_problems(
                f"{label}: licenseConcluded", file["licenseConcluded"], defined
            )
    describes = False
    for relationship in doc.get("relationships") or []:
        a, kind, b = (
            relationship.get(k) for k in ("spdxElementId", "relationshipType", "relatedSpdxElement")
        )
        need(
            kind in RELATIONSHIPS,
            f"relationship {a} {kind} {b}: not a relationship type this document uses",
        )
        for element in (a, b):
            need(
                element in ids or element in ("NONE", "NOASSERTION"),
                f"relationship {a} {kind} {b}: {element} is no element of the document",
            )
        describes = describes or (a == DOCUMENT_ID and kind == "DESCRIBES")
    need(describes, "no relationship says what the document DESCRIBES")
    return found
