"""The files of a release, read the same way from an unpacked folder or from
the zip itself: their paths relative to the release's folder ("/" between
names), their SHA-1 and SHA-256, their bytes.

A zip holds the release under one top folder (proxy_korvex-<version>-win64/),
which its paths are taken relative to.
"""

import hashlib
import os
import zipfile


def _digests(stream):
    sha1, sha256 = hashlib.sha1(), hashlib.sha256()
    for block in iter(lambda: stream.read(1 << 20), b""):
        sha1.update(block)
        sha256.update(block)
    return sha1.hexdigest(), sha256.hexdigest()


class Folder:
    def __init__(self, path):
        self.name = path
        self.path = path

    def files(self):
        found = []
        for where, _, names in os.walk(self.path):
            for name in names:
                relative = os.path.relpath(os.path.join(where, name), self.path)
                found.append(relative.replace(os.sep, "/"))
        return sorted(found)

    def digests(self, relative):
        with open(os.path.join(self.path, relative), "rb") as file:
            return _digests(file)

    def read(self, relative):
        with open(os.path.join(self.path, relative), "rb") as file:
            return file.read()

    def own_path(self, relative):
        """The file's path on disk."""
        return os.path.join(self.path, relative)


class Zip:
    def __init__(self, path):
        self.name = path
        self.zip = zipfile.ZipFile(path)
        names = [info.filename for info in self.zip.infolist() if not info.is_dir()]
        tops = {name.split("/", 1)[0] for name in names}
        if len(tops) != 1 or any("/" not in name for name in names):
            raise ValueError(f"{path}: not one top folder that holds every file")
        self.top = tops.pop() + "/"
        self.members = {name[len(self.top) :]: name for name in names}

    def files(self):
        return sorted(self.members)

    def digests(self, relative):
        with self.zip.open(self.members[relative]) as member:
            return _digests(member)

    def read(self, relative):
        return self.zip.read(self.members[relative])

    def own_path(self, relative):
        return None


def open_release(path):
    """The release at `path`: a zip file, or an unpacked folder."""
    if os.path.isfile(path) and zipfile.is_zipfile(path):
        return Zip(path)
    if os.path.isdir(path):
        return Folder(path)
    raise ValueError(f"{path}: neither a folder nor a zip file")
