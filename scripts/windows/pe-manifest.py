#!/usr/bin/env python3
"""Prints the manifest embedded in a Windows program: the data of its RT_MANIFEST (24)
resources, each of them, as the resource table of the PE file's resource directory
holds it (the one Windows reads when it starts the program).

    pe-manifest.py FILE

Exit status 0 with the manifests on standard output, 1 when the file has none, 2 when
it is no PE file.
"""
import struct
import sys

RT_MANIFEST = 24


def sections(data):
    if data[:2] != b"MZ":
        raise ValueError("no MZ header")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("no PE signature")
    count, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    magic = struct.unpack_from("<H", data, pe + 24)[0]
    # The data directories follow the optional header's fixed part; the resource table
    # is entry 2.
    directories = pe + 24 + (96 if magic == 0x10B else 112)
    resource_rva = struct.unpack_from("<I", data, directories + 2 * 8)[0]
    table = pe + 24 + optional_size
    found = []
    for i in range(count):
        virtual_size, rva, raw_size, raw = struct.unpack_from("<IIII", data, table + 40 * i + 8)
        found.append((rva, max(virtual_size, raw_size), raw))
    return resource_rva, found


def offset_of(rva, found):
    for start, size, raw in found:
        if start <= rva < start + size:
            return raw + rva - start
    raise ValueError("address 0x%x is in no section" % rva)


def entries(data, base, directory):
    named, numbered = struct.unpack_from("<HH", data, base + directory + 12)
    for i in range(named + numbered):
        ident, target = struct.unpack_from("<II", data, base + directory + 16 + 8 * i)
        yield ident, target


def manifests(data):
    resource_rva, found = sections(data)
    if resource_rva == 0:
        return []
    base = offset_of(resource_rva, found)
    texts = []
    for ident, target in entries(data, base, 0):
        if ident != RT_MANIFEST or not target & 0x80000000:
            continue
        for _, names in entries(data, base, target & 0x7FFFFFFF):
            for _, languages in entries(data, base, names & 0x7FFFFFFF):
                leaves = [languages] if not languages & 0x80000000 else [
                    leaf for _, leaf in entries(data, base, languages & 0x7FFFFFFF)]
                for leaf in leaves:
                    rva, size = struct.unpack_from("<II", data, base + leaf)
                    start = offset_of(rva, found)
                    texts.append(data[start:start + size].decode("utf-8", "replace"))
    return texts


def main():
    if len(sys.argv) != 2:
        print("usage: pe-manifest.py FILE", file=sys.stderr)
        return 2
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    try:
        texts = manifests(data)
    except (ValueError, struct.error) as e:
        print("%s: not a PE file: %s" % (sys.argv[1], e), file=sys.stderr)
        return 2
    for text in texts:
        print(text)
    return 0 if texts else 1


if __name__ == "__main__":
    sys.exit(main())
