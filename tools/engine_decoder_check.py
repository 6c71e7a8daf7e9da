#!/usr/bin/env python3
"""Checks that the shipped DevTools engine decodes with libjpeg-turbo and its SIMD code: the
engine library holds the library's version text and the copyright line of its messages, the
link map lists the SIMD objects the decoder runs (CPU detection, inverse DCT, colour
conversion, upsampling) with code in them, and the runtime folder and its manifest carry the
library's licence.

usage: engine_decoder_check.py ENGINE_DLL LINK_MAP MANIFEST LIBJPEG_TURBO_CONFIG_H
Prints what it found; exits 1 with the reasons when a check fails."""
import json
import os
import re
import sys

LICENCE = "LICENSE-libjpeg-turbo.txt"
# Object files of the library's SIMD code that decoding a JPEG into BGRA runs.
SIMD_OBJECTS = [("jsimd.c.obj",), ("jsimdcpu.asm.obj",), ("jidctint-sse2.asm.obj", "jidctint-avx2.asm.obj"),
                ("jdcolor-sse2.asm.obj", "jdcolor-avx2.asm.obj"), ("jdsample-sse2.asm.obj", "jdsample-avx2.asm.obj")]


def version_text(config_header):
    with open(config_header) as f:
        match = re.search(r"#define\s+LIBJPEG_TURBO_VERSION\s+(\S+)", f.read())
    return f"libjpeg-turbo {match.group(1)}" if match else None


def linked_code(link_map):
    """Object files of libturbojpeg.a that put code (.text of nonzero size) into the image."""
    found = set()
    pattern = re.compile(r"^\s*\.text\S*\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+\S*libturbojpeg\.a\(([^)]+)\)", re.M)
    with open(link_map, errors="replace") as f:
        for size, member in pattern.findall(f.read()):
            if int(size, 16) > 0:
                found.add(member)
    return found


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    engine, link_map, manifest, config = sys.argv[1:]
    problems = []
    with open(engine, "rb") as f:
        binary = f.read()
    version = version_text(config)
    if not version:
        problems.append(f"{config} names no LIBJPEG_TURBO_VERSION")
    elif version.encode() not in binary:
        problems.append(f"{engine} does not hold '{version}'")
    else:
        print(f"{os.path.basename(engine)} holds '{version}'")
    if b"The libjpeg-turbo Project" not in binary:
        problems.append(f"{engine} does not hold libjpeg-turbo's copyright line")
    linked = linked_code(link_map)
    for choices in SIMD_OBJECTS:
        present = [name for name in choices if name in linked]
        if present:
            print("linked with code: " + ", ".join(present))
        else:
            problems.append(f"the link map lists no code of {' or '.join(choices)}")
    with open(manifest) as f:
        listed = json.dumps(json.load(f))
    if LICENCE not in listed:
        problems.append(f"the manifest does not list {LICENCE}")
    shipped = os.path.join(os.path.dirname(engine), LICENCE)
    if not os.path.isfile(shipped):
        problems.append(f"{shipped} is missing")
    else:
        with open(shipped, errors="replace") as f:
            if "Independent JPEG Group" not in f.read():
                problems.append(f"{shipped} is not libjpeg-turbo's licence")
    for problem in problems:
        print("FAILED: " + problem)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
