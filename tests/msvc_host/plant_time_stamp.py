#!/usr/bin/env python3
"""Copies an import library with one time stamp planted in it, as a tool
that writes the time of the build would:

    plant_time_stamp.py member <in> <out>   the last member header's date
    plant_time_stamp.py object <in> <out>   the last member's own time stamp
                                            (a short import's TimeDateStamp)

The last member of a library that llvm-lib writes is a short import.
"""

import struct
import sys

STAMP = 1700000000
HEADER_SIZE = 60


def main():
    where, source, target = sys.argv[1:4]
    data = bytearray(open(source, "rb").read())
    at, last = 8, None
    while at < len(data):
        last = at
        size = int(data[at + 48:at + 58].decode("latin-1"))
        at += HEADER_SIZE + size + (size & 1)
    if where == "member":
        data[last + 16:last + 28] = str(STAMP).ljust(12).encode("latin-1")
    elif where == "object":
        body = last + HEADER_SIZE
        if data[body:body + 4] != b"\0\0\xff\xff":
            sys.exit(f"{source}: the last member is no short import")
        struct.pack_into("<I", data, body + 8, STAMP)
    else:
        sys.exit(f"plant where? member or object, not {where}")
    open(target, "wb").write(data)


if __name__ == "__main__":
    main()
