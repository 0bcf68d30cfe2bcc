"""The Debian packages installed on this machine, as dpkg knows them: the
version of a package, the package that owns a file, the files of a
package, its copyright file, and its package URL.

Every query fails loudly (DebianPackageError): a bill of materials that
guessed a version or an owner would be worse than none.
"""

import os
import subprocess
import urllib.parse


class DebianPackageError(Exception):
    pass


def _dpkg(*arguments):
    try:
        done = subprocess.run(arguments, capture_output=True, text=True, check=False)
    except FileNotFoundError as error:
        raise DebianPackageError(f"{arguments[0]} not found: this needs a Debian system") from error
    return done


def installed(package):
    """(version, architecture) of an installed package."""
    done = _dpkg("dpkg-query", "-W", "-f=${db:Status-Abbrev}\t${Version}\t${Architecture}", package)
    if done.returncode != 0:
        raise DebianPackageError(
            f"the package {package} is not known to dpkg: {done.stderr.strip()}"
        )
    status, version, architecture = done.stdout.split("\t")
    if not status.startswith("ii"):
        raise DebianPackageError(
            f"the package {package} is not installed (dpkg status '{status.strip()}')"
        )
    return version, architecture


def owners(paths):
    """{path: package} for each path that an installed package owns; a path
    that none owns is left out. One dpkg-query for all of them."""
    paths = sorted(set(paths))
    if not paths:
        return {}
    # dpkg-query -S fails when any path is unowned, and still prints the
    # owners of the others.
    done = _dpkg("dpkg-query", "-S", *paths)
    found = {}
    for line in done.stdout.splitlines():
        if line.startswith("diversion by") or ": " not in line:
            continue
        package_list, path = line.split(": ", 1)
        if path in paths:
            # "pkg1, pkg2: path" when several own it; the architecture
            # qualifier (":amd64") is not part of the name.
            found[path] = package_list.split(",")[0].strip().split(":")[0]
    return found


def files_of(package):
    """The files (not folders) that an installed package installed."""
    done = _dpkg("dpkg-query", "-L", package)
    if done.returncode != 0:
        raise DebianPackageError(f"dpkg-query -L {package}: {done.stderr.strip()}")
    return [path for path in done.stdout.splitlines() if os.path.isfile(path)]


def copyright_file(package):
    """The path of the package's copyright file, which must be there."""
    path = f"/usr/share/doc/{package}/copyright"
    if not os.path.isfile(path):
        raise DebianPackageError(f"{path} is missing: the licence of {package} cannot be read")
    return path


def distribution():
    """The distribution's name and version for a package URL (debian-12)."""
    fields = {}
    try:
        with open("/etc/os-release", encoding="utf-8") as file:
            for line in file:
                name, _, value = line.strip().partition("=")
                fields[name] = value.strip('"')
    except OSError as error:
        raise DebianPackageError(f"/etc/os-release: {error}") from error
    if not fields.get("ID") or not fields.get("VERSION_ID"):
        raise DebianPackageError("/etc/os-release names no ID and VERSION_ID")
    return f"{fields['ID']}-{fields['VERSION_ID']}"


def purl(package, version, architecture, distro):
    """The package URL of a Debian package (pkg:deb/debian/<name>@<version>)."""
    quote = lambda text: urllib.parse.quote(text, safe=".-_~")  # noqa: E731
    qualifiers = f"arch={quote(architecture)}&distro={quote(distro)}"
    return f"pkg:deb/debian/{quote(package)}@{quote(version)}?{qualifiers}"


def parse_purl(locator):
    """(package, version) of a Debian package URL, or None when it is not one."""
    prefix = "pkg:deb/debian/"
    if not locator.startswith(prefix) or "@" not in locator:
        return None
    name, _, rest = locator[len(prefix) :].partition("@")
    version = rest.split("?", 1)[0]
    return urllib.parse.unquote(name), urllib.parse.unquote(version)
