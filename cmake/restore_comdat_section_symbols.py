#!/usr/bin/env python3
"""Copies a static library of COFF objects, giving back to every COMDAT
section that has lost it the section symbol (with its section-definition
auxiliary record) that the assembler wrote.

The mingw-w64 runtime libraries of Debian's g++ are stripped of unneeded
symbols, and that removes the section symbols of the .pdata$<function>
COMDAT sections (nothing refers to them). GNU ld keeps those sections by
name; lld only reads a COMDAT section through its section symbol and drops
the others, so the functions of the library instantiated in COMDATs (most of
the templates of libstdc++) end up with no unwind data in the image: an
exception unwinding through one of them reads a wrong return address.

    restore_comdat_section_symbols.py <input .a> <output .a>

The output keeps the members, their names and order; the archive's symbol
index is left out for llvm-ranlib to rebuild.
"""

import struct
import sys

IMAGE_SCN_LNK_COMDAT = 0x00001000
IMAGE_SYM_CLASS_STATIC = 3
IMAGE_COMDAT_SELECT_ANY = 2
SYMBOL_SIZE = 18


def fix_object(data):
    """Returns (new object bytes, number of symbols added)."""
    if len(data) < 20:
        return data, 0
    machine, nsections, _, symtab, nsymbols, optsize, _ = struct.unpack_from("<HHIIIHH", data, 0)
    if machine != 0x8664 or symtab == 0:
        return data, 0
    section_table = 20 + optsize
    strtab = symtab + nsymbols * SYMBOL_SIZE
    (strtab_size,) = struct.unpack_from("<I", data, strtab)
    strings = bytearray(data[strtab : strtab + strtab_size])

    # Sections that already have a section-definition symbol.
    defined = set()
    i = 0
    while i < nsymbols:
        off = symtab + i * SYMBOL_SIZE
        _, section_number, _, storage, naux = struct.unpack_from("<IhHBB", data, off + 8)
        if storage == IMAGE_SYM_CLASS_STATIC and naux == 1 and section_number > 0:
            defined.add(section_number)
        i += 1 + naux

    added = bytearray()
    count = 0
    for index in range(nsections):
        header = section_table + index * 40
        raw_name = data[header : header + 8]
        size_of_raw_data, = struct.unpack_from("<I", data, header + 16)
        nrelocs, nlines, characteristics = struct.unpack_from("<HHI", data, header + 32)
        number = index + 1
        if not characteristics & IMAGE_SCN_LNK_COMDAT or number in defined:
            continue
        if raw_name.startswith(b"/"):
            # A long section name: "/<decimal offset>" into the string table,
            # which a symbol names as zero followed by the offset.
            offset = int(raw_name[1:].rstrip(b"\0"))
            name_field = struct.pack("<II", 0, offset)
        else:
            name_field = raw_name
        added += name_field
        added += struct.pack("<IhHBB", 0, number, 0, IMAGE_SYM_CLASS_STATIC, 1)
        added += struct.pack(
            "<IHHIHB3x", size_of_raw_data, nrelocs, nlines, 0, 0, IMAGE_COMDAT_SELECT_ANY
        )
        count += 2
    if count == 0:
        return data, 0

    out = bytearray(data[:strtab])
    out += added
    out += strings
    out += data[strtab + strtab_size :]
    struct.pack_into("<I", out, 12, nsymbols + count)
    return bytes(out), count // 2


def main(argv):
    source, target = argv[1], argv[2]
    with open(source, "rb") as f:
        archive = f.read()
    if not archive.startswith(b"!<arch>\n"):
        sys.exit(f"{source}: not an archive")
    out = bytearray(b"!<arch>\n")
    pos = 8
    restored = 0
    while pos < len(archive):
        header = archive[pos : pos + 60]
        name = header[:16]
        size = int(header[48:58])
        body = archive[pos + 60 : pos + 60 + size]
        pos += 60 + size + (size & 1)
        if name.rstrip() == b"/":
            continue  # the symbol index; llvm-ranlib writes a new one
        if name.rstrip() != b"//":
            body, n = fix_object(body)
            restored += n
        out += header[:48] + str(len(body)).encode().ljust(10) + header[58:60]
        out += body
        if len(body) & 1:
            out += b"\n"
    with open(target, "wb") as f:
        f.write(out)
    print(f"{target}: {restored} COMDAT section symbols restored")


if __name__ == "__main__":
    main(sys.argv)
