#!/usr/bin/env python3
"""Generates the test bed's engine runtime: the fifteen files of the product's runtime, under
their real names and directories, with deterministic content and the manifest date
2021-06-18 15:00:00 UTC. By default every file is 1/64 of its real size (a few MB in all,
enough to span many read and write blocks); --full-size makes them as large as the real
runtime, 166,538,171 bytes, for the benchmarks.

--engine FILE takes libcef.dll from FILE (the engine stand-in) instead of generating it.

Usage: make_test_runtime.py OUTPUT_DIR [--full-size] [--engine FILE] [--stamp FILE]
"""
import argparse
import hashlib
import os
import shutil

DATE = 1624028400  # 2021-06-18 15:00:00 UTC

# Relative path and real size, in manifest order.
FILES = [
    ("cef_subprocess.exe", 253952),
    ("chrome_elf.dll", 950784),
    ("d3dcompiler_47.dll", 3657992),
    ("icudtl.dat", 10413488),
    ("libcef.dll", 132690432),
    ("libEGL.dll", 330752),
    ("libGLESv2.dll", 5853696),
    ("Resources/chrome_100_percent.pak", 786453),
    ("Resources/chrome_200_percent.pak", 1358050),
    ("Resources/locales/en-US.pak", 270354),
    ("Resources/resources.pak", 6977378),
    ("snapshot_blob.bin", 48495),
    ("swiftshader/libEGL.dll", 347648),
    ("swiftshader/libGLESv2.dll", 2433024),
    ("v8_context_snapshot.bin", 165673),
]
SMALL_SCALE = 64
BLOCK = 1 << 20


def write_generated(path, name, size):
    """Pseudo-random bytes seeded by the file's name, block by block."""
    with open(path, "wb") as f:
        for index in range(0, (size + BLOCK - 1) // BLOCK):
            seed = f"orvelane test runtime/{name}/{index}".encode()
            f.write(hashlib.shake_128(seed).digest(min(BLOCK, size - index * BLOCK)))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("output")
    parser.add_argument("--full-size", action="store_true")
    parser.add_argument("--engine", help="file to ship as libcef.dll")
    parser.add_argument("--stamp", help="file touched when the runtime is complete")
    args = parser.parse_args()

    wanted = set()
    for name, real_size in FILES:
        path = os.path.join(args.output, *name.split("/"))
        wanted.add(os.path.normpath(path))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        # Written beside and renamed into place: a published copy linked to the old file keeps
        # its content.
        temporary = path + ".part"
        if name == "libcef.dll" and args.engine:
            shutil.copyfile(args.engine, temporary)
        else:
            write_generated(temporary, name, real_size if args.full_size else real_size // SMALL_SCALE)
        os.utime(temporary, (DATE, DATE))
        os.replace(temporary, path)

    for root, _, names in os.walk(args.output):
        for leftover in names:
            path = os.path.normpath(os.path.join(root, leftover))
            if path not in wanted:
                os.remove(path)

    if args.stamp:
        with open(args.stamp, "w") as f:
            f.write("ok\n")


if __name__ == "__main__":
    main()
