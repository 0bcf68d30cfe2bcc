#!/usr/bin/env python3
"""The release archive's README.md: made from its template, checked against
the archive, and its commands taken out to be run.

    archive_readme.py generate --template package/README.md --readme README.md
                               --version 1.0.0 [--git-tree <source folder>]
                               --output <file>
    archive_readme.py changelog --input CHANGELOG.md --output <file>
    archive_readme.py check-paths [--no-pdbs] <README.md> <unpacked archive folder>
    archive_readme.py check-texts [--no-pdbs] [--source-readme README.md]
                                  <unpacked archive folder>
    archive_readme.py commands <README.md>

generate: the template with @VERSION@, @COMMIT@ and @TREE_STATE@ replaced,
every line
"<!-- from README.md: <name> -->" replaced by the part of the source tree's
README between "<!-- shared with the archive's README: <name> -->" and
"<!-- end of <name> -->". A part that
the template names and the README lacks (or has twice), or a part of the
README that the template never names, is an error: the two cannot drift
apart unnoticed. @COMMIT@ is the commit of the git checkout that
--git-tree names (the source tree: its own checkout, not one that holds
it), @TREE_STATE@ "clean" when git status shows nothing, else "modified
(changes not committed)"; outside a checkout of its own, both say
"unknown". The output is written only when it changes, so that the build
may make it every time.

changelog: the changelog without its "### The source tree" parts (the
changes to the build, its scripts and its tests alone), for the archive.

check-paths: every path that the README names (in code spans, and in the
words of its shell blocks) must be in the archive. A path is a word with a
"/" in it, relative to the archive's folder ($PWD/ in front is dropped, and
so is a -D<name>= or --<option>=); absolute paths, Windows paths, URLs,
placeholders (<...>, $VARIABLE, *) and out/, where the README's commands put
what they build, are not the archive's. <proxy_korvex/...> must be a header
in include/. Prints each missing path with its line; exits 1 if any. With
--no-pdbs (a folder installed from a build that writes no PDBs, the g++
one), a PDB's path stands for the DLL or program whose PDB it is: that
must be there.

check-texts: every text file of the archive (the README, the changelog,
the CMake package's files, the scenario, the headers, the examples, the
toolchain files) names only what the archive has, so that it reads true to
a holder of the archive, who has no source tree:
  - a relative path (a word with a "/" that names a file by its extension,
    ends with "/", or starts with a folder of the archive or of the source
    tree: src/, scripts/, cmake/, build/, tests/, ...) must lie in the
    archive, from its top or from the file's own folder; ${VAR}/... counts
    for the variables that name a folder of the archive
    (CMAKE_CURRENT_LIST_DIR, PACKAGE_PREFIX_DIR, ...);
  - a header included with quotes, and <proxy_korvex/...> and
    <proxy_korvex_devkit/...>, must be in the archive (beside the file or in
    include/);
  - the README runs wine64 under setarch x86_64 -R, as its wine section
    says: in its shell blocks, never without it, and never "$WINE64"
    quoted (that variable holds the whole command line);
  - a section of the README named from another file (README, "<heading>")
    must be a heading of the archive's README; with --source-readme, a
    quoted heading of the source tree's README that the archive's README
    names, ("<heading>"), must be one of its own headings too.
The folder out/, where the README's commands write, is not read, nor
THIRD-PARTY-NOTICES.txt: it quotes other projects' copyright files, whose
paths name those projects' sources. What lies
outside the archive by nature is not a hit: absolute paths (the
system's: /usr/lib/wine/wine64), Windows paths, URLs, placeholders (<...>,
$VARIABLE, *), out/ in the README (where its commands write), the headers
of ALLOWED_INCLUDE_ROOTS. Prints each hit with its file and line; exits 1
if any.

commands: the shell blocks that follow a line "<!-- run when the archive is
made -->", in order, as one script.
"""

import argparse
import bisect
import os
import re
import subprocess
import sys

REGION_START = re.compile(r"^<!-- shared with the archive's README: (.+) -->$")
REGION_END = re.compile(r"^<!-- end of (.+) -->$")
INSERT = re.compile(r"^<!-- from README\.md: (.+) -->$")
RUN_MARKER = "<!-- run when the archive is made -->"
FENCE = re.compile(r"^```(\S*)\s*$")
CODE_SPAN = re.compile(r"`([^`]+)`")
PATH_WORD = re.compile(r"^[A-Za-z0-9_.+-]+(/[A-Za-z0-9_.+-]*)+$")
OUTPUT_FOLDER = "out/"
# Other projects' texts, quoted as they are: their paths are theirs.
QUOTED_TEXTS = ("THIRD-PARTY-NOTICES.txt",)
SOURCE_TREE_PART = "### The source tree"

# check-texts: the top folders of the source tree that the archive does not
# have; a path that starts with one names the source tree unless the
# archive happens to have it.
SOURCE_TREE_FOLDERS = {"src", "scripts", "cmake", "build", "tests", "native", "fuzz",
                       "bench", "interfaces", "package"}
# Headers of other packages that the examples include: GoogleTest's.
ALLOWED_INCLUDE_ROOTS = {"gtest", "gmock"}
# ${VARIABLE}/... in the archive's CMake files: the folder each names,
# relative to the archive (None: the file's own folder). Any other variable
# is a placeholder (a build folder, a team's own).
FOLDER_VARIABLES = {"CMAKE_CURRENT_LIST_DIR": None, "CMAKE_CURRENT_SOURCE_DIR": None,
                    "PACKAGE_PREFIX_DIR": "", "_IMPORT_PREFIX": "", "PWD": "",
                    "proxy_korvex_SCENARIOS_DIR": "devkit/scenarios"}
VARIABLE_PATH = re.compile(r"\$\{?([A-Za-z_][A-Za-z0-9_]*)\}?(/[^\s`\"'()\[\]{},;=<>|]*)")
QUOTED_INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
ANGLE_INCLUDE = re.compile(r"<([A-Za-z0-9_]+)/([A-Za-z0-9_./]+\.h)>")
TOKEN_SPLIT = re.compile(r"[\s`\"'()\[\]{},;=<>|]+")
FILE_EXTENSION = re.compile(r"\.[A-Za-z][A-Za-z0-9]{0,5}$")
HEADING = re.compile(r"^#{1,6}\s+(.+?)\s*$")
COMMENT_MARK = re.compile(r"^\s*(#+|//+|/?\*+)\s?")
README_SECTION = re.compile(r"README(?:\.md)?(?:'s)?,?\s+(?:section\s+)?\"([^\"]+)\"")
README_BARE_SECTION = re.compile(r"README(?:\.md)?,\s+([A-Z][A-Za-z' -]*[A-Za-z])\)")
# check-texts: wine64 as the command of a README's shell line (first, after
# any NAME=value, or after ;, &&, | or a parenthesis): it must be run by
# setarch instead (README, "Running your tests under wine").
WINE_COMMAND = re.compile(
    r"(?:^|[;&|(])\s*(?:[A-Za-z_][A-Za-z0-9_]*=\S*\s+)*((?:\S*/)?wine64)(?=\s|$)")
SETARCH = "setarch x86_64 -R"
# Commands that act on a build of the source tree, which a holder of the
# archive does not have.
SOURCE_TREE_COMMAND = re.compile(r"cmake\s+--install\b|--preset\b")
# The targets and tests that the source tree's CMake files define (outside
# examples/, which the archive has), those with a "_" in their names.
SOURCE_TREE_NAME = re.compile(
    r"\b(?:add_test\(\s*NAME|add_executable\(|add_library\(|pk_add_[a-z_]+\()\s*([A-Za-z0-9_]+)")
QUOTED_HEADING = re.compile(r"\(\"([A-Z][^\"]*)\"\)|(?:see|in|of) \"([A-Z][^\"]*)\"")


def fail(message):
    sys.exit(f"archive_readme.py: {message}")


def regions(readme_lines):
    """The shared parts of the source tree's README, by name."""
    found = {}
    name = None
    body = []
    for number, line in enumerate(readme_lines, 1):
        start = REGION_START.match(line)
        end = REGION_END.match(line)
        if start:
            if name is not None:
                fail(f"README.md:{number}: '{start.group(1)}' starts inside '{name}'")
            name, body = start.group(1), []
            if name in found:
                fail(f"README.md:{number}: a second part named '{name}'")
        elif end and name is not None:
            if end.group(1) != name:
                fail(f"README.md:{number}: ends '{end.group(1)}' inside '{name}'")
            found[name] = body
            name = None
        elif name is not None:
            body.append(line)
    if name is not None:
        fail(f"README.md: the part '{name}' has no \"<!-- end of {name} -->\" line")
    return found


def git(tree, *arguments):
    """git's output in the tree, or None where git fails (no checkout)."""
    try:
        done = subprocess.run(["git", "-C", tree, *arguments], capture_output=True,
                              text=True, check=False)
    except OSError:
        return None
    return done.stdout if done.returncode == 0 else None


def source_state(tree):
    """(commit, tree state) of the source tree's own checkout."""
    unknown = ("unknown", "unknown (not built from a git checkout)")
    if tree is None:
        return unknown
    top = git(tree, "rev-parse", "--show-toplevel")
    if top is None or os.path.realpath(top.strip()) != os.path.realpath(tree):
        return unknown
    commit = git(tree, "rev-parse", "--verify", "HEAD")
    status = git(tree, "status", "--porcelain")
    if commit is None or status is None:
        return unknown
    return commit.strip(), "clean" if not status.strip() else "modified (changes not committed)"


def write_if_changed(path, text):
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    if os.path.exists(path):
        with open(path, encoding="utf-8") as file:
            if file.read() == text:
                return
    with open(path, "w", encoding="utf-8") as file:
        file.write(text)


def generate(args):
    commit, tree_state = source_state(args.git_tree)
    with open(args.template, encoding="utf-8") as file:
        template = file.read()
    for marker, value in (("@VERSION@", args.version), ("@COMMIT@", commit),
                          ("@TREE_STATE@", tree_state)):
        template = template.replace(marker, value)
    template = template.splitlines()
    with open(args.readme, encoding="utf-8") as file:
        shared = regions(file.read().splitlines())
    out = []
    used = set()
    for number, line in enumerate(template, 1):
        insert = INSERT.match(line)
        if insert:
            name = insert.group(1)
            if name not in shared:
                fail(f"{args.template}:{number}: README.md has no part '{name}'")
            used.add(name)
            out.extend(shared[name])
        else:
            out.append(line)
    unused = sorted(set(shared) - used)
    if unused:
        fail(f"{args.template} never names the shared part(s) of README.md: {', '.join(unused)}")
    write_if_changed(args.output, "\n".join(out) + "\n")


def changelog(args):
    with open(args.input, encoding="utf-8") as file:
        lines = file.read().splitlines()
    out = []
    dropping = False
    for line in lines:
        heading = re.match(r"^(#+) ", line)
        if heading and len(heading.group(1)) <= 3:
            dropping = line == SOURCE_TREE_PART
        if not dropping:
            out.append(line)
    while out and not out[-1].strip():
        out.pop()
    write_if_changed(args.output, "\n".join(out) + "\n")


def candidate(word):
    """The archive path a word names, or None when it names none."""
    word = word.strip("\"'(),;.:")
    word = re.sub(r"^(-D[A-Za-z0-9_]+=|--[a-z-]+=)", "", word)
    word = re.sub(r"^\"?\$(PWD|\{PWD\})\"?/", "", word).strip("\"'")
    include = re.match(r"^<(proxy_korvex/[A-Za-z0-9_.]+)>$", word)
    if include:
        return "include/" + include.group(1)
    if word.startswith(OUTPUT_FOLDER) or word.startswith("../") or not PATH_WORD.match(word):
        return None
    return word


def named_paths(lines):
    """(line number, path) for every path the README names."""
    in_block = None
    for number, line in enumerate(lines, 1):
        fence = FENCE.match(line)
        if fence:
            in_block = None if in_block is not None else fence.group(1)
            continue
        if in_block is None:
            words = CODE_SPAN.findall(line)
            words = [part for span in words for part in span.split()]
        elif in_block == "sh":
            words = line.split("#", 1)[0].split()
        else:
            continue
        for word in words:
            path = candidate(word)
            if path is not None:
                yield number, path


def check_paths(args):
    with open(args.readme, encoding="utf-8") as file:
        lines = file.read().splitlines()
    missing = []
    checked = set()
    for number, path in named_paths(lines):
        checked.add(path)
        if args.no_pdbs and path.endswith(".pdb"):
            stem = os.path.join(args.root, path[: -len(".pdb")])
            there = os.path.exists(stem + ".dll") or os.path.exists(stem + ".exe")
        else:
            there = os.path.exists(os.path.join(args.root, path))
        if not there:
            missing.append(f"{args.readme}:{number}: {path}")
    for line in missing:
        print(f"not in the archive: {line}")
    if missing:
        return 1
    print(f"{args.readme}: all {len(checked)} paths it names are in {args.root}")
    return 0


def headings(lines):
    """The headings of a README, outside its code blocks."""
    found = set()
    in_block = False
    for line in lines:
        if FENCE.match(line):
            in_block = not in_block
        elif not in_block and HEADING.match(line):
            found.add(HEADING.match(line).group(1))
    return found


def text_of(path):
    """The file's lines, or None when it is not text (a DLL, a PDB)."""
    with open(path, "rb") as file:
        data = file.read()
    if b"\0" in data:
        return None
    try:
        return data.decode("utf-8").splitlines()
    except UnicodeDecodeError:
        return None


class TextCheck:
    """The hits of check-texts in one archive folder."""

    def __init__(self, root, no_pdbs, source_headings, source_names):
        self.root = root
        self.no_pdbs = no_pdbs
        self.top = set(os.listdir(root)) - {OUTPUT_FOLDER.strip("/")}
        # A name that the archive has too (proxy_korvex, for its DLL) is not
        # the source tree's alone.
        stems = set()
        for folder, folders, files in os.walk(root):
            folders[:] = [sub for sub in folders
                          if not (folder == root and sub + "/" == OUTPUT_FOLDER)]
            stems.update(name.split(".")[0] for name in folders + files)
        self.source_names = source_names - stems
        with open(os.path.join(root, "README.md"), encoding="utf-8") as file:
            self.headings = headings(file.read().splitlines())
        self.source_headings = source_headings
        self.hits = []
        self.checked = 0

    def there(self, path):
        """Whether the archive has this path (absolute, below the root)."""
        path = os.path.normpath(path)
        if os.path.commonpath([path, self.root]) != self.root:
            return False
        if self.no_pdbs and path.endswith(".pdb"):
            stem = path[: -len(".pdb")]
            return os.path.exists(stem + ".dll") or os.path.exists(stem + ".exe")
        return os.path.exists(path)

    def hit(self, name, number, what):
        self.hits.append(f"{name}:{number}: {what}")

    def path(self, name, number, folder, word, why):
        """A relative path: from the archive's top, or from the file's folder."""
        self.checked += 1
        if not (self.there(os.path.join(self.root, word)) or self.there(os.path.join(folder, word))):
            self.hit(name, number, f"{word}: {why}")

    def words(self, name, number, folder, line, is_readme):
        for match in ANGLE_INCLUDE.finditer(line):
            top, rest = match.groups()
            if top in ("proxy_korvex", "proxy_korvex_devkit"):
                self.path(name, number, self.root, f"include/{top}/{rest}", "no such header")
            elif top not in ALLOWED_INCLUDE_ROOTS:
                self.hit(name, number, f"<{top}/{rest}>: a header of neither the archive nor "
                         "the packages it names")
        line = ANGLE_INCLUDE.sub(" ", line)
        for match in VARIABLE_PATH.finditer(line):
            variable, rest = match.group(1), match.group(2).rstrip(".:")
            if any(mark in rest for mark in "\\$*%@") or (
                    is_readme and variable == "PWD" and rest.startswith("/" + OUTPUT_FOLDER)):
                continue
            if variable in FOLDER_VARIABLES and rest.strip("/"):
                base = FOLDER_VARIABLES[variable]
                base = folder if base is None else os.path.join(self.root, base)
                self.path(name, number, base, rest.strip("/"),
                          f"not in the archive (${{{variable}}} is {os.path.relpath(base, self.root)})")
        line = VARIABLE_PATH.sub(" ", line)
        for match in SOURCE_TREE_COMMAND.finditer(line):
            self.hit(name, number, f"{match.group(0)}: a command on a build of the source tree")
        for word in re.findall(r"[A-Za-z0-9_]+", line):
            if word in self.source_names:
                self.hit(name, number, f"{word}: a target or test of the source tree")
        for word in TOKEN_SPLIT.split(line):
            word = word.rstrip(".:!?")
            if ("/" not in word or "://" in word or word.startswith(("/", "~"))
                    or any(mark in word for mark in "\\$*%@") or "..." in word):
                continue
            if is_readme and word.startswith(OUTPUT_FOLDER):
                continue
            first = word.split("/")[0]
            if first in (".", ".."):
                self.path(name, number, folder, word, "not in the archive")
            elif first in SOURCE_TREE_FOLDERS and first not in self.top:
                self.path(name, number, folder, word, "a folder of the source tree, not of the archive")
            elif word.endswith("/") or FILE_EXTENSION.search(word) or first in self.top:
                self.path(name, number, folder, word, "not in the archive")

    def sections(self, name, lines, is_readme):
        """The README's sections that the file names."""
        if is_readme or not name.endswith(".md"):
            lines = [COMMENT_MARK.sub("", line) for line in lines]
        # Joined, for a name that a line break splits; each offset's line.
        text = " ".join(lines)
        starts = []
        offset = 0
        for line in lines:
            starts.append(offset)
            offset += len(line) + 1

        def line_of(at):
            return bisect.bisect_right(starts, at)

        for pattern in (README_SECTION, README_BARE_SECTION):
            for match in pattern.finditer(text):
                section = " ".join(match.group(1).split())
                if section not in self.headings:
                    self.hit(name, line_of(match.start()),
                             f'README, "{section}": the archive\'s README has no such section')
        if is_readme and self.source_headings:
            for match in QUOTED_HEADING.finditer(text):
                section = " ".join((match.group(1) or match.group(2)).split())
                if section in self.source_headings and section not in self.headings:
                    self.hit(name, line_of(match.start()),
                             f'"{section}": a section of the source tree\'s README, not of this one')

    def wine(self, name, number, line, in_shell):
        """A README runs every program as its wine section says: under
        setarch x86_64 -R, through $WINE64 unquoted where it names that."""
        if '"$WINE64"' in line:
            self.hit(name, number, '"$WINE64": one word, not the command line that $WINE64 holds')
        if not in_shell:
            return
        for match in WINE_COMMAND.finditer(line.split("#", 1)[0]):
            self.hit(name, number, f"{match.group(1)} run without {SETARCH} in front")

    def file(self, path):
        lines = text_of(path)
        if lines is None:
            return
        name = os.path.relpath(path, self.root)
        folder = os.path.dirname(path)
        is_readme = name == "README.md"
        in_block = None
        for number, line in enumerate(lines, 1):
            if is_readme:
                fence = FENCE.match(line)
                if fence:
                    in_block = None if in_block is not None else fence.group(1)
                self.wine(name, number, line, in_block == "sh" and not fence)
            include = QUOTED_INCLUDE.match(line)
            if include:
                header = include.group(1)
                self.checked += 1
                if not any(self.there(os.path.join(base, header))
                           for base in (folder, os.path.join(self.root, "include"))):
                    self.hit(name, number, f'"{header}": an included header the archive lacks')
                continue
            self.words(name, number, folder, line, is_readme)
        self.sections(name, lines, is_readme)


def check_texts(args):
    root = os.path.abspath(args.root)
    source_headings = set()
    if args.source_readme:
        with open(args.source_readme, encoding="utf-8") as file:
            source_headings = headings(file.read().splitlines())
    source_names = set()
    if args.source_tree:
        for folder, subfolders, names in os.walk(args.source_tree):
            subfolders[:] = [sub for sub in subfolders
                             if not sub.startswith(".") and sub not in ("build", "examples")]
            for name in names:
                if name == "CMakeLists.txt" or name.endswith(".cmake"):
                    with open(os.path.join(folder, name), encoding="utf-8") as file:
                        # A name of one word ("client") is a word of the
                        # texts as well.
                        source_names.update(found for found in SOURCE_TREE_NAME.findall(file.read())
                                            if "_" in found)
    check = TextCheck(root, args.no_pdbs, source_headings, source_names)
    files = 0
    for folder, subfolders, names in os.walk(root):
        # out/: what the README's commands build, not the archive's.
        subfolders[:] = sorted(sub for sub in subfolders
                               if not (folder == root and sub + "/" == OUTPUT_FOLDER))
        for name in sorted(names):
            if folder == root and name in QUOTED_TEXTS:
                continue
            files += 1
            check.file(os.path.join(folder, name))
    for line in check.hits:
        print(f"names what the archive lacks: {line}")
    if check.hits:
        return 1
    print(f"{root}: the {files} files name only what the archive has "
          f"({check.checked} paths and headers)")
    return 0


def commands(args):
    with open(args.readme, encoding="utf-8") as file:
        lines = file.read().splitlines()
    script = []
    armed = False
    in_block = False
    for line in lines:
        if in_block:
            if FENCE.match(line):
                in_block = False
                script.append("")
            else:
                script.append(line)
        elif line == RUN_MARKER:
            armed = True
        elif armed and FENCE.match(line):
            if FENCE.match(line).group(1) != "sh":
                fail(f"{args.readme}: a block to run is not an sh block: {line}")
            armed, in_block = False, True
    if not script:
        fail(f"{args.readme}: no block follows \"{RUN_MARKER}\"")
    print("\n".join(script))
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    commands_parser = parser.add_subparsers(dest="command", required=True)
    made = commands_parser.add_parser("generate")
    for option in ("template", "readme", "version", "output"):
        made.add_argument(f"--{option}", required=True)
    made.add_argument("--git-tree")
    changes = commands_parser.add_parser("changelog")
    for option in ("input", "output"):
        changes.add_argument(f"--{option}", required=True)
    paths = commands_parser.add_parser("check-paths")
    paths.add_argument("--no-pdbs", action="store_true")
    paths.add_argument("readme")
    paths.add_argument("root")
    texts = commands_parser.add_parser("check-texts")
    texts.add_argument("--no-pdbs", action="store_true")
    texts.add_argument("--source-readme")
    texts.add_argument("--source-tree")
    texts.add_argument("root")
    run = commands_parser.add_parser("commands")
    run.add_argument("readme")
    args = parser.parse_args()
    if args.command == "generate":
        generate(args)
        return 0
    if args.command == "changelog":
        changelog(args)
        return 0
    if args.command == "check-paths":
        return check_paths(args)
    if args.command == "check-texts":
        return check_texts(args)
    return commands(args)


if __name__ == "__main__":
    sys.exit(main())
