#!/usr/bin/env python3
"""Makes the manifest of a runtime directory, the JSON text embedded in the module as
resource 103:

    {"orvelane": {"<file>": {"hash": "<md5>", "size": <bytes>, "date": <unix seconds>},
                  "<directory>": [{...entries of the directory...}], ...}}

Members stand in manifest order (see runtime_files.ordered_entries); the installer examines
and fetches the files in that order.

Usage: make_manifest.py RUNTIME_DIR OUTPUT_JSON
"""
import json
import os
import sys

from runtime_files import file_digest, ordered_entries, walk_files, write_if_changed

# The module refuses a manifest with any other name (installer/runtime_manifest.cpp): such a
# name could reach outside the runtime folder, so it is refused here first.
RESERVED_DEVICES = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"} | {
    port + digit for port in ("COM", "LPT") for digit in "123456789\u00b9\u00b2\u00b3"}
FORBIDDEN_CHARACTERS = set('<>:"/\\|?*') | {chr(c) for c in range(0x20)}


def name_problem(name):
    """Why a name cannot stand in the manifest, or None for a plain file or folder name."""
    if not name:
        return "an empty name"
    if len(name.encode("utf-16-le", "surrogatepass")) // 2 > 255:
        return "longer than 255 characters"
    try:
        name.encode("utf-8")
    except UnicodeEncodeError:
        return "not valid UTF-8"
    if FORBIDDEN_CHARACTERS & set(name):
        return "a separator, drive or stream colon, wildcard or control character"
    if name[-1] in ". ":
        return "a trailing dot or space (or . and ..)"
    if name.split(".", 1)[0].rstrip(" ").upper() in RESERVED_DEVICES:
        return "a reserved device name"
    return None


def directory_object(directory):
    members = {}
    for entry in ordered_entries(directory):
        problem = name_problem(entry.name)
        if problem:
            sys.exit(f"make_manifest: {entry.path!r} cannot be in the manifest: {problem}")
        if entry.is_dir(follow_symlinks=False):
            members[entry.name] = [directory_object(entry.path)]
        elif entry.is_file(follow_symlinks=False):
            stat = entry.stat(follow_symlinks=False)
            members[entry.name] = {"hash": file_digest(entry.path), "size": stat.st_size,
                                   "date": int(stat.st_mtime)}
    return members


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    runtime_dir, output = sys.argv[1], sys.argv[2]
    if not os.path.isdir(runtime_dir):
        sys.exit(f"make_manifest: {runtime_dir} is not a directory")
    if next(walk_files(runtime_dir), None) is None:
        sys.exit(f"make_manifest: {runtime_dir} holds no file; a module with an empty manifest would "
                 "verify, repair and download nothing")
    manifest = {"orvelane": directory_object(runtime_dir)}
    text = json.dumps(manifest, indent=1, ensure_ascii=False) + "\n"
    write_if_changed(output, text.encode("utf-8"))


if __name__ == "__main__":
    main()
