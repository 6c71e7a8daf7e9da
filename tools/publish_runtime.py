#!/usr/bin/env python3
"""Publishes a runtime directory for the file server: every file is placed in
WEB_ROOT/orvelane/files/ under the MD5 digest of its content, the name the installer asks
for. Files already published are kept, so several runtimes can share one web root.

Usage: publish_runtime.py RUNTIME_DIR WEB_ROOT
"""
import os
import shutil
import sys

from runtime_files import file_digest, walk_files


def publish(path, target):
    if os.path.exists(target) and os.path.getsize(target) == os.path.getsize(path):
        return  # named by its digest: the same size means the same file
    temporary = target + ".part"
    if os.path.exists(temporary):
        os.remove(temporary)
    try:
        os.link(path, temporary)  # large runtimes are not copied when one file system holds both
    except OSError:
        shutil.copyfile(path, temporary)
    os.replace(temporary, target)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    runtime_dir, web_root = sys.argv[1], sys.argv[2]
    if not os.path.isdir(runtime_dir):
        sys.exit(f"publish_runtime: {runtime_dir} is not a directory")
    files_dir = os.path.join(web_root, "orvelane", "files")
    os.makedirs(files_dir, exist_ok=True)
    for path in walk_files(runtime_dir):
        publish(path, os.path.join(files_dir, file_digest(path)))


if __name__ == "__main__":
    main()
