"""The parts of the toolchain's runtime that the archive's binaries link
statically, which binary holds which, and the licence of each.

Which libraries a DLL or program took is read from the PDB beside it: lld
writes a module for every object it linked, with the archive (or object
file) it came from (`llvm-pdbutil dump -modules`). Each such file is the
build's own, the build's copy of a toolchain library (libstdc++.a, which
cmake/clang-mingw-w64-x86_64.cmake copies with its section symbols
restored), or a file of an installed Debian package (dpkg-query -S). A file
of a package that no component below covers, or a system file that no
package owns, fails the run: the notices would miss it.

The components, each with the package it comes from and where its licence
stands in that package's copyright file:

  libstdc++    libstdc++.a, libsupc++.a       g++-mingw-w64-x86-64-posix
  libgcc       libgcc.a, libgcc_eh.a, and GCC's gcc-mingw-w64-x86-64-posix
               crtbegin.o and crtend.o (which clang takes from the g++
               folder where it finds one)
  winpthreads  libpthread.a, libwinpthread.a  mingw-w64-x86-64-dev
  mingw-w64 runtime  every other file of mingw-w64-x86-64-dev: the start-up
               objects (dllcrt2.o, crt2u.o, and its own crtbegin.o and
               crtend.o, which a link without the g++ folder takes),
               libmingw32.a, libmingwex.a, libmsvcrt.a and the import
               libraries' stubs (libkernel32.a, ...)
"""

import os
import re
import subprocess

import debian_copyright
import debian_packages

GPL3 = "/usr/share/common-licenses/GPL-3"


class ComponentError(Exception):
    pass


class GccRuntimeLicence:
    """GPL-3.0-or-later with the GCC Runtime Library Exception 3.1, as GCC's
    copyright file states it for `runtime` (a name in its list of runtime
    libraries under the exception), with the GPL's text."""

    def __init__(self, runtime):
        self.runtime = runtime

    def read(self, package):
        path = debian_packages.copyright_file(package)
        statement = debian_copyright.excerpt(
            path, r"^GCC is Copyright", r"^ - libstdc\+\+-v3$", to_paragraph_end=True
        )
        if not re.search(rf"^ - {re.escape(self.runtime)}\b", statement, re.MULTILINE):
            raise ComponentError(
                f"{path}: {self.runtime} is not among the runtime libraries "
                "under the GCC Runtime Library Exception"
            )
        if GPL3 not in statement:
            raise ComponentError(f"{path}: the statement does not refer to {GPL3}")
        exception = debian_copyright.excerpt(
            path, r"^GCC RUNTIME LIBRARY EXCEPTION$", r"requirements of the license of GCC\.$"
        )
        if not re.search(r"^Version 3\.1,", exception, re.MULTILINE):
            raise ComponentError(f"{path}: the GCC Runtime Library Exception is not version 3.1")
        first = statement.split("\n\n", 1)[0]
        holder = " ".join(first.split()).removeprefix("GCC is ")
        return LicenceText(
            expression="GPL-3.0-or-later WITH GCC-exception-3.1",
            copyright_text=holder,
            notices=[
                ("GCC's copyright and licence statement", path, statement),
                ("The GCC Runtime Library Exception, version 3.1", path, exception),
                (
                    "The GNU General Public License, version 3",
                    GPL3,
                    debian_copyright.read(GPL3).rstrip(),
                ),
            ],
            extracted={},
        )


class Dep5Licence:
    """The paragraphs of a machine-readable copyright file for the files in
    `folders` of the upstream source, less those in `excluded`; `title`
    names them in the notices."""

    def __init__(self, title, folders, excluded=()):
        self.title = title
        self.folders = folders
        self.excluded = excluded

    def read(self, package):
        path = debian_packages.copyright_file(package)
        selection = debian_copyright.Dep5Selection(path, self.folders, self.excluded)
        return LicenceText(
            expression=selection.expression(),
            copyright_text=selection.copyright_text(),
            notices=[(self.title, path, selection.notice())],
            extracted={
                ref: (name, text, path) for ref, (name, text) in selection.extracted().items()
            },
        )


class LicenceText:
    """A component's licence as read at packaging time: its SPDX expression,
    its copyright holders, the notices to reproduce ((title, source, text)
    each) and the texts of its LicenseRefs ({id: (name, text, source)})."""

    def __init__(self, expression, copyright_text, notices, extracted):
        self.expression = expression
        self.copyright_text = copyright_text
        self.notices = notices
        self.extracted = extracted


class Component:
    def __init__(self, name, description, package, archives, licence):
        self.name = name
        self.description = description
        self.package = package
        self.archives = archives  # None: every file of the package that no other component names
        self.licence = licence


COMPONENTS = [
    Component(
        "libstdc++",
        "the GNU C++ standard library of GCC for mingw-w64 (posix threads), with its "
        "language support (libsupc++)",
        "g++-mingw-w64-x86-64-posix",
        ("libstdc++.a", "libsupc++.a"),
        GccRuntimeLicence("libstdc++-v3"),
    ),
    Component(
        "libgcc",
        "GCC's low-level runtime for mingw-w64: arithmetic helpers and the unwinder "
        "that C++ exceptions take",
        "gcc-mingw-w64-x86-64-posix",
        ("libgcc.a", "libgcc_eh.a", "crtbegin.o", "crtend.o"),
        GccRuntimeLicence("libgcc"),
    ),
    Component(
        "winpthreads",
        "mingw-w64's POSIX threads library, which the C++ library's threads, mutexes "
        "and condition variables stand on",
        "mingw-w64-x86-64-dev",
        ("libpthread.a", "libwinpthread.a"),
        Dep5Licence(
            "winpthreads' copyright and licences: the paragraphs of "
            "mingw-w64-libraries/winpthreads/",
            ("mingw-w64-libraries/winpthreads/",),
            ("mingw-w64-libraries/winpthreads/tests_pthread/",),
        ),
    ),
    Component(
        "mingw-w64 runtime",
        "mingw-w64's C runtime: the DLL and program start-up code, its additions to "
        "msvcrt.dll (libmingw32, libmingwex, libmsvcrt) and the import libraries' stubs",
        "mingw-w64-x86-64-dev",
        None,
        # "*" is the project's own licence (ZPL-2.1); the profiling
        # start-up code (profile/) is linked only by programs built with -pg.
        Dep5Licence(
            "mingw-w64's copyright and licences: the paragraphs of the project "
            "(Files: *) and of its C runtime, mingw-w64-crt/",
            ("*", "mingw-w64-crt/"),
            ("mingw-w64-crt/profile/",),
        ),
    ),
]


def binaries(folder):
    """The DLLs and programs below a folder, relative to it, sorted."""
    found = []
    for where, _, files in os.walk(folder):
        for name in files:
            if name.lower().endswith((".dll", ".exe")):
                found.append(os.path.relpath(os.path.join(where, name), folder))
    return sorted(found)


def _pdbutil(llvm_bin_dir, *arguments):
    tool = os.path.join(llvm_bin_dir, "llvm-pdbutil")
    try:
        done = subprocess.run([tool, *arguments], capture_output=True, text=True, check=False)
    except FileNotFoundError as error:
        raise ComponentError(f"{tool} not found (--llvm-bin-dir)") from error
    if done.returncode != 0:
        raise ComponentError(f"{tool} {' '.join(arguments)}: {done.stderr.strip()}")
    return done.stdout


def linked_files(pdb, llvm_bin_dir):
    """The files that the link of a PDB's binary read modules from."""
    files = set()
    module = None
    for line in _pdbutil(llvm_bin_dir, "dump", "-modules", pdb).splitlines():
        head = re.match(r"^\s*Mod \d+ \| `(.*)`:\s*$", line)
        if head:
            module = head.group(1)
            continue
        obj = re.match(r"^\s*Obj: `(.*)`:\s*$", line)
        if obj and module is not None:
            path = obj.group(1) or module
            if path and path != "* Linker *" and not path.lower().endswith(".res"):
                files.add(path)
            module = None
    if not files:
        raise ComponentError(f"{pdb}: no modules (is it a PDB of lld's?)")
    return files


def compilers(pdb, llvm_bin_dir):
    """The compilers that the PDB's compile records name (S_COMPILE3)."""
    found = set()
    for line in _pdbutil(llvm_bin_dir, "dump", "-symbols", pdb).splitlines():
        version = re.search(r"\bVer = ([^,]+), language", line)
        if version and version.group(1) != "LLVM Linker":
            found.add(version.group(1).strip())
    return found


def _base_name(path):
    return re.split(r"[\\/]", path)[-1]


class Linked:
    """What the binaries of a folder link: for each binary, {component name:
    the system files it took of that component}; the compilers that the
    PDBs name."""

    def __init__(self, folder, llvm_bin_dir):
        self.folder = folder
        self._originals = {}
        self.binaries = binaries(folder)
        if not self.binaries:
            raise ComponentError(f"{folder}: no DLL or program")
        read = {}
        self.compilers = set()
        for binary in self.binaries:
            pdb = os.path.join(folder, os.path.splitext(binary)[0] + ".pdb")
            if not os.path.isfile(pdb):
                raise ComponentError(f"{binary}: no PDB beside it, which tells what it links")
            read[binary] = linked_files(pdb, llvm_bin_dir)
            self.compilers |= compilers(pdb, llvm_bin_dir)
        system = {path for paths in read.values() for path in paths if path.startswith("/")}
        owner = debian_packages.owners(system)
        self.by_binary = {}
        for binary, paths in read.items():
            taken = {}
            for path in sorted(paths):
                found = self._component_of(binary, path, owner)
                if found is not None:
                    component, original = found
                    taken.setdefault(component.name, set()).add(original)
            self.by_binary[binary] = taken
        self.components = [
            c for c in COMPONENTS if any(c.name in t for t in self.by_binary.values())
        ]

    def _component_of(self, binary, path, owner):
        """(component, the system file) of a linked file, or None for the build's own."""
        base = _base_name(path)
        if path in owner:
            package = owner[path]
            for component in COMPONENTS:
                if (
                    component.package == package
                    and component.archives
                    and base in component.archives
                ):
                    return component, path
            for component in COMPONENTS:
                if component.package == package and component.archives is None:
                    return component, path
            raise ComponentError(
                f"{binary} links {path} of the package {package}, "
                "which no component of the notices covers (linked_components.py)"
            )
        for component in COMPONENTS:
            if component.archives and base in component.archives:
                return component, self._original(component, base)
        if path.startswith("/usr/"):
            raise ComponentError(f"{binary} links {path}, which no installed package owns")
        return None

    def _original(self, component, base):
        """The file of the component's package that the build's copy `base` was made from."""
        key = (component.package, base)
        if key not in self._originals:
            matches = [
                p
                for p in debian_packages.files_of(component.package)
                if os.path.basename(p) == base
            ]
            if len(matches) != 1:
                raise ComponentError(
                    f"the build's {base}: {len(matches)} files of that name in "
                    f"{component.package}, not one: {', '.join(matches)}"
                )
            self._originals[key] = matches[0]
        return self._originals[key]

    def binaries_of(self, component):
        return [b for b in self.binaries if component.name in self.by_binary[b]]

    def files_of(self, component):
        return sorted(
            {f for taken in self.by_binary.values() for f in taken.get(component.name, ())}
        )
