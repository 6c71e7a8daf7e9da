#!/usr/bin/env python3
"""Makes the players' package and the product server's web root from a built shipping tree:

  OUT/orvelane-VERSION-win32.zip    orvelane.asi without debug information, cef/ (the runtime
                                    the module's manifest describes), the licence texts and
                                    the players' guide, laid out as they go into the game folder
  OUT/orvelane-VERSION-win32-symbols.zip
                                    the debug information of the module and of the engine, for
                                    crash reports: orvelane.asi.debug and cef/libcef.dll.debug,
                                    which the zipped files name in their .gnu_debuglink
  OUT/server/                       the web root for the module's server: orvelane/files/<md5>
                                    for every runtime file and the version reply

Refuses a build whose embedded manifest does not describe its runtime folder exactly.
Prints the paths it wrote.

Usage: make_package.py BUILD_DIR OUT_DIR
"""
import json
import os
import re
import shutil
import sys
import tempfile
import zipfile

from make_runtime import strip_binary
from pecheck import RT_RCDATA, PeFile, manifest_files
from runtime_files import file_digest, walk_files

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def fail(message):
    sys.exit(f"package: {message}")


def cache_value(build_dir, name):
    with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            key, _, value = line.rstrip("\n").partition("=")
            if key.split(":")[0] == name:
                return value
    return ""


def product_version():
    """ProductVersion as the module reports it, from the source that defines it."""
    pattern = re.compile(r'\bProductVersion\[\]\s*=\s*"([^"]+)"')
    for root, _, names in os.walk(os.path.join(SOURCE_DIR, "src")):
        for name in sorted(names):
            if name.endswith(".cpp"):
                with open(os.path.join(root, name), encoding="utf-8") as source:
                    found = pattern.search(source.read())
                if found:
                    return found.group(1)
    fail("no ProductVersion in src/")


def runtime_files(runtime_dir):
    """{path below the runtime with "/": (md5, size)}"""
    return {os.path.relpath(path, runtime_dir).replace(os.sep, "/"): (file_digest(path), os.path.getsize(path))
            for path in walk_files(runtime_dir)}


def players_guide(version):
    with open(os.path.join(SOURCE_DIR, "resources", "players-guide.txt"), encoding="utf-8") as guide:
        text = guide.read().replace("@VERSION@", version)
    return text.replace("\r\n", "\n").replace("\n", "\r\n").encode("utf-8")  # for Notepad


def write_zip(path, members):
    """members: (name in the zip, file path or bytes), in order."""
    temporary = path + ".part"
    with zipfile.ZipFile(temporary, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
        for name, content in members:
            if isinstance(content, bytes):
                archive.writestr(zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0)), content,
                                 zipfile.ZIP_DEFLATED)
            else:
                archive.write(content, name)
    os.replace(temporary, path)


def write_server_root(server_dir, runtime_dir, version):
    if os.path.isdir(server_dir):
        shutil.rmtree(server_dir)
    files_dir = os.path.join(server_dir, "orvelane", "files")
    os.makedirs(files_dir)
    for path in walk_files(runtime_dir):
        shutil.copyfile(path, os.path.join(files_dir, file_digest(path)))
    # The version check asks /orvelane/version.php?v=...&vsn=...; a static server answers every
    # query with this file. The same version means up to date.
    with open(os.path.join(server_dir, "orvelane", "version.php"), "w", encoding="utf-8") as reply:
        json.dump({"version": version}, reply)
        reply.write("\n")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    build_dir, out_dir = (os.path.abspath(argument) for argument in sys.argv[1:])
    if cache_value(build_dir, "ORV_RUNTIME_DIR"):
        fail(f"{build_dir} embeds the manifest of {cache_value(build_dir, 'ORV_RUNTIME_DIR')}, not of its "
             "DevTools engine: not a shipping build")
    module = os.path.join(build_dir, "src", "orvelane.asi")
    runtime_dir = os.path.join(build_dir, "cef")
    with open(module, "rb") as f:
        pe = PeFile(f.read())
    if pe.machine != 0x14C:
        fail(f"{module} is not a 32-bit module")
    embedded = manifest_files(json.loads(pe.resource_data(RT_RCDATA, 103))["orvelane"])
    present = runtime_files(runtime_dir)
    if not embedded or embedded != present:
        fail(f"the manifest in {module} does not describe {runtime_dir}: {embedded} against {present}")

    version = product_version()
    base = f"orvelane-{version}-win32"
    os.makedirs(out_dir, exist_ok=True)
    zip_path = os.path.join(out_dir, base + ".zip")
    symbols_zip = os.path.join(out_dir, base + "-symbols.zip")
    server_dir = os.path.join(out_dir, "server")
    with tempfile.TemporaryDirectory() as scratch:
        stripped = os.path.join(scratch, "orvelane.asi")
        symbols = os.path.join(scratch, "orvelane.asi.debug")
        objcopy = cache_value(build_dir, "CMAKE_OBJCOPY") or "i686-w64-mingw32-objcopy"
        strip_binary(objcopy, module, stripped, symbols)
        members = [("orvelane.asi", stripped)]
        members += [("cef/" + name, os.path.join(runtime_dir, *name.split("/"))) for name in present]
        members += [
            ("LICENSE-LiberationSans.txt", os.path.join(build_dir, "src", "LICENSE-LiberationSans.txt")),
            ("LICENSE-FontAwesome.txt", os.path.join(build_dir, "src", "LICENSE-FontAwesome.txt")),
            ("LICENSE-jansson.txt", os.path.join(SOURCE_DIR, ".deps", "jansson", "LICENSE")),
            ("orvelane-readme.txt", players_guide(version)),
        ]
        write_zip(zip_path, members)
        engine_symbols = os.path.join(build_dir, "cef-symbols")
        write_zip(symbols_zip, [("orvelane.asi.debug", symbols)] +
                  [("cef/" + name, os.path.join(engine_symbols, name)) for name in sorted(os.listdir(engine_symbols))])
    write_server_root(server_dir, runtime_dir, version)

    print(f"Package:     {zip_path}")
    print(f"Symbols:     {symbols_zip}")
    print(f"Server root: {server_dir} (serve it at {cache_value(build_dir, 'ORV_SERVER_URL')})")


if __name__ == "__main__":
    main()
