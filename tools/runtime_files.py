"""Walking a runtime directory in the order of the manifest, and file digests."""
import hashlib
import os

BLOCK = 1 << 20


def ordered_entries(directory):
    """Entries of a directory in manifest order: by upper-cased name, files and directories
    mixed, as an NTFS listing gives them."""
    return sorted(os.scandir(directory), key=lambda entry: (entry.name.upper(), entry.name))


def file_digest(path):
    md5 = hashlib.md5()
    with open(path, "rb") as f:
        while True:
            block = f.read(BLOCK)
            if not block:
                return md5.hexdigest()
            md5.update(block)


def walk_files(directory):
    """Every file below a directory, recursively, in manifest order."""
    for entry in ordered_entries(directory):
        if entry.is_dir(follow_symlinks=False):
            yield from walk_files(entry.path)
        elif entry.is_file(follow_symlinks=False):
            yield entry.path


def write_if_changed(path, data):
    """Rewrites a file only when its content changes, so that what depends on it is not
    rebuilt needlessly."""
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
