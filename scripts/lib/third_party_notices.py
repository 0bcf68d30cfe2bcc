"""THIRD-PARTY-NOTICES.txt: the components of the toolchain's runtime that
the archive's binaries link statically, the binaries that hold each, the
Debian package and version each came from, and the licence texts from that
package's copyright file, each text once. Written (notices_text) and read
back for the components it names (components_named).
"""

import re
import string
import textwrap

FILE_NAME = "THIRD-PARTY-NOTICES.txt"
COMPONENTS_HEADING = "The components"
TEXTS_HEADING = "The licence texts"
WIDTH = 76


def _heading(text, underline):
    return [text, underline * len(text), ""]


def _field(label, values):
    """A labelled field, one value a line, long values wrapped under it."""
    lines = []
    indent = " " * 16
    for index, value in enumerate(values):
        first = f"   {label + ':':<13}" if index == 0 else indent
        lines += textwrap.wrap(
            value,
            WIDTH,
            initial_indent=first,
            subsequent_indent=indent,
            break_on_hyphens=False,
            break_long_words=False,
        ) or [first.rstrip()]
    return lines


def _text_label(index):
    letters = string.ascii_uppercase
    return (
        letters[index] if index < len(letters) else letters[index // 26 - 1] + letters[index % 26]
    )


def notices_text(release, document_name, components):
    """The file's text. `components`: [(component, linked binaries, the
    system files taken, Debian version, licence)] in their order."""
    texts = []  # [(title, [sources], text)], each text once
    labels = []
    for _, _, _, _, licence in components:
        own = []
        for title, source, text in licence.notices:
            known = next((i for i, t in enumerate(texts) if t[2] == text), None)
            if known is None:
                texts.append((title, [source], text))
                known = len(texts) - 1
            elif source not in texts[known][1]:
                texts[known][1].append(source)
            own.append(_text_label(known))
        labels.append(own)

    title = f"Third-party notices: {release}"
    lines = _heading(title, "=")
    intro = (
        "The DLLs and programs of this archive are linked statically with parts of the "
        "runtime libraries of the toolchain that built them: each binary holds a copy of the "
        "parts it uses. Below are those components, the binaries that hold each, the Debian "
        "package each was taken from with its version, and the licence texts that the "
        "package's copyright file (/usr/share/doc/<package>/copyright) gives for it, as they "
        f"stood when the archive was made. {document_name}, beside this file, is the "
        "archive's bill of materials (SPDX 2.3), which lists the same with every file of the "
        "archive and its SHA-256. Whoever ships a binary of this archive ships these "
        "components with it, and this file (or its text) with them."
    )
    lines += textwrap.wrap(intro, WIDTH) + [""]
    lines += _heading(COMPONENTS_HEADING, "-")
    for number, ((component, binaries, files, version, licence), own) in enumerate(
        zip((c for c in components), labels), 1
    ):
        lines.append(f"{number}. {component.name}")
        lines += _field("What", [component.description])
        lines += _field("In", binaries)
        lines += _field("Taken from", files)
        lines += _field("Package", [f"{component.package} {version}"])
        lines += _field("Licence", [licence.expression])
        lines += _field("Texts", [", ".join(own) + " below"])
        lines.append("")
    lines += _heading(TEXTS_HEADING, "-")
    for index, (text_title, sources, text) in enumerate(texts):
        lines.append(f"[{_text_label(index)}] {text_title}")
        lines += _field("From", sources)
        lines += ["", text, "", ""]
    return "\n".join(lines).rstrip("\n") + "\n"


def components_named(text):
    """The component names of a notices file's list of components."""
    names = []
    inside = False
    for line in text.splitlines():
        if line == COMPONENTS_HEADING:
            inside = True
        elif line == TEXTS_HEADING:
            break
        elif inside:
            entry = re.match(r"^\d+\. (.+)$", line)
            if entry:
                names.append(entry.group(1))
    return names
