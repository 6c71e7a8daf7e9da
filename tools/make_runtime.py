#!/usr/bin/env python3
"""Makes a runtime directory hold exactly the given files: each is copied in (with its date)
when its content differs, and whatever else the directory holds is removed, so the manifest
made from it describes these files and nothing left over (a browser profile, a log, a
player's settings file).

With --strip, programs and libraries (.dll, .exe) go in without their debug information,
which is written to SYMBOLS_DIR/<name>.debug (the stripped file names it in .gnu_debuglink).

Usage: make_runtime.py RUNTIME_DIR [--strip OBJCOPY SYMBOLS_DIR] SOURCE[=NAME] ...
"""
import argparse
import filecmp
import os
import shutil
import struct
import subprocess
import sys
import tempfile


def place(source, target):
    if os.path.isfile(target) and filecmp.cmp(source, target, shallow=False):
        return
    # Copied beside and renamed into place: a published copy linked to the old file keeps its
    # content.
    temporary = target + ".part"
    shutil.copy2(source, temporary)
    os.replace(temporary, target)


def pe_timestamp(path):
    """The TimeDateStamp of a PE file's COFF header."""
    with open(path, "rb") as f:
        header = f.read(4096)
    return struct.unpack_from("<I", header, struct.unpack_from("<I", header, 0x3C)[0] + 8)[0]


def strip_binary(objcopy, source, stripped, symbols):
    """Writes `source` without its debug information to `stripped`, and that information to
    `symbols`, which the stripped file names in its .gnu_debuglink. Both keep the source's PE
    time stamp (objcopy would write the current time), so an unchanged binary gives the same
    files, and an unchanged engine is not published anew."""
    environment = dict(os.environ, SOURCE_DATE_EPOCH=str(pe_timestamp(source)))
    subprocess.run([objcopy, "--only-keep-debug", source, symbols], check=True, env=environment)
    subprocess.run([objcopy, "--strip-all", f"--add-gnu-debuglink={symbols}", source, stripped], check=True,
                   env=environment)
    shutil.copystat(source, stripped)


def place_stripped(source, target, objcopy, symbols_dir):
    os.makedirs(symbols_dir, exist_ok=True)
    with tempfile.TemporaryDirectory() as scratch:
        symbols = os.path.join(scratch, os.path.basename(target) + ".debug")
        stripped = os.path.join(scratch, os.path.basename(target))
        strip_binary(objcopy, source, stripped, symbols)
        place(symbols, os.path.join(symbols_dir, os.path.basename(symbols)))
        place(stripped, target)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("runtime_dir")
    parser.add_argument("--strip", nargs=2, metavar=("OBJCOPY", "SYMBOLS_DIR"))
    parser.add_argument("files", nargs="+", metavar="SOURCE[=NAME]")
    args = parser.parse_args()
    wanted = {}
    for argument in args.files:
        source, _, name = argument.partition("=")
        name = name or os.path.basename(source)
        if not os.path.isfile(source):
            sys.exit(f"make_runtime: {source} is not a file")
        wanted[name] = source
    os.makedirs(args.runtime_dir, exist_ok=True)
    for entry in os.scandir(args.runtime_dir):
        if entry.name in wanted and entry.is_file(follow_symlinks=False):
            continue
        if entry.is_dir(follow_symlinks=False):
            shutil.rmtree(entry.path)
        else:
            os.remove(entry.path)
    for name, source in wanted.items():
        target = os.path.join(args.runtime_dir, name)
        if args.strip and name.lower().endswith((".dll", ".exe")):
            place_stripped(source, target, *args.strip)
        else:
            place(source, target)


if __name__ == "__main__":
    main()
