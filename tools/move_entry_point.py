#!/usr/bin/env python3
"""Moves a DLL's entry point to a chosen RVA inside one of its sections: writes a
`jmp rel32` to the original entry there, sets AddressOfEntryPoint, and makes that section
executable. Used for the multiplayer-client stand-in, whose version is its entry point.

usage: move_entry_point.py DLL RVA SECTION"""
import struct
import sys

IMAGE_SCN_MEM_EXECUTE = 0x20000000
IMAGE_SCN_CNT_CODE = 0x20

path, rva, section_name = sys.argv[1], int(sys.argv[2], 0), sys.argv[3].encode()
data = bytearray(open(path, "rb").read())
pe = struct.unpack_from("<I", data, 0x3C)[0]
nsections, opt_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
opt = pe + 24
entry_offset = opt + 16
original_entry = struct.unpack_from("<I", data, entry_offset)[0]
sections = opt + opt_size
for i in range(nsections):
    header = sections + 40 * i
    name, vsize, va, rawsize, rawptr = struct.unpack_from("<8sIIII", data, header)
    if name.rstrip(b"\0") != section_name:
        continue
    if not (va <= rva and rva + 5 <= va + min(vsize, rawsize)):
        sys.exit(f"RVA {rva:#x} is not inside the file-backed part of {section_name.decode()} "
                 f"({va:#x}..{va + min(vsize, rawsize):#x})")
    at = rawptr + rva - va
    data[at:at + 5] = b"\xE9" + struct.pack("<i", original_entry - (rva + 5))
    characteristics = struct.unpack_from("<I", data, header + 36)[0]
    struct.pack_into("<I", data, header + 36, characteristics | IMAGE_SCN_MEM_EXECUTE | IMAGE_SCN_CNT_CODE)
    struct.pack_into("<I", data, entry_offset, rva)
    open(path, "wb").write(data)
    break
else:
    sys.exit(f"no section {section_name.decode()} in {path}")
