#!/usr/bin/env python3
"""Test suites and test cases are named in one style, GoogleTest's own:
camel case, starting with a capital, letters and digits only (an underscore
would also make GoogleTest's generated class names ambiguous).

    test_names.py <folder>...

Reads every TEST, TEST_F, TEST_P, TYPED_TEST and INSTANTIATE_TEST_SUITE_P in
the C++ files below the folders. The names that a parameterised suite makes
for its instances come from its own name generator, which follows the same
style."""
import pathlib
import re
import sys

MACRO = re.compile(
    r"^\s*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P|INSTANTIATE_TEST_SUITE_P)\s*\(\s*"
    r"([A-Za-z0-9_]+)\s*,\s*([A-Za-z0-9_]+)", re.MULTILINE)
CAMEL = re.compile(r"^[A-Z][A-Za-z0-9]*$")


def offenders(folders):
    for folder in folders:
        for path in sorted(pathlib.Path(folder).rglob("*.cpp")):
            text = path.read_text(encoding="utf-8", errors="replace")
            for match in MACRO.finditer(text):
                macro, first, second = match.groups()
                line = text.count("\n", 0, match.start()) + 1
                # INSTANTIATE_TEST_SUITE_P(Prefix, Suite, ...): both are names.
                for name in (first, second):
                    if not CAMEL.match(name):
                        yield f"{path}:{line}: {macro}({first}, {second}): '{name}'"


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    found = list(offenders(sys.argv[1:]))
    if found:
        print("test names not in camel case:")
        print("\n".join("  " + line for line in found))
        return 1
    print("test_names: every suite and case is named in camel case")
    return 0


if __name__ == "__main__":
    sys.exit(main())
