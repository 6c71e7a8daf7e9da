#!/usr/bin/env python3
"""A player's first start with Orvelane, played in the game stand-in under wine.

The game folder starts with the game, the module and a settings file naming the pages of the
loopback server; no engine runtime. The journey: the download prompt, "Обновить", the
installer's progress, the engine's start, the hot key, the browser window with the homepage,
an address, a search, a new tab, a pop-up tab, closing a tab, the theme, the Passive view, and
closing with the settings written. Every step saves a screenshot into the output folder and
prints one line with what it checked; the first failed step ends the journey with its reason.

Usage: demo_journey.py BUILD_DIR OUTPUT_DIR [--engine standin|devtools]
Runs inside a wine environment (scripts/lib/wine-env.sh) with the page server listening.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys

WIDTH, HEIGHT = 1600, 900
CLEAR = "285A8C"        # the game's own frame
DIALOG_BUTTON = "D1D1D1"  # the light theme's buttons
PAGE_POINT = (800, 476)  # in the page area of the window as it opens (160, 116, 1280 x 719)
ADDRESS_FIELD = (700, 102)
THEME_BUTTON = (1425, 101)
TITLE_POINT = (1391, 78)  # the tab row's background beside the window buttons
MINIMISE = (1403, 75)
CLOSE = (1426, 75)
TAB_ROW_Y = 85
ACTIVE_TAB = "FFFFFF"  # light theme; its last run on the row is its right end (labels cut it)
TAB_ROW_BACKGROUND = "DEDEDE"  # light theme; after the only tab it runs to the window buttons
NEW_TAB_OFFSET = 14  # the "+" button's middle, from the end of the tabs
POPUP_LINK = (230, 146)  # the homepage's link with a target, at (40, 20) in the page


class Script:
    """Lines "<frame> <command>" for the game stand-in, each some frames after the one before."""

    def __init__(self):
        self.frame = 0
        self.lines = []

    def then(self, frames, command):
        self.frame += frames
        self.lines.append(f"{self.frame} {command}")
        return self

    def step(self, name):
        return self.then(1, f"report step {name}")

    def hot_key(self):  # Tab while left Shift is held
        return self.then(1, "keydown 160").then(1, "key 9").then(2, "keyup 160")

    def text(self):
        return "\n".join(self.lines) + "\n"


def fnv1a(text):
    value = 2166136261
    for byte in text.encode():
        value = ((value ^ byte) * 16777619) & 0xFFFFFFFF
    return value


class StandInEngine:
    """The test bed's engine: every page a plain colour chosen by its address; a pop-up is
    asked for through its control export."""
    name = "standin"
    description = "the engine stand-in"

    def colour(self, url, page):
        return f"{fnv1a(url) & 0xFFFFFF:06X}"

    def open_popup(self, script, opener_browser, popup_url):
        script.then(1, f"drive popup {opener_browser} 3 {popup_url}")


class DevToolsEngine:
    """The DevTools engine on Debian's chromium: real pages from the loopback server, each with
    its own background; the pop-up comes from the homepage's link with a target."""
    name = "devtools"
    description = "the DevTools engine on chromium"
    BACKGROUNDS = {"home": "2E7D32", "second": "6A1B9A", "search": "EF6C00", "popup": "00838F"}

    def colour(self, url, page):
        return self.BACKGROUNDS[page]

    def open_popup(self, script, opener_browser, popup_url):
        script.then(1, f"click {POPUP_LINK[0]} {POPUP_LINK[1]}")


class Report:
    """report.txt split at the "step" markers: the values each step reported, in order."""

    def __init__(self, text):
        self.steps = {}
        self.whole = {}
        current = None
        for line in text.splitlines():
            key, _, value = line.partition("=")
            self.whole.setdefault(key, []).append(value)
            if key == "step":
                current = self.steps.setdefault(value, {})
            elif current is not None:
                current.setdefault(key, []).append(value)

    def of(self, step):
        return self.steps.get(step, {})


def hex_near(value, colour, tolerance=3):
    try:
        a, b = int(value, 16), int(colour, 16)
    except (TypeError, ValueError):
        return False
    return all(abs(((a >> s) & 255) - ((b >> s) & 255)) <= tolerance for s in (0, 8, 16))


class Journey:
    def __init__(self, build, output, engine, server):
        self.build = os.path.abspath(build)
        self.output = os.path.abspath(output)
        self.engine = engine
        self.game = os.path.join(self.output, "game")
        self.home = f"{server}/pages/home.html"
        self.search = f"{server}/pages/search.html?q="
        self.words = "orvelane demo"
        self.address = f"{server}/pages/second.html"
        self.popup = f"{server}/pages/popup.html"
        self.colours = {
            "home": engine.colour(self.home, "home"),
            "second": engine.colour(self.address, "second"),
            "search": engine.colour(self.search + self.words, "search"),
            "popup": engine.colour(self.popup, "popup"),
        }

    def prepare_game_folder(self, extra_files):
        shutil.rmtree(self.output, ignore_errors=True)
        os.makedirs(self.game)
        shutil.copy(os.path.join(self.build, "testbed", "game", "game.exe"), self.game)
        shutil.copy(os.path.join(self.build, "src", "orvelane.asi"), self.game)
        settings = {"config": {"homepage": self.home, "search-url": self.search}}
        with open(os.path.join(self.game, "orvelane.json"), "w", encoding="utf-8") as f:
            json.dump(settings, f)
        for name, text in extra_files.items():
            path = os.path.join(self.game, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        with open(os.path.join(self.game, "script.txt"), "w", encoding="utf-8") as f:
            f.write(self.script())

    def script(self):
        c = self.colours
        page = f"{PAGE_POINT[0]} {PAGE_POINT[1]}"
        centre = f"{WIDTH // 2} {HEIGHT // 2}"
        s = Script()
        s.step("download-prompt").then(0, "hasfile cef\\libcef.dll").then(0, f"waitnopixel {centre} {CLEAR}")
        s.then(3, "png 01-download-prompt").then(0, f"boxes {DIALOG_BUTTON}")
        s.step("installer").then(0, f"click-box {DIALOG_BUTTON} 73 77 18 22 0 0")  # "Обновить", on the left
        s.then(6, "png 02-installer").then(0, f"pixel {centre}")
        s.step("engine-start").then(0, f"waitpixel {centre} {CLEAR}").then(0, "waitready").then(1, "hasfile cef\\libcef.dll")
        s.then(0, "png 03-engine-started").then(0, f"pixel {centre}")
        s.step("browser-window").hot_key().then(1, f"waitpixel {page} {c['home']}")
        s.then(2, "png 04-browser-window").then(0, f"scan {PAGE_POINT[1]} 100 1500")
        s.step("address").then(0, f"click {ADDRESS_FIELD[0]} {ADDRESS_FIELD[1]}")
        s.then(3, f"type {self.address}").then(2, "key 13").then(1, f"waitpixel {page} {c['second']}")
        s.then(2, "png 05-address")
        s.step("search").then(0, f"click {ADDRESS_FIELD[0]} {ADDRESS_FIELD[1]}")
        s.then(3, f"type {self.words}").then(2, "key 13").then(1, f"waitpixel {page} {c['search']}")
        s.then(2, "png 06-search")
        s.step("new-tab").then(0, f"moverun {TAB_ROW_Y} {TAB_ROW_BACKGROUND} -1 {NEW_TAB_OFFSET}").then(2, "clickhere").then(2, "move 800 476")
        s.then(1, f"waitpixel {page} {c['home']}").then(2, "png 07-new-tab").then(0, f"scan {TAB_ROW_Y} 160 1440")
        s.step("popup-tab")
        self.engine.open_popup(s, 2, self.popup)
        s.then(1, f"waitpixel {page} {c['popup']}").then(2, "png 08-popup-tab").then(0, f"scan {TAB_ROW_Y} 160 1440")
        s.step("close-tab").then(0, f"moverun {TAB_ROW_Y} {ACTIVE_TAB} -1 -11").then(3, "clickhere")
        s.then(3, "move 800 476").then(1, f"waitnopixel {page} {c['popup']}").then(2, "png 09-tab-closed")
        s.then(0, f"pixel {page}")
        s.then(0, f"scan {TAB_ROW_Y} 160 1440")
        s.step("theme").then(0, f"pixel {TITLE_POINT[0]} {TITLE_POINT[1]}")
        s.then(0, f"waitdblclick {THEME_BUTTON[0]} {THEME_BUTTON[1]} {TITLE_POINT[0]} {TITLE_POINT[1]} 1A1A1A")
        s.then(2, f"pixel {TITLE_POINT[0]} {TITLE_POINT[1]}").then(0, "png 10-dark-theme")
        s.step("passive").then(0, "deletefile orvelane.json").then(0, f"click {MINIMISE[0]} {MINIMISE[1]}")
        s.then(2, "move 900 600").then(3, "png 11-passive").then(0, f"pixel {page}").then(0, "hasfile orvelane.json")
        s.step("closed").hot_key().then(3, f"click {CLOSE[0]} {CLOSE[1]}").then(3, "move 900 600")
        s.then(3, "png 12-closed").then(0, f"pixel {page}").then(0, "file orvelane.json")
        return s.text()

    def run_game(self, timeout):
        command = ["wine", "game.exe", "--device-frame", "1", "--width", str(WIDTH), "--height", str(HEIGHT)]
        with open(os.path.join(self.output, "game-output.txt"), "w") as out:
            try:
                code = subprocess.run(command, cwd=self.game, stdout=out, stderr=out, timeout=timeout).returncode
            except subprocess.TimeoutExpired:
                return None
        with open(os.path.join(self.game, "report.txt"), encoding="utf-8", errors="replace") as f:
            return Report(f.read()), code

    def collect_screenshots(self):
        for name in sorted(os.listdir(self.game)):
            if name.endswith(".png"):
                shutil.move(os.path.join(self.game, name), os.path.join(self.output, name))

    def checks(self, report):
        """(step, what was checked, failure or None) for every step, in order."""
        c = self.colours
        results = []

        def check(step, what, *conditions):
            values = report.of(step)
            failure = None
            if "step" not in report.whole or step not in report.steps:
                failure = "the step never ran"
            elif values.get("wait_timeout"):
                failure = "waited in vain for: " + values["wait_timeout"][0]
            else:
                for ok, reason in conditions:
                    if not ok(values):
                        failure = reason
                        break
            results.append((step, what, failure))

        first = lambda v, key: (v.get(key) or [""])[0]
        last = lambda v, key: (v.get(key) or [""])[-1]
        check("download-prompt", "no runtime, so the question with two buttons is shown",
              (lambda v: first(v, "hasfile_cef\\libcef.dll") == "0", "the engine runtime was there before the start"),
              (lambda v: len([b for b in v.get("box", []) if dialog_button(b)]) == 2, "no dialog with two buttons"))
        check("installer", "\"Обновить\" pressed; the installer's window is shown",
              (lambda v: first(v, "clicked_box") not in ("", "none"), "the button was not found"),
              (lambda v: not hex_near(first(v, f"pixel_{WIDTH // 2}_{HEIGHT // 2}"), CLEAR), "no installer window"))
        check("engine-start", "the runtime is installed and the engine reports ready; the installer is gone",
              (lambda v: first(v, "hasfile_cef\\libcef.dll") == "1", "cef\\libcef.dll is missing"),
              (lambda v: hex_near(first(v, f"pixel_{WIDTH // 2}_{HEIGHT // 2}"), CLEAR), "a window is still shown"))
        check("browser-window", f"the hot key opens the window with the homepage (page colour {c['home']})",
              (lambda v: f":{c['home']} " in first(v, f"scan_{PAGE_POINT[1]}") + " ", "the homepage fills no row of the page area"))
        check("address", f"an address typed and loaded (page colour {c['second']})")
        check("search", f"\"{self.words}\" searched (page colour {c['search']})")
        check("new-tab", "a new tab with the homepage", (lambda v: first(v, "scan_85") != "", "no tab row"))
        check("popup-tab", f"the page's pop-up opens as a new active tab (page colour {c['popup']})")
        check("close-tab", "the active tab closed by its close button; another tab's page is shown",
              (lambda v: first(v, "run") not in ("", "none"), "the active tab's close button was not found"),
              (lambda v: any(hex_near(first(v, f"pixel_{PAGE_POINT[0]}_{PAGE_POINT[1]}"), c[p]) for p in ("home", "search")),
               "the page shown is neither of the two tabs left"))
        check("theme", "the theme button switches to the dark theme",
              (lambda v: hex_near(first(v, f"pixel_{TITLE_POINT[0]}_{TITLE_POINT[1]}"), "DEDEDE"), "the window was not light"),
              (lambda v: hex_near(last(v, f"pixel_{TITLE_POINT[0]}_{TITLE_POINT[1]}"), "1A1A1A"), "the window is not dark"))
        check("passive", "minimised: the page stays over the game (Passive view) and nothing is saved",
              (lambda v: not hex_near(first(v, f"pixel_{PAGE_POINT[0]}_{PAGE_POINT[1]}"), CLEAR), "the page is gone"),
              (lambda v: first(v, "hasfile_orvelane.json") == "0", "minimising saved the settings"))
        check("closed", "closed by its button: the game alone, the settings written with the dark theme",
              (lambda v: hex_near(first(v, f"pixel_{PAGE_POINT[0]}_{PAGE_POINT[1]}"), CLEAR), "the overlay is still drawn"),
              (lambda v: saved_settings_ok(first(v, "file_orvelane.json")), "orvelane.json lacks the theme or the window"))
        return results


def dialog_button(box):
    try:
        x, y, w, h = (int(n) for n in box.split(","))
    except ValueError:
        return False
    return 73 <= w <= 77 and 18 <= h <= 22


def saved_settings_ok(escaped):
    try:
        config = json.loads(escaped.replace("\\n", "\n"))["config"]
        rect = config["window"]["rect"]
        return config["dark-theme"] is True and rect["w"] == 1280 and rect["h"] == 770
    except (ValueError, KeyError, TypeError):
        return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("output")
    parser.add_argument("--engine", choices=["standin", "devtools"], default="standin")
    parser.add_argument("--engine-settings", help="devtools.json for the runtime directory")
    parser.add_argument("--server", default="http://127.0.0.1:18431", help="the module's file server, serving /pages/ too")
    args = parser.parse_args()
    engine = StandInEngine() if args.engine == "standin" else DevToolsEngine()
    journey = Journey(args.build, args.output, engine, args.server)
    extra = {}
    if args.engine_settings:
        with open(args.engine_settings) as f:
            extra["cef/devtools.json"] = f.read()
    journey.prepare_game_folder(extra)
    print(f"demo: a first start with {engine.description}; screenshots go to {journey.output}")
    outcome = journey.run_game(timeout=600)
    journey.collect_screenshots()
    if outcome is None:
        print("demo: FAILED: the game did not end within 10 minutes")
        return 1
    report, code = outcome
    failed = False
    for step, what, failure in journey.checks(report):
        if failed:
            print(f"  skipped {step}")
            continue
        print(f"  {'ok    ' if failure is None else 'FAILED'} {step}: {what}" + (f" — {failure}" if failure else ""))
        failed = failure is not None
    exit_state = (report.whole.get("exit") or [""])[0]
    if not failed and (code != 0 or exit_state != "clean"):
        print(f"  FAILED the game did not end cleanly (exit code {code}, exit={exit_state or 'none'})")
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
