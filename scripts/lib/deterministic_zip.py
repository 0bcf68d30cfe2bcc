#!/usr/bin/env python3
"""Writes a zip of a folder that depends on the folder's contents alone:
entries in byte order of their paths, every entry's time the given one, the
permissions reduced to 0644, or 0755 for a folder or an executable file, and
no owner, so that two machines that stage the same files write the same
archive.

    deterministic_zip.py ARCHIVE FOLDER NAME EPOCH

NAME is the folder's name inside the archive (its top entry); EPOCH the
time, in seconds since 1970 (SOURCE_DATE_EPOCH), written as UTC. A zip
holds no time before 1980: an earlier one is taken as 1980-01-01.
"""

import os
import stat
import sys
import time
import zipfile
from pathlib import Path


def entry(name, date_time, mode, is_dir):
    info = zipfile.ZipInfo(name + ("/" if is_dir else ""), date_time)
    info.create_system = 3  # Unix, so that the permissions below are read
    info.external_attr = (mode | (stat.S_IFDIR if is_dir else stat.S_IFREG)) << 16
    if is_dir:
        info.external_attr |= 0x10  # MS-DOS directory
    info.compress_type = zipfile.ZIP_STORED if is_dir else zipfile.ZIP_DEFLATED
    return info


def main(argv):
    if len(argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    archive, folder, name, epoch = argv[1], Path(argv[2]), argv[3], int(argv[4])
    date_time = time.gmtime(max(epoch, 315532800))[:6]
    paths = sorted(folder.rglob("*"), key=lambda p: p.relative_to(folder).as_posix().encode())
    with zipfile.ZipFile(archive, "w") as zip_file:
        zip_file.writestr(entry(name, date_time, 0o755, True), b"")
        for path in paths:
            inner = f"{name}/{path.relative_to(folder).as_posix()}"
            if path.is_dir():
                zip_file.writestr(entry(inner, date_time, 0o755, True), b"")
                continue
            executable = os.stat(path).st_mode & 0o111
            info = entry(inner, date_time, 0o755 if executable else 0o644, False)
            zip_file.writestr(info, path.read_bytes(), compresslevel=9)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
