#!/usr/bin/env python3
"""The players' package and the server root, made by scripts/package from a shipping build:
the zip's members, the zipped module and engine (stripped, their symbols in a zip beside it),
the module's manifest equal to the zipped runtime's files, the server root holding every
runtime file under its digest, and the tools' refusals (a runtime folder with no file, files a
player owns).

Usage: package_test.py I686_BUILD_DIR   (run by CTest in the i686 build)
"""
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import unittest
import zipfile

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
from pecheck import RT_RCDATA, PeFile, manifest_files  # noqa: E402
from runtime_files import file_digest  # noqa: E402

BUILD_DIR = ""
VERSION = "3.9-alpha"
ENGINE_EXPORTS = {"cef_api_hash", "cef_enable_highdpi_support", "cef_execute_process", "cef_initialize",
                  "cef_shutdown", "cef_do_message_loop_work", "cef_browser_host_create_browser",
                  "cef_request_create", "cef_urlrequest_create"}


def md5(data):
    return hashlib.md5(data).hexdigest()


def section_names(path):
    objdump = os.path.join(os.path.dirname(objcopy()), os.path.basename(objcopy()).replace("objcopy", "objdump"))
    listing = subprocess.run([objdump, "-h", path], check=True, capture_output=True, text=True).stdout
    return [line.split()[1] for line in listing.splitlines() if line.strip()[:1].isdigit()]


def objcopy():
    with open(os.path.join(BUILD_DIR, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            if line.startswith("CMAKE_OBJCOPY:"):
                return line.strip().split("=", 1)[1]
    return "i686-w64-mingw32-objcopy"


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = os.path.join(BUILD_DIR, "package-test")
        run = subprocess.run([os.path.join(SOURCE_DIR, "scripts", "package"), "--build-dir", BUILD_DIR,
                              "--out", cls.out], capture_output=True, text=True)
        if run.returncode != 0:
            raise AssertionError(f"scripts/package failed:\n{run.stdout}\n{run.stderr}")
        cls.printed = run.stdout
        cls.zip_path = os.path.join(cls.out, f"orvelane-{VERSION}-win32.zip")
        cls.symbols = os.path.join(cls.out, f"orvelane-{VERSION}-win32-symbols.zip")
        cls.server = os.path.join(cls.out, "server")
        with zipfile.ZipFile(cls.zip_path) as archive:
            cls.members = {info.filename: archive.read(info) for info in archive.infolist()}
        cls.runtime = {name[4:]: data for name, data in cls.members.items() if name.startswith("cef/")}

    def test_prints_the_paths_it_wrote(self):
        for path in (self.zip_path, self.symbols, self.server):
            self.assertIn(path, self.printed)
            self.assertTrue(os.path.exists(path), path)

    def test_the_zip_holds_the_module_its_runtime_the_licences_and_the_guide(self):
        self.assertEqual(sorted(self.members), sorted([
            "orvelane.asi", "cef/libcef.dll", "cef/LICENSE-jansson.txt", "cef/LICENSE-libjpeg-turbo.txt",
            "cef/LICENSE-libspng.txt", "cef/LICENSE-zlib.txt", "LICENSE-LiberationSans.txt", "LICENSE-FontAwesome.txt", "LICENSE-jansson.txt", "orvelane-readme.txt"]))
        self.assertIn(b"Permission is hereby granted", self.members["cef/LICENSE-jansson.txt"])
        jpeg_licence = self.members["cef/LICENSE-libjpeg-turbo.txt"]
        self.assertIn(b"libjpeg-turbo", jpeg_licence)
        self.assertIn(b"Independent JPEG Group", jpeg_licence)
        self.assertIn(b"BSD 2-Clause", self.members["cef/LICENSE-libspng.txt"])
        self.assertIn(b"Jean-loup Gailly", self.members["cef/LICENSE-zlib.txt"])
        self.assertEqual(self.members["cef/LICENSE-jansson.txt"], self.members["LICENSE-jansson.txt"])
        self.assertIn(b"Font Awesome Free License", self.members["LICENSE-FontAwesome.txt"])
        self.assertIn(b"OFL", self.members["LICENSE-LiberationSans.txt"])
        guide = self.members["orvelane-readme.txt"].decode("utf-8")
        self.assertIn(VERSION, guide)
        self.assertNotIn("\n", guide.replace("\r\n", ""), "CRLF line ends throughout")

    def test_the_zipped_engine_is_the_i686_devtools_engine(self):
        engine = PeFile(self.runtime["libcef.dll"])
        self.assertEqual(engine.machine, 0x14C)
        self.assertTrue(ENGINE_EXPORTS <= set(engine.exports()[1]))

    def test_the_zipped_binaries_are_stripped_and_their_symbols_lie_beside_the_zip(self):
        with zipfile.ZipFile(self.symbols) as archive:
            symbols = {info.filename: archive.read(info) for info in archive.infolist()}
        self.assertEqual(sorted(symbols), ["cef/libcef.dll.debug", "orvelane.asi.debug"])
        with tempfile.TemporaryDirectory() as scratch:
            def sections(name, data):
                path = os.path.join(scratch, name)
                with open(path, "wb") as f:
                    f.write(data)
                return section_names(path)
            for binary in ("orvelane.asi", "cef/libcef.dll"):
                base = os.path.basename(binary)
                shipped = sections(base, self.members[binary])
                self.assertFalse([name for name in shipped if name.startswith(".debug")], f"{binary}: {shipped}")
                self.assertIn(".gnu_debuglink", shipped, binary)
                self.assertIn((base + ".debug").encode(), self.members[binary], "named by its debug link")
                self.assertIn(".debug_info", sections(base + ".debug", symbols[binary + ".debug"]))
            check = subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "tools", "pecheck.py"),
                                    os.path.join(scratch, "orvelane.asi"), "--export", "Orvelane_Get"],
                                   capture_output=True, text=True)
            self.assertEqual(check.returncode, 0, check.stdout)

    def test_the_shipped_module_takes_its_server_from_nothing_but_its_build(self):
        # A test build reads the server's address from the environment; the players' module
        # must not, or anything that sets a variable could point its downloads elsewhere.
        module = self.members["orvelane.asi"]
        self.assertFalse(b"ORV_SERVER_URL" in module, "the module reads a server address from the environment")
        # The literals beside it are there to be found (the address itself may be built from
        # immediates by the compiler).
        self.assertTrue(b"/orvelane/version.php?v=%s&vsn=%u" in module, "the version check's address")

    def test_the_embedded_manifest_lists_exactly_the_zipped_runtime(self):
        pe = PeFile(self.members["orvelane.asi"])
        listed = manifest_files(json.loads(pe.resource_data(RT_RCDATA, 103))["orvelane"])
        zipped = {name: (md5(data), len(data)) for name, data in self.runtime.items()}
        self.assertEqual(listed, zipped)
        self.assertGreaterEqual(len(listed), 2, "repairing one file among several")
        self.assertNotIn("devtools.json", listed, "a player's settings file is never repaired away")

    def test_the_server_root_holds_every_runtime_file_under_its_digest_and_the_version_reply(self):
        files = os.path.join(self.server, "orvelane", "files")
        self.assertEqual(sorted(os.listdir(files)), sorted(md5(data) for data in self.runtime.values()))
        for data in self.runtime.values():
            self.assertEqual(file_digest(os.path.join(files, md5(data))), md5(data))
        with open(os.path.join(self.server, "orvelane", "version.php"), encoding="utf-8") as reply:
            self.assertEqual(json.load(reply)["version"], VERSION)


class RuntimeToolsTest(unittest.TestCase):
    def tool(self, name, *arguments):
        return subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "tools", name), *arguments],
                              capture_output=True, text=True)

    def test_a_runtime_folder_without_files_fails_the_manifest(self):
        with tempfile.TemporaryDirectory() as scratch:
            os.makedirs(os.path.join(scratch, "runtime", "Resources"))
            output = os.path.join(scratch, "manifest.json")
            run = self.tool("make_manifest.py", os.path.join(scratch, "runtime"), output)
            self.assertNotEqual(run.returncode, 0)
            self.assertIn("holds no file", run.stderr)
            self.assertFalse(os.path.exists(output))

    def test_the_runtime_folder_keeps_only_the_shipped_files(self):
        with tempfile.TemporaryDirectory() as scratch:
            runtime = os.path.join(scratch, "cef")
            os.makedirs(os.path.join(runtime, "Userdata", "Default"))
            engine = os.path.join(scratch, "engine.dll")
            for path, text in [(engine, "engine"), (os.path.join(runtime, "devtools.json"), "{}"),
                               (os.path.join(runtime, "debug.txt"), "log"),
                               (os.path.join(runtime, "Userdata", "Default", "Cookies"), "c")]:
                with open(path, "w") as f:
                    f.write(text)
            run = self.tool("make_runtime.py", runtime, engine + "=libcef.dll")
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(os.listdir(runtime), ["libcef.dll"])


if __name__ == "__main__":
    BUILD_DIR = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
