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


def directory_object(directory):
    members = {}
    for entry in ordered_entries(directory):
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
