"""The Debian packages of the toolchain that builds the release, each with
what the build takes from it and its licence (SPDX), for the bill of
materials.

This is the one list of them. scripts/lib/environment.sh installs more
(wine, GoogleTest, clang-format, osslsigncode: the tests', the formatter's
and the signer's), and names no licences, so it is not read here. The LLVM
packages carry the LLVM major version that the caller gives (--llvm-version),
the one setting that names it. python3 is left out: the build takes any
python3 on PATH, which need not be Debian's.
"""

LLVM_LICENCE = "Apache-2.0 WITH LLVM-exception"
GCC_LICENCE = "GPL-3.0-or-later AND GPL-3.0-or-later WITH GCC-exception-3.1"

# (package, with {llvm} for the LLVM major version; what the build takes
# from it; its licence, or None for the licences of the components that the
# binaries link from it, linked_components.py)
TOOLCHAIN = [
    ("clang-{llvm}", "the C and C++ compiler", LLVM_LICENCE),
    ("lld-{llvm}", "the linker, which writes the PDBs", LLVM_LICENCE),
    (
        "llvm-{llvm}",
        "llvm-ar, llvm-ranlib, llvm-objcopy (each binary's DWARF stripped) and "
        "llvm-pdbutil (the PDBs read)",
        LLVM_LICENCE,
    ),
    (
        "clang-tools-{llvm}",
        "clang-cl, which the archive's Microsoft-ABI toolchain file takes",
        LLVM_LICENCE,
    ),
    (
        "g++-mingw-w64-x86-64-posix",
        "libstdc++'s headers and libstdc++.a (posix threads)",
        GCC_LICENCE,
    ),
    ("gcc-mingw-w64-x86-64-posix", "libgcc.a and libgcc_eh.a", GCC_LICENCE),
    (
        "binutils-mingw-w64-x86-64",
        "windres, which compiles the version resources",
        "GPL-3.0-or-later",
    ),
    (
        "mingw-w64-x86-64-dev",
        "the Windows headers, the C runtime, the import libraries and winpthreads",
        None,
    ),
    ("cmake", "configures the build and installs the archive's files", "BSD-3-Clause"),
    ("ninja-build", "runs the build", "Apache-2.0"),
]


def toolchain(llvm_version):
    """[(package, purpose, licence or None)] for an LLVM major version."""
    if not str(llvm_version).isdigit():
        raise ValueError(f"--llvm-version {llvm_version}: a major version, such as 19")
    return [
        (name.format(llvm=llvm_version), purpose, licence) for name, purpose, licence in TOOLCHAIN
    ]
