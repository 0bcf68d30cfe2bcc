#!/usr/bin/env python3
"""cmake/archive_readme.py on planted inputs: check-texts refuses each kind
of reference to what an archive lacks and lets pass what lies outside it by
nature; generate names the commit of the source tree's own checkout and
whether it was clean, "unknown" elsewhere, the same bytes for the same
commit; changelog leaves out the parts about the source tree alone.

    archive_readme_test.py <cmake/archive_readme.py> <work folder>
"""

import os
import shutil
import subprocess
import sys

SCRIPT, WORK = sys.argv[1], sys.argv[2]
failures = []


def run(*arguments, cwd=None):
    return subprocess.run([sys.executable, SCRIPT, *arguments], capture_output=True, text=True,
                          cwd=cwd, check=False)


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as file:
        file.write(text)


# An archive with a README, a toolchain file, a header and an example; each
# case adds one file and names the hit it must bring, or None.
ARCHIVE = {
    "README.md": "# The archive\n\n## Toolchains\n\n## Quick start\n\n"
                 "Run `bin/app.dll` under wine.\n",
    "bin/app.dll": "\0binary",
    "include/proxy_korvex/api.h": "#pragma once\n",
    "toolchains/wine_emulator.cmake": "# finds wine\n",
    "examples/host/CMakeLists.txt": "add_executable(host host.cpp)\n",
    "examples/host/host.cpp": '#include "host.h"\n#include <proxy_korvex/api.h>\n',
    "examples/host/host.h": "#pragma once\n",
}
SOURCE_TREE_CMAKE = "add_test(NAME proxyhost_demo COMMAND x)\nadd_executable(client y)\n"
CASES = [
    # what, file, its text, a part of the hit (None: no hit)
    ("a folder of the source tree in a comment", "toolchains/a.cmake",
     "# like cmake/mingw-w64-x86_64.cmake\n", "cmake/mingw-w64-x86_64.cmake: a folder of the source tree"),
    ("scripts/ in a scenario", "devkit/demo.txt", "# run by scripts/demo\n", "scripts/demo"),
    ("build/ in a changelog", "CHANGELOG.md", "- in `build/windows-clang`\n", "build/windows-clang"),
    ("src/ alone", "CHANGELOG.md", "- builds without `src/`\n", "src/"),
    ("a file of the archive's folders that is not there", "README.md.extra",
     "see examples/host/missing.cpp\n", "examples/host/missing.cpp: not in the archive"),
    ("a relative path from the file's folder", "examples/host/CMakeLists.txt",
     "add_executable(other msvc/other.cpp)\n", "msvc/other.cpp: not in the archive"),
    ("${CMAKE_CURRENT_LIST_DIR} to a file that is not there", "toolchains/b.cmake",
     "include(${CMAKE_CURRENT_LIST_DIR}/absent.cmake)\n", "absent.cmake: not in the archive"),
    ("a quoted include that the archive lacks", "examples/host/more.cpp",
     '#include "gone.h"\n', '"gone.h": an included header'),
    ("<proxy_korvex/...> that include/ lacks", "examples/host/more.cpp",
     "#include <proxy_korvex/nothing.h>\n", "include/proxy_korvex/nothing.h: no such header"),
    ("a header of another package not allowed", "examples/host/more.cpp",
     "#include <boost/thing.h>\n", "<boost/thing.h>"),
    ("a test of the source tree by name", "devkit/demo.txt", "# and the proxyhost_demo test\n",
     "proxyhost_demo: a target or test of the source tree"),
    ("cmake --install", "lib/cmake/p/Config.cmake",
     'message("from a build: cmake --install <build>")\n', "cmake --install: a command on a build"),
    ("a README section the archive's README lacks", "toolchains/c.cmake",
     '# (README,\n# "Hardening")\n', 'README, "Hardening": the archive\'s README has no such section'),
    ("a README section without quotes", "toolchains/c.cmake",
     '# (no runtime: README, Hardening)\n', 'README, "Hardening"'),
    ("a section of the source tree's README named in the README", "README.md",
     '# The archive\n\n## Toolchains\n\nAs in ("Fuzzing").\n',
     '"Fuzzing": a section of the source tree\'s README'),
    ("wine64 run without setarch", "README.md",
     "# The archive\n\n## Toolchains\n\n```sh\n/usr/lib/wine/wine64 out/a.exe\n```\n",
     "/usr/lib/wine/wine64 run without setarch x86_64 -R in front"),
    ("wine64 run after a variable and after &&", "README.md",
     "# The archive\n\n## Toolchains\n\n```sh\nmkdir -p out && WINEDEBUG=-all wine64 x.exe\n```\n",
     "wine64 run without setarch"),
    ("\"$WINE64\" quoted", "README.md",
     '# The archive\n\n## Toolchains\n\nRun `"$WINE64" wineboot -i` once.\n',
     '"$WINE64": one word'),
    # What passes.
    ("wine64 under setarch, $WINE64 unquoted, wine64 named in words", "README.md",
     "# The archive\n\n## Toolchains\n\nDebian's `wine64` is `/usr/lib/wine/wine64`.\n\n"
     '```sh\nexport WINE64="setarch x86_64 -R /usr/lib/wine/wine64"\n'
     "setarch x86_64 -R /usr/lib/wine/wine64 out/a.exe\n$WINE64 wineboot -i\n"
     "sudo apt-get install wine wine64\n```\n", None),
    ("a README section the archive has", "toolchains/c.cmake",
     '# (README, "Toolchains")\n', None),
    ("system paths, URLs, Windows paths, options, placeholders, out/", "README.md",
     "# The archive\n\n## Toolchains\n\n```sh\n/usr/bin/env x https://example.com/a/b.c "
     "C:\\proxy\\src\\a.cpp /W4 <checkout>/src/x.cpp $HOME/src/a.c out/host/x.exe\n```\n", None),
    ("a path of the archive, from its top and from the file's folder",
     "examples/host/notes.txt", "bin/app.dll and host.cpp and ./host.h and ../host/host.h\n", None),
    ("a header of GoogleTest, and system headers", "examples/host/more.cpp",
     "#include <gtest/gtest.h>\n#include <windows.h>\n", None),
    ("words with a slash that name no file", "CHANGELOG.md",
     "- read/write and and/or, C++17/C++20, 0x0800/0x0A00\n", None),
    ("a name of one word that the source tree also gives a target", "CHANGELOG.md",
     "- the client\n", None),
    ("${PACKAGE_PREFIX_DIR} to a folder that is there", "lib/cmake/p/Config.cmake",
     'set(x "${PACKAGE_PREFIX_DIR}/include/proxy_korvex")\n', None),
]

source_tree = os.path.join(WORK, "source")
write(os.path.join(source_tree, "CMakeLists.txt"), SOURCE_TREE_CMAKE)
write(os.path.join(source_tree, "README.md"), "# Source\n\n## Toolchains\n\n## Fuzzing\n\n## Hardening\n")
for what, name, text, expected in CASES:
    archive = os.path.join(WORK, "archive")
    shutil.rmtree(archive, ignore_errors=True)
    for path, content in ARCHIVE.items():
        write(os.path.join(archive, path), content)
    write(os.path.join(archive, name), text)
    done = run("check-texts", "--source-readme", os.path.join(source_tree, "README.md"),
               "--source-tree", source_tree, archive)
    if expected is None and done.returncode != 0:
        failures.append(f"{what}: refused, but lies outside the archive by nature:\n{done.stdout}")
    elif expected is not None and (done.returncode != 1 or expected not in done.stdout):
        failures.append(f"{what}: not refused with '{expected}' (exit {done.returncode}):\n"
                        f"{done.stdout}{done.stderr}")

# generate: the commit, and whether the tree was clean.
template = os.path.join(WORK, "template.md")
write(template, "# @VERSION@\n\nBuilt from `@COMMIT@`, @TREE_STATE@.\n")
readme = os.path.join(WORK, "readme.md")
write(readme, "# Source\n")


def generated(tree):
    output = os.path.join(WORK, "generated.md")
    if os.path.exists(output):
        os.remove(output)
    arguments = ["generate", "--template", template, "--readme", readme, "--version", "9.8.7",
                 "--output", output]
    if tree is not None:
        arguments += ["--git-tree", tree]
    done = run(*arguments)
    if done.returncode != 0:
        failures.append(f"generate failed: {done.stderr}")
        return ""
    with open(output, "rb") as file:
        return file.read().decode("utf-8")


def git(tree, *arguments):
    return subprocess.run(["git", "-C", tree, "-c", "user.name=t", "-c", "user.email=t@example.com",
                           *arguments], capture_output=True, text=True, check=True).stdout.strip()


checkout = os.path.join(WORK, "checkout")
shutil.rmtree(checkout, ignore_errors=True)
write(os.path.join(checkout, "sub", "file.txt"), "one\n")
git(checkout, "init", "-q")
git(checkout, "add", ".")
git(checkout, "commit", "-q", "-m", "one")
commit = git(checkout, "rev-parse", "HEAD")
clean = generated(checkout)
generate_cases = [
    ("a clean checkout", clean, f"Built from `{commit}`, clean."),
    ("the same commit, clean, again: the same bytes", generated(checkout), clean),
    ("no git tree given", generated(None), "Built from `unknown`, unknown"),
    ("a folder that is no checkout", generated(os.path.join(WORK, "source")),
     "Built from `unknown`, unknown"),
    ("a folder inside another project's checkout", generated(os.path.join(checkout, "sub")),
     "Built from `unknown`, unknown"),
]
write(os.path.join(checkout, "sub", "file.txt"), "two\n")
generate_cases.append(("a changed file", generated(checkout),
                       f"Built from `{commit}`, modified (changes not committed)."))
for what, text, expected in generate_cases:
    if expected not in text:
        failures.append(f"generate, {what}: {expected!r} not in {text!r}")

# changelog: the "### The source tree" parts left out, the rest kept.
changes = os.path.join(WORK, "CHANGELOG.md")
write(changes, "# Changelog\n\n## Unreleased\n\n- kept one\n\n### The source tree\n\n"
               "- `scripts/x` dropped\n\n## 1.0.0\n\n- kept two\n\n### The source tree\n\n"
               "- dropped too\n")
output = os.path.join(WORK, "archive-changelog.md")
done = run("changelog", "--input", changes, "--output", output)
with open(output, encoding="utf-8") as file:
    text = file.read()
expected_changelog = "# Changelog\n\n## Unreleased\n\n- kept one\n\n## 1.0.0\n\n- kept two\n"
if done.returncode != 0 or text != expected_changelog:
    failures.append(f"changelog: {text!r}, not {expected_changelog!r}")

for failure in failures:
    print(f"FAILED: {failure}")
if failures:
    sys.exit(1)
print(f"check-texts: {len(CASES)} cases; generate: {len(generate_cases)}; changelog: 1; as expected")
