#!/usr/bin/env python3
"""Every symbol that the library's own code defines lies in its namespace,
proxy_korvex, or in one of the namespaces the suite gives its parts (dalo for
the component framework, logging for the logging binding, korvex for the
bus). Run over the objects of the library's core with the toolchain's nm:

    product_namespaces.py <nm> <archive or object>...

The outermost name of each defined external C++ symbol is read from its
mangled form, so a class, function or variable at global scope, or in a
namespace of its own, is caught wherever it is declared. Instantiations of
the standard library, the runtime's own symbols and the two C exports are
not the library's names and pass."""
import re
import subprocess
import sys

OWN = {"proxy_korvex", "dalo", "logging", "korvex"}
NOT_OURS = {"std", "__gnu_cxx", "__cxxabiv1", "_GLOBAL__N_1"}
C_EXPORTS = {"DaloCreateObject", "DaloDestroyObject"}
# Special names around the one they are made for: vtable, VTT, typeinfo and
# its name, construction vtable, guard variable, thunks, TLS wrappers,
# reference temporaries, and a function's local statics (Z).
SPECIAL = re.compile(r"^(?:T[VTISC]|GV|GR|TW|TH|Thn?\d+_|Tvn?\d+_n?\d+_|Tc|Z)")


def outermost(mangled):
    """The first component of a mangled name's scope, or None for a name that
    is not a C++ name (a C symbol or one of the runtime's)."""
    if not mangled.startswith("_Z"):
        return None
    rest = SPECIAL.sub("", mangled[2:], count=1)
    if rest.startswith("L"):
        return "_GLOBAL__N_1"  # internal linkage
    if rest.startswith("N"):
        rest = re.sub(r"^N[rVKRO]*", "", rest)
    if rest.startswith("S") and not rest.startswith("S_"):
        return "std"  # St, Sa, Sb, Ss, Si, So, Sd
    digits = re.match(r"\d+", rest)
    if not digits:
        return "?" + rest[:20]
    length = int(digits.group())
    return rest[digits.end():digits.end() + length]


def defined_symbols(nm, files, *options):
    """The names of the defined external symbols, in nm's order; file names
    and blank lines are left out."""
    listing = subprocess.run([nm, "--defined-only", "--extern-only", *options, *files],
                             check=True, capture_output=True, text=True).stdout
    return [parts[2] for parts in (line.split(None, 2) for line in listing.splitlines())
            if len(parts) == 3]


def is_stray(symbol):
    if symbol in C_EXPORTS:
        return False
    scope = outermost(symbol)
    if scope is None:
        # A C name of our own; the runtime's and the linker's start so.
        return not symbol.startswith((".", "_", "GCC_except_table"))
    return scope not in OWN and scope not in NOT_OURS


def main():
    if len(sys.argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    nm, files = sys.argv[1], sys.argv[2:]
    mangled = defined_symbols(nm, files)
    found = sorted({symbol for symbol in mangled if is_stray(symbol)})
    if found:
        shown = dict(zip(mangled, defined_symbols(nm, files, "-C")))
        print("defined outside proxy_korvex, dalo, logging and korvex:")
        for symbol in found:
            print(f"  {shown.get(symbol, symbol)}  ({symbol})")
        return 1
    print("product_namespaces: every symbol of the library's own code is in its namespaces")
    return 0


if __name__ == "__main__":
    sys.exit(main())
