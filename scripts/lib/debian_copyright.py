"""Licence texts from a Debian package's copyright file, and the SPDX
identifiers of the licences they name.

Two kinds of copyright file are read:

- the machine-readable format (DEP-5: "Format: https://www.debian.org/doc/
  packaging-manuals/copyright-format/1.0/"): paragraphs of "Files:",
  "Copyright:" and "License:", and stand-alone "License:" paragraphs that
  hold the text of a licence that several paragraphs name. The paragraphs
  of the files a component is built from are selected by the folders of
  their Files patterns (dep5_selection).
- free text (GCC's): an excerpt between two lines, each found by a regular
  expression (excerpt).

Nothing is guessed: a copyright file that lacks a paragraph or an anchor
line it should have fails (CopyrightError), naming the file, so that a
new version of a package that words its file differently is noticed.
"""

import re

DEP5_FORMAT = re.compile(
    r"^Format: https?://www\.debian\.org/doc/packaging-manuals/copyright-format/1\.0/?"
)

# The Debian licence names of the copyright files read here and their SPDX
# identifiers, where the text is that licence. A name not in this table
# becomes LicenseRef-<name>, with its text extracted from the file.
SPDX_OF_DEBIAN_NAME = {
    "ZPL-2.1": "ZPL-2.1",
    "expat": "MIT",
    "Expat": "MIT",
    "MIT": "MIT",
    "BSD-2-clause": "BSD-2-Clause",
    "BSD-2-clause-NetBSD": "BSD-2-Clause",
    "BSD-3-clause": "BSD-3-Clause",
    "BSD-3-clause-Lockless": "BSD-3-Clause",
    "ISC": "ISC",
    "GPL-2+": "GPL-2.0-or-later",
    "GPL-3+": "GPL-3.0-or-later",
    "LGPL-2+": "LGPL-2.0-or-later",
    "LGPL-2.1+": "LGPL-2.1-or-later",
}


class CopyrightError(Exception):
    pass


def read(path):
    try:
        with open(path, encoding="utf-8") as file:
            return file.read()
    except OSError as error:
        raise CopyrightError(f"{path}: {error}") from error


def spdx_id(debian_name):
    """The SPDX identifier of a Debian licence name, or a LicenseRef."""
    if debian_name in SPDX_OF_DEBIAN_NAME:
        return SPDX_OF_DEBIAN_NAME[debian_name]
    return "LicenseRef-" + re.sub(r"[^A-Za-z0-9.-]", "-", debian_name)


def licence_names(expression):
    """The licence names of a DEP-5 License line ("BSD-2-clause-NetBSD and ISC")."""
    return [name for name in re.split(r"\s+(?:and|or)\s+|,\s*", expression.strip()) if name]


class Paragraph:
    """One paragraph of a DEP-5 file: its lines as they stand, and its fields."""

    def __init__(self, lines):
        self.lines = lines
        self.fields = {}
        name = None
        for line in lines:
            if line[:1] in (" ", "\t") and name is not None:
                self.fields[name].append(line)
                continue
            field = re.match(r"^([A-Za-z-]+):\s?(.*)$", line)
            if field:
                name = field.group(1)
                self.fields[name] = [field.group(2)]

    def value(self, name):
        return self.fields.get(name)

    @property
    def files(self):
        value = self.value("Files")
        return " ".join(value).split() if value else []

    @property
    def licence(self):
        """(the License line's expression, the text below it or "")."""
        value = self.value("License")
        if value is None:
            return None, ""
        return value[0].strip(), unfold(value[1:])

    @property
    def copyright(self):
        value = self.value("Copyright")
        if value is None:
            return ""
        return "\n".join(line.strip() for line in value if line.strip())

    @property
    def text(self):
        return "\n".join(self.lines)


def unfold(continuation_lines):
    """The text of a field's continuation lines: one leading space off, a
    line of "." an empty line."""
    out = []
    for line in continuation_lines:
        line = line[1:] if line[:1] in (" ", "\t") else line
        out.append("" if line.strip() == "." else line.rstrip())
    return "\n".join(out).strip("\n")


def dep5_paragraphs(path, text):
    if not DEP5_FORMAT.match(text):
        raise CopyrightError(f"{path} is not in Debian's machine-readable copyright format")
    paragraphs = []
    current = []
    for line in text.splitlines():
        if line.strip():
            current.append(line.rstrip())
        elif current:
            paragraphs.append(Paragraph(current))
            current = []
    if current:
        paragraphs.append(Paragraph(current))
    return paragraphs[1:]  # the first is the header


def _pattern_in(pattern, folders):
    return any(
        pattern == folder if folder == "*" else pattern.startswith(folder) for folder in folders
    )


class Dep5Selection:
    """The paragraphs of a DEP-5 file for the files of a component: those
    with a Files pattern in one of `folders` ("*" itself, or a folder with
    its "/") and not in one of `excluded`, and the stand-alone licence
    paragraphs that they name without a text of their own."""

    def __init__(self, path, folders, excluded=()):
        self.path = path
        paragraphs = dep5_paragraphs(path, read(path))
        standalone = {}
        for paragraph in paragraphs:
            name, body = paragraph.licence
            if paragraph.value("Files") is None and name is not None:
                standalone[name] = (paragraph, body)
        self.paragraphs = [
            paragraph
            for paragraph in paragraphs
            if any(
                _pattern_in(pattern, folders) and not _pattern_in(pattern, excluded)
                for pattern in paragraph.files
            )
        ]
        if not self.paragraphs:
            raise CopyrightError(f"{path}: no paragraph for the files in {', '.join(folders)}")
        # Each licence name, in the order of first mention, with its text:
        # the paragraph's own, else the stand-alone paragraph's.
        self.licences = {}
        referenced = []
        for paragraph in self.paragraphs:
            expression, body = paragraph.licence
            if expression is None:
                raise CopyrightError(
                    f"{path}: the paragraph of {paragraph.files[0]} has no License"
                )
            names = licence_names(expression)
            for name in names:
                if name in self.licences:
                    continue
                if body and len(names) == 1:
                    self.licences[name] = body
                elif name in standalone:
                    self.licences[name] = standalone[name][1]
                    if standalone[name][0] not in referenced:
                        referenced.append(standalone[name][0])
                else:
                    raise CopyrightError(f"{path}: the licence '{name}' has no text in the file")
        self.referenced = referenced

    def expression(self):
        ids = []
        for name in self.licences:
            if spdx_id(name) not in ids:
                ids.append(spdx_id(name))
        return " AND ".join(ids)

    def copyright_text(self):
        # DEP-5 gives the holders without the word; "public-domain" marks
        # files that have none.
        lines = []
        for paragraph in self.paragraphs:
            for holder in paragraph.copyright.splitlines():
                line = (
                    "Copyright " + holder
                    if holder != "public-domain"
                    else "Some files: public domain"
                )
                if line not in lines:
                    lines.append(line)
        return "\n".join(lines)

    def notice(self):
        """The selected paragraphs, then the stand-alone licences they name,
        as they stand in the file."""
        return "\n\n".join(paragraph.text for paragraph in self.paragraphs + self.referenced)

    def extracted(self):
        """{LicenseRef id: (Debian name, text)} for the licences without an
        SPDX identifier."""
        return {
            spdx_id(name): (name, text)
            for name, text in self.licences.items()
            if spdx_id(name).startswith("LicenseRef-")
        }


def excerpt(path, first, last, to_paragraph_end=False):
    """The lines of a copyright file from the first line that matches the
    regular expression `first` to the next that matches `last`, both
    included; with to_paragraph_end, on to the end of that line's
    paragraph."""
    lines = read(path).splitlines()
    start = next((i for i, line in enumerate(lines) if re.search(first, line)), None)
    if start is None:
        raise CopyrightError(f"{path}: no line matches /{first}/")
    end = next((i for i in range(start, len(lines)) if re.search(last, lines[i])), None)
    if end is None:
        raise CopyrightError(f"{path}: no line after /{first}/ matches /{last}/")
    while to_paragraph_end and end + 1 < len(lines) and lines[end + 1].strip():
        end += 1
    return "\n".join(line.rstrip() for line in lines[start : end + 1])
