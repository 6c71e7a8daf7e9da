#!/usr/bin/env python3
"""Checks the shipping module's PE file: a 32-bit i386 DLL that imports only system DLLs
(no run-time library DLLs of the tool chain), carries resources 101, 102 and 103 of type
RT_RCDATA (103 a runtime manifest that lists at least one file), and whose export directory
is named "orvelane.asi" with the given exports.

usage: pecheck.py MODULE [--export NAME ...]
Prints what it found; exits 1 with the reasons when a check fails."""
import argparse
import json
import struct
import sys

ALLOWED_IMPORTS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "ole32.dll",
    "oleaut32.dll", "d3d9.dll", "winhttp.dll", "bcrypt.dll", "shlwapi.dll", "imm32.dll",
    "dwmapi.dll", "msvcrt.dll", "version.dll", "ws2_32.dll",
}
RT_RCDATA = 10
REQUIRED_RESOURCES = {101, 102, 103}


class PeFile:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        self.machine, nsections, _, _, _, opt_size, self.characteristics = struct.unpack_from("<HHIIIHH", data, pe + 4)
        opt = pe + 24
        self.magic = struct.unpack_from("<H", data, opt)[0]
        dirs = opt + (96 if self.magic == 0x10B else 112)
        self.directories = [struct.unpack_from("<II", data, dirs + 8 * i) for i in range(16)]
        self.sections = []
        sec = opt + opt_size
        for i in range(nsections):
            _, vsize, va, rawsize, rawptr = struct.unpack_from("<8sIIII", data, sec + 40 * i)
            self.sections.append((va, max(vsize, rawsize), rawptr))

    def offset(self, rva):
        for va, size, raw in self.sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise ValueError(f"RVA {rva:#x} outside every section")

    def cstring(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("latin-1")

    def imports(self):
        rva, size = self.directories[1]
        names = []
        if not rva:
            return names
        pos = self.offset(rva)
        while True:
            entry = struct.unpack_from("<IIIII", self.data, pos)
            if entry == (0, 0, 0, 0, 0):
                return names
            names.append(self.cstring(entry[3]))
            pos += 20

    def exports(self):
        rva, size = self.directories[0]
        if not rva:
            return None, []
        pos = self.offset(rva)
        fields = struct.unpack_from("<IIIIIIIIII", self.data, pos)
        name_rva, number_of_names, names_rva = fields[3], fields[6], fields[8]
        names = [self.cstring(struct.unpack_from("<I", self.data, self.offset(names_rva) + 4 * i)[0])
                 for i in range(number_of_names)]
        return self.cstring(name_rva), names

    def resource_ids(self, type_id):
        rva, _ = self.directories[2]
        if not rva:
            return set()
        base = self.offset(rva)

        def entries(dir_offset):
            named, ids = struct.unpack_from("<HH", self.data, dir_offset + 12)
            for i in range(named + ids):
                name, target = struct.unpack_from("<II", self.data, dir_offset + 16 + 8 * i)
                yield name, target

        for name, target in entries(base):
            if not (name & 0x80000000) and name == type_id and target & 0x80000000:
                return {n for n, _ in entries(base + (target & 0x7FFFFFFF)) if not (n & 0x80000000)}
        return set()

    def resource_data(self, type_id, resource_id):
        """The bytes of a resource (its first language), or None."""
        rva, _ = self.directories[2]
        if not rva:
            return None
        base = self.offset(rva)

        def find(dir_offset, wanted):
            named, ids = struct.unpack_from("<HH", self.data, dir_offset + 12)
            for i in range(named + ids):
                name, target = struct.unpack_from("<II", self.data, dir_offset + 16 + 8 * i)
                if wanted is None or name == wanted:
                    return target
            return None

        target = base
        for wanted in (type_id, resource_id, None):
            entry = find(target, wanted)
            if entry is None:
                return None
            target = base + (entry & 0x7FFFFFFF)
            if not entry & 0x80000000:
                break
        data_rva, size = struct.unpack_from("<II", self.data, target)
        start = self.offset(data_rva)
        return self.data[start:start + size]


def manifest_files(manifest, prefix=""):
    """{relative path with "/": (hash, size)} of every file a runtime manifest lists."""
    files = {}
    for name, value in manifest.items():
        if isinstance(value, list) and value and isinstance(value[0], dict):
            files.update(manifest_files(value[0], prefix + name + "/"))
        elif isinstance(value, dict):
            files[prefix + name] = (value.get("hash"), value.get("size"))
    return files


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("module")
    parser.add_argument("--export", action="append", default=[])
    args = parser.parse_args()
    with open(args.module, "rb") as f:
        pe = PeFile(f.read())

    failures = []
    if pe.machine != 0x14C or pe.magic != 0x10B:
        failures.append(f"not a PE32 i386 image (machine {pe.machine:#x}, magic {pe.magic:#x})")
    if not pe.characteristics & 0x2000:
        failures.append("not a DLL")
    imports = pe.imports()
    bad = [name for name in imports if name.lower() not in ALLOWED_IMPORTS]
    if bad:
        failures.append("imports from non-system DLLs: " + ", ".join(bad))
    resources = pe.resource_ids(RT_RCDATA)
    if not REQUIRED_RESOURCES <= resources:
        failures.append(f"RT_RCDATA resources {sorted(resources)} lack {sorted(REQUIRED_RESOURCES - resources)}")
    listed = {}
    try:
        listed = manifest_files(json.loads(pe.resource_data(RT_RCDATA, 103) or b"")["orvelane"])
    except (ValueError, KeyError, TypeError, AttributeError) as error:
        failures.append(f"resource 103 is not a runtime manifest: {error}")
    if not listed:
        failures.append("the runtime manifest (resource 103) lists no file")
    export_name, exports = pe.exports()
    if export_name != "orvelane.asi":
        failures.append(f"export directory name is {export_name!r}")
    for name in args.export:
        if name not in exports:
            failures.append(f"export {name} missing (exports: {exports})")

    print(f"imports: {', '.join(imports)}")
    print(f"RT_RCDATA resources: {sorted(resources)}")
    print(f"runtime manifest: {', '.join(sorted(listed)) or 'no file'}")
    print(f"export directory: {export_name!r}, exports: {exports}")
    if failures:
        print("FAILED:\n  " + "\n  ".join(failures))
        return 1
    print("PE check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
