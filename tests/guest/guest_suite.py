#!/usr/bin/env python3
"""The 32-bit scenario suite: the shipping i686 module in the i686 game stand-in, run by
32-bit Wine in the guest. The scenarios mirror the x86_64 ones of tests/host and
tests/plugin; here they show what only the 32-bit build can get wrong (calling conventions
towards the host, the client and other plug-ins, the x86 hooking path, pointer sizes).

The package journey plays the players' zip (scripts/package, built with the test server's
address) with the DevTools engine on a chromium of the host, the zip's runtime fetched from
the host's nginx when it is damaged. The guest reaches both through relays on its own loopback
(run-scenarios.sh, scripts/guest/lib.sh); the server's access log, copied into the job folder
as server-access.log after the run, shows what the guest fetched.

  guest_suite.py prepare I686_BUILD_DIR JOB_DIR [SCENARIO...]
                         [--package DIR --server URL --browser-port N]
      lays out the job: the programs once under bin/ (the zip unpacked under bin/package),
      one folder per scenario, the ports the guest may reach in forwards, run.sh
  guest_suite.py check JOB_DIR ARTIFACTS_DIR [SCENARIO...]
      checks what the scenarios left, keeps the screenshots, prints one line per check and
      the summary; exits non-zero when a check failed
  Named scenarios only, when names are given; without --package, no package journey.
"""
import argparse
import glob
import hashlib
import json
import os
import re
import shutil
import sys
import zipfile
from urllib.parse import urlsplit

HERE = os.path.dirname(os.path.abspath(__file__))

# What the module writes on its first start, byte for byte.
DEFAULT_CONFIG = (
    b'{\r\n'
    b'  "config": {\r\n'
    b'    "dark-theme": false,\r\n'
    b'    "assets-checking": true,\r\n'
    b'    "activation": {\r\n'
    b'      "keys": [\r\n'
    b'        "lshift",\r\n'
    b'        "tab"\r\n'
    b'      ],\r\n'
    b'      "chat-cmd": "orv"\r\n'
    b'    },\r\n'
    b'    "window": {\r\n'
    b'      "rect": {\r\n'
    b'        "x": 0,\r\n'
    b'        "y": -1000,\r\n'
    b'        "w": 1280,\r\n'
    b'        "h": 770\r\n'
    b'      },\r\n'
    b'      "view-alpha": 255\r\n'
    b'    },\r\n'
    b'    "homepage": "https://www.google.com/",\r\n'
    b'    "search-url": "https://www.google.com/search?q=",\r\n'
    b'    "restore-tabs": true,\r\n'
    b'    "internal": {\r\n'
    b'      "enable-autoplay": true,\r\n'
    b'      "enable-media-stream": false,\r\n'
    b'      "show-fps-counter": false\r\n'
    b'    }\r\n'
    b'  }\r\n'
    b'}'
)

# The programs of the i686 build the scenarios use, by their name under bin/.
PROGRAMS = {
    'game.exe': 'testbed/game/game.exe',
    'orvelane.asi': 'src/orvelane.asi',
    'samp_v1.dll': 'testbed/client/samp_v1.dll',
    'samp_v3.dll': 'testbed/client/samp_v3.dll',
    'libcef.dll': 'testbed/engine/standin/libcef.dll',
    'plugin_standin.asi': 'testbed/plugin/plugin_standin.asi',
}


class Scenario:
    """One run of the game: how its folder is set up, and what it must show."""

    def __init__(self, name, options, setup, files=None, limit=900, after=()):
        self.name = name
        self.options = options
        self.setup = setup  # shell lines run in the scenario's folder in the guest
        self.files = files or {}
        self.limit = limit  # seconds of wall clock
        self.after = after  # shell lines run in the folder once the game has ended
        self.checks = []

    def check(self, description, function):
        self.checks.append((description, function))
        return self


class Result:
    """What one scenario left: its report lines, files and exit code."""

    def __init__(self, folder):
        self.folder = folder
        self.job = os.path.dirname(os.path.dirname(folder))
        self.lines = report_lines(self.read('report.txt'))
        self.exit_code = self.read('exit-code').decode().strip() or 'not run'

    def read(self, name):
        try:
            with open(os.path.join(self.folder, name), 'rb') as file:
                return file.read()
        except OSError:
            return b''

    def read_job(self, name):
        """A file the whole run left in the job folder."""
        return self.read(os.path.join(self.job, name))

    def values(self, key):
        return [value for k, value in self.lines if k == key]

    def value(self, key):
        values = self.values(key)
        return values[0] if values else None


def report_lines(text):
    """key=value lines, in order; keys may repeat."""
    lines = []
    for line in text.decode('utf-8', 'replace').splitlines():
        key, equals, value = line.partition('=')
        if equals:
            lines.append((key, value))
    return lines


# Check builders: each returns a function of a Result giving (passed, what was seen).
def equals(key, expected):
    """The first value reported under key; None: not reported at all."""
    def check(result):
        seen = result.value(key)
        return seen == (None if expected is None else str(expected)), f'{key}={seen}'
    return check


def exits(*codes):
    def check(result):
        return result.exit_code in codes, f'exit {result.exit_code}'
    return check


def file_is(name, expected):
    def check(result):
        seen = result.read(name)
        return seen == expected, f'{len(seen)} bytes' + ('' if seen == expected else f': {seen[:120]!r}...')
    return check


def standard_folder(module_name='orvelane.asi', extra=()):
    return ['cp /job/bin/game.exe game.exe', f'cp /job/bin/orvelane.asi {module_name}', *extra]


def entry_scenarios():
    accepted = Scenario('entry-accepted', '--frames 4', standard_folder())
    for key, value in [('plugin_loaded', 1), ('messageboxes', 0), ('frame_entry_hooked', 1),
                       ('frame_body_calls', 4), ('frame_result_mismatches', 0),
                       ('frame_entry_restored', 1), ('exit', 'clean')]:
        accepted.check(f'{key} is {value}', equals(key, value))
    accepted.check('the game ends with status 0', exits('0'))
    accepted.check('the first start writes every default, byte for byte', file_is('orvelane.json', DEFAULT_CONFIG))

    rewritten = DEFAULT_CONFIG.replace(b'"dark-theme": false', b'"dark-theme": true').replace(
        b'"lshift",\r\n        "tab"', b'"f2"')
    rewrite = Scenario('entry-rewrite', '--frames 1', standard_folder(), files={
        'orvelane.json': b'{"config":{"own-key":1,"dark-theme":true,"activation":{"keys":["f2"]}}}'})
    rewrite.check('the start rewrites the file in its own layout, keeping the values',
                  file_is('orvelane.json', rewritten))

    refusals = []
    for name, setup, text in [
            ('refused-size', standard_folder(extra=['truncate -s +1 game.exe']),
             'Incorrect game version.\\nRequired: 1.0US HOODLUM'),
            ('refused-name', standard_folder('browser.asi'), 'Incorrect file name.')]:
        refused = Scenario(name, '--frames 2', setup)
        for key, value in [('plugin_loaded', 0), ('messageboxes', 1), ('messagebox_caption', 'orvelane.asi'),
                           ('messagebox_text', text), ('frame_entry_hooked', 0), ('frame_body_calls', 2),
                           ('exit', 'clean')]:
            refused.check(f'{key} is {value}', equals(key, value))
        refusals.append(refused)
    return [accepted, rewrite, *refusals]


def client_scenarios():
    # Version 3 of the client here; version 1 in the plug-in scenario, which types the command.
    # The set-up waits for the device and for all three client objects, then happens in one frame.
    client = Scenario('client-samp_v3', '--frames 8 --device-frame 2 --client-objects-frame 6',
                      standard_folder(extra=['cp /job/bin/samp_v3.dll samp.dll']))
    for key, value in [('client_version_row', 3), ('present_hooked_at_frame', 2), ('command_registered_at_frame', 6),
                       ('window_subclassed_at_frame', 6), ('thread_started_at_frame', 6),
                       ('client_registrations', 1), ('client_registered_name', 'orv'),
                       ('client_wrong_object_calls', 0), ('frame_body_calls', 8), ('exit', 'clean')]:
        client.check(f'{key} is {value}', equals(key, value))
    client.check('the game ends with status 0', exits('0'))
    return [client]


def boxes(result, phase):
    """The boxes of the button colour reported after the script's "report phase PHASE" line."""
    found, current = [], None
    for key, value in result.lines:
        if key == 'phase':
            current = value
        elif key == 'box' and current == phase:
            found.append(tuple(int(v) for v in value.split(',')))
    return found


def dialog_shape(result, phase):
    """The first dialog's title bar and buttons seen in a phase of the script."""
    title, buttons = None, []
    for x, y, w, h in boxes(result, phase):
        if w > 100 and 17 <= h <= 22 and title is None:
            title = (x, y, w, h)
        elif title and 73 <= w <= 77 and 18 <= h <= 22:
            buttons.append((x, y, w, h))
    return title, buttons


def message_drawn(phase):
    """A message (one button) centred on the 800 x 600 screen."""
    def check(result):
        title, buttons = dialog_shape(result, phase)
        if not title or len(buttons) != 1:
            return False, f'title {title}, buttons {buttons}'
        bottom = buttons[0][1] + buttons[0][3] + 8  # window padding below the button
        centre = (title[0] + title[2] / 2, (title[1] + bottom) / 2)
        button_centre = buttons[0][0] + buttons[0][2] / 2
        ok = abs(centre[0] - 400) <= 1.5 and abs(centre[1] - 300) <= 2 and abs(button_centre - centre[0]) <= 1.5
        return ok, f'title {title}, button {buttons[0]}, centre {centre}'
    return check


def same_place(first, second):
    """The dialog seen in phase `second` lies where it lay in phase `first`."""
    def check(result):
        before, after = dialog_shape(result, first), dialog_shape(result, second)
        return before == after and before[0] is not None, f'{first}: {before}, {second}: {after}'
    return check


def dialog_scenarios():
    # With assets checking off and no engine beside the module the worker reports that it
    # cannot load it, and the overlay draws that message. Then the
    # game resets its device to another size while the overlay's resources exist: the module's
    # Reset hook lets them go and makes them again, so the reset succeeds and the message is
    # drawn on, where it was placed.
    script = (b'25 report phase before\n25 png message\n25 boxes D1D1D1\n'
              b'26 reset 640 480\n'
              b'35 report phase after\n35 png after-reset\n35 boxes D1D1D1\n')
    dialog = Scenario('dialog-and-reset', '--device-frame 1 --frames 36', standard_folder(),
                      files={'orvelane.json': b'{"config": {"assets-checking": false}}', 'script.txt': script})
    dialog.check('the back buffer was saved', equals('png_message', 1))
    dialog.check('the message is drawn centred on the screen', message_drawn('before'))
    dialog.check('a reset of the device to 640 x 480 with the overlay drawn succeeds', equals('reset', '00000000'))
    dialog.check('the message is drawn on after the reset, where it was', same_place('before', 'after'))
    dialog.check('the back buffer was saved after the reset', equals('png_after-reset', 1))
    dialog.check('exit is clean', equals('exit', 'clean'))
    return [dialog]


def page_colour(url):
    """The colour the engine stand-in paints a page in (FNV-1a of its address)."""
    value = 2166136261
    for byte in url.encode():
        value = ((value ^ byte) * 16777619) & 0xFFFFFFFF
    return f'{value & 0xFFFFFF:06X}'


def nth(result, key, index):
    values = result.values(key)
    return values[index] if index < len(values) else None


def nth_is(key, index, expected, description):
    def check(result):
        seen = nth(result, key, index)
        return seen == expected, f'{key} #{index}={seen}'
    return description, check


def browser_window_scenarios():
    # The hot key (Tab while left Shift is held) opens the browser window on the engine
    # stand-in's page; Tab alone does not. The window opens at its saved place, 640 x 480 at
    # (80, 60) of the 800 x 600 game, its page filling the width inside a one-pixel border.
    home = 'http://home.test/?standin-title=Home'
    colour = page_colour(home)
    config = ('{"config": {"dark-theme": false, "assets-checking": false, "homepage": "%s", '
              '"window": {"rect": {"x": 80, "y": 60, "w": 640, "h": 480}}}}' % home).encode()
    script = '\n'.join([
        '1 waitengine', '2 key 9', '5 notifycalls', '5 records CreateBrowser',
        '6 keydown 160', '7 key 9', '9 keyup 160',
        '10 waitquery ge 1 browsers', f'11 waitpixel 400 300 {colour}',
        '13 png window', '13 scan 300 40 760', '13 notifycalls', '13 records CreateBrowser', ''])
    window = Scenario('browser-window', '--device-frame 1',
                      standard_folder(extra=['mkdir -p cef', 'cp /job/bin/libcef.dll cef/libcef.dll']),
                      files={'orvelane.json': config, 'script.txt': script.encode()})
    window.check('every wait of the script ended', equals('wait_timeout', None))
    window.check('the script had no unknown command', equals('script_error', None))
    window.check(*nth_is('notify_calls_now', 0, '0', 'Tab alone opens nothing'))
    window.check(*nth_is('records', 0, '', 'Tab alone creates no browser'))
    window.check(*nth_is('notify_calls_now', 1, '1', 'the hot key opens the window (one notification of the host)'))
    window.check('the window has a tab of the engine stand-in on the homepage', lambda r: (
        f'url={home}' in (nth(r, 'records', 1) or ''), f'records #1={nth(r, "records", 1)}'))
    window.check(*nth_is('scan_300', 0, f'40-79:285A8C 81-718:{colour} 720-760:285A8C',
                         'the page fills the window at its place inside its border'))
    window.check('the open window was saved as a picture', equals('png_window', 1))
    window.check('exit is clean', equals('exit', 'clean'))
    window.check('the module unloads with its engine running and the game ends with status 0', exits('0'))
    return [window]


def engine_record_request(record):
    def field(name):
        match = re.search(r' ' + name + r'=(.*)$' if name == 'url' else r' ' + name + r'=(\S*)', record)
        return match.group(1) if match else '?'
    return f'frame_rate={field("frame_rate")} background_color={field("background_color")} url={field("url")}'


def plugin_scenarios():
    # The C plug-in drives every slot of the interface; the chat command, registered with
    # version 1 of the client, is typed after the plug-in held the game until the engine was
    # ready, and answers by opening the browser window (one notification of the host:
    # SetState notifies never).
    plugin = Scenario(
        'plugin-and-chat', '--device-frame 1 --client-objects-frame 1 --chat-frame 40 --frames 44',
        standard_folder(extra=['cp /job/bin/plugin_standin.asi plugin_standin.asi', 'cp /job/bin/samp_v1.dll samp.dll',
                               'mkdir -p cef', 'cp /job/bin/libcef.dll cef/libcef.dll']),
        files={'orvelane.json': b'{"config": {"assets-checking": false}}'})
    plugin.check('both plug-ins loaded', lambda r: (r.values('plugin_loaded') == ['1', '1'],
                                                   f'plugin_loaded={r.values("plugin_loaded")}'))
    plugin.check('exit is clean', equals('exit', 'clean'))
    plugin.check('version 1 of the client is recognised', equals('client_version_row', 1))
    plugin.check('the command is registered once, as a method of the P2 object', lambda r: (
        (r.value('client_registrations'), r.value('client_registered_name'), r.value('client_wrong_object_calls'))
        == ('1', 'orv', '0'), f'registrations {r.value("client_registrations")}, name '
        f'{r.value("client_registered_name")}, wrong object calls {r.value("client_wrong_object_calls")}'))
    plugin.check('the chat command was typed', equals('chat_typed', 1))
    plugin.check('the chat command opened the window: the host was notified once', equals('notify_calls', 1))

    def plugin_report(key, expected):
        def check(result):
            seen = dict(report_lines(result.read('plugin_report.txt'))).get(key)
            return seen == expected, f'{key}={seen}'
        return check
    for key, value in [('done', '1'), ('interface', '1'), ('get_same_pointer', '1'), ('version_code', '0103090A'),
                       ('version_number', '0003090A'), ('version_string', '3.9-alpha'),
                       ('early_engine_ready', '0'), ('early_create_view', '0'), ('early_client_one_ref', '1'),
                       ('early_client_created_calls', '0'), ('early_client_one_ref_at_end', '1'),
                       ('engine_ready', '1'), ('state_0', 'get=0 visible=0'), ('state_1', 'get=1 visible=1'),
                       ('state_2', 'get=2 visible=1'), ('state_7', 'get=7 visible=1'), ('state_8', 'get=8 visible=1'),
                       ('state_5', 'get=5 visible=1'), ('state_3', 'get=3 visible=1'),
                       ('state_-1', 'get=-1 visible=1'), ('state_2147483647', 'get=2147483647 visible=1'),
                       ('config_saved', '0'), ('create_view', '1'), ('view_created', '1'),
                       ('view_created_calls', '1'), ('view_created_on_engine_thread', '1'), ('view_painted', '1'),
                       ('view_paint_size', '320x200'), ('view_closed', '1'), ('view_client_released', '1')]:
        plugin.check(f'plug-in: {key} is {value}', plugin_report(key, value))

    def browser_requests(result):
        requests = [engine_record_request(value) for key, value in report_lines(result.read('plugin_report.txt'))
                    if key == 'engine_record']
        expected = ['frame_rate=60 background_color=ffffffff url=http://plugin.test/\u042f',
                    'frame_rate=60 background_color=ffffffff url=',
                    'frame_rate=25 background_color=ff336699 url=http://plugin.test/view']
        return requests == expected, f'{requests}'
    plugin.check('plug-in: OpenUrl and CreateView reached the engine with their arguments', browser_requests)
    plugin.check('plug-in: a view browser got an identifier', lambda r: (
        dict(report_lines(r.read('plugin_report.txt'))).get('view_browser_id') not in (None, '0'),
        f'view_browser_id={dict(report_lines(r.read("plugin_report.txt"))).get("view_browser_id")}'))
    return [plugin]


# ---- the players' package ---------------------------------------------------------------------

CLEAR = '285A8C'  # the game's own frame
DIALOG_BUTTON = 'D1D1D1'  # the light theme's dialog buttons
# The browser window's place in the 800 x 600 game; its page starts 51 pixels below its top,
# inside a one-pixel border.
WINDOW = {'x': 80, 'y': 60, 'w': 640, 'h': 480}
PAGE_ORIGIN = (81, 111)
# testbed/pages/index.html: a block of rgb(0, 160, 80) at (20, 20)-(120, 80) on white.
BLOCK = '00A050'
BLOCK_ROW = PAGE_ORIGIN[1] + 50
BLOCK_COLUMNS = (PAGE_ORIGIN[0] + 20, PAGE_ORIGIN[0] + 119)
WHITE_POINT = (PAGE_ORIGIN[0] + 300, BLOCK_ROW)
# Under emulation the runtime's digests, the download, the browser's first frame and its
# decoding take minutes, not seconds.
WAIT_SECONDS = 600


class Package:
    """The players' zip unpacked, the manifest's files in it (those the server root holds
    under their digests) and the test server it was built for."""

    def __init__(self, folder, server, browser_port):
        zips = glob.glob(os.path.join(folder, 'orvelane-*-win32.zip'))
        if len(zips) != 1:
            raise SystemExit(f'guest: expected one players\' zip in {folder}, found {zips}')
        self.zip = zips[0]
        self.description = {'folder': os.path.abspath(folder), 'server': server, 'browser_port': browser_port}
        self.server = server.rstrip('/')
        self.server_port = urlsplit(self.server).port or 80
        self.browser_port = int(browser_port)
        with zipfile.ZipFile(self.zip) as archive:
            self.members = {name.replace('\\', '/'): archive.read(name) for name in archive.namelist()
                            if not name.endswith('/')}
        published = set(os.listdir(os.path.join(folder, 'server', 'orvelane', 'files')))
        self.runtime = {name: hashlib.md5(data).hexdigest() for name, data in self.members.items()
                        if name.lower().startswith('cef/') and hashlib.md5(data).hexdigest() in published}

    def unpack(self, target):
        for name, data in self.members.items():
            path = os.path.join(target, *name.split('/'))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'wb') as file:
                file.write(data)

    def damage_plan(self):
        """The engine library to damage (same size, one byte changed, so only its digest
        tells) and another runtime file to delete."""
        engine = next((n for n in self.runtime if n.lower() == 'cef/libcef.dll'), None)
        others = sorted(n for n in self.runtime if n != engine)
        if not engine or not others:
            raise SystemExit(f'guest: the zip\'s runtime lacks libcef.dll or a second file: {sorted(self.runtime)}')
        data = self.members[engine]
        offset = len(data) // 2
        return engine, offset, data[offset] ^ 0xFF, others[0]


def access_log(result):
    """(request line, status) of every request the test server answered during the run."""
    entries = []
    for line in result.read_job('server-access.log').decode('utf-8', 'replace').splitlines():
        match = re.search(r'"([A-Z]+ \S+) HTTP/[0-9.]+" (\d{3}) ', line)
        if match:
            entries.append((match.group(1), match.group(2)))
    return entries


def listed_digests(result):
    """name -> digest from runtime.md5 (md5sum's lines) that the scenario's after.sh wrote."""
    digests = {}
    for line in result.read('runtime.md5').decode('utf-8', 'replace').splitlines():
        digest, _, name = line.partition('  ')
        if name:
            digests[name] = digest
    return digests


def runtime_matches_zip(package):
    def check(result):
        seen = listed_digests(result)
        return seen == package.runtime, f'{seen} (the zip: {package.runtime})'
    return check


def page_drawn(result):
    """The page's block on its row, where the page places it, and white beside it."""
    runs = nth(result, f'scan_{BLOCK_ROW}', 0) or ''
    block = [run for run in runs.split() if run.endswith(':' + BLOCK)]
    ok = False
    if len(block) == 1:
        first, last = (int(v) for v in block[0].split(':')[0].split('-'))
        ok = abs(first - BLOCK_COLUMNS[0]) <= 2 and abs(last - BLOCK_COLUMNS[1]) <= 2
    white = result.value(f'pixel_{WHITE_POINT[0]}_{WHITE_POINT[1]}')
    return ok and white == 'FFFFFF', f'row {BLOCK_ROW}: {runs}; beside the block {white}'


def no_dialog_in(phase):
    def check(result):
        buttons = [box for box in boxes(result, phase) if 73 <= box[2] <= 77 and 18 <= box[3] <= 22]
        return not buttons, f'dialog buttons {buttons}'
    return check


def page_journey_script(page_phase):
    """The hot key, then the homepage's block in the back buffer, kept as a picture."""
    block_centre = f'{(BLOCK_COLUMNS[0] + BLOCK_COLUMNS[1]) // 2} {BLOCK_ROW}'
    return [f'report phase {page_phase}', 'keydown 160', '+1 key 9', '+2 keyup 160',
            f'+1 waitpixel {block_centre} {BLOCK}', '+3 png page', f'scan {BLOCK_ROW} {PAGE_ORIGIN[0]} 718',
            f'pixel {WHITE_POINT[0]} {WHITE_POINT[1]}']


def numbered(steps, first=1):
    """Script lines from steps "COMMAND" (same frame) or "+N COMMAND" (N frames later)."""
    frame, lines = first, []
    for step in steps:
        if step.startswith('+'):
            delay, step = step[1:].split(' ', 1)
            frame += int(delay)
        lines.append(f'{frame} {step}')
    return ('\n'.join(lines) + '\n').encode()


def package_files(package, journey):
    home = f'{package.server}/pages/index.html?journey={journey}'
    config = {'config': {'homepage': home, 'window': {'rect': WINDOW}}}
    return home, {'orvelane.json': json.dumps(config).encode(),
                  # The browser is the host's chromium, reached through the guest's relay.
                  'cef/devtools.json': json.dumps({'attach': f'127.0.0.1:{package.browser_port}'}).encode()}


def package_scenarios(package):
    digest_lines = ['md5sum ' + ' '.join(sorted(package.runtime)) + ' >runtime.md5']
    unpack = ['cp /job/bin/game.exe game.exe', 'cp -r /job/bin/package/. .']

    # (a) First start from the zip: the runtime is whole, so no question; the engine attaches
    # to the browser and the homepage is drawn at the hot key.
    home, files = package_files(package, 'first-start')
    steps = ['report phase start', f'waitlimit {WAIT_SECONDS}', 'waitready', '+2 report phase ready',
             f'boxes {DIALOG_BUTTON}', 'pixel 400 300', 'png ready'] + page_journey_script('page')
    first = Scenario('package-first-start', '--device-frame 1', unpack, files={**files, 'script.txt': numbered(steps)},
                     limit=1500, after=digest_lines)
    first.check('every wait of the script ended', equals('wait_timeout', None))
    first.check('the script had no unknown command', equals('script_error', None))
    first.check('the engine is ready with no question asked: no dialog, the game\'s own frame',
                lambda r: (no_dialog_in('ready')(r)[0] and r.value('pixel_400_300') == CLEAR,
                           f'{no_dialog_in("ready")(r)[1]}, centre {r.value("pixel_400_300")}'))
    first.check('the homepage\'s block is drawn in the back buffer at the hot key', page_drawn)
    first.check('the page was saved as a picture', equals('png_page', 1))
    first.check('the browser loaded the homepage from the test server', lambda r: (
        ('GET ' + urlsplit(home).path + '?' + urlsplit(home).query, '200') in access_log(r),
        f'{len(access_log(r))} requests'))
    first.check('the runtime is left as the zip has it', runtime_matches_zip(package))
    first.check('exit is clean', equals('exit', 'clean'))
    first.check('the game ends with status 0', exits('0'))

    # (b) The engine library damaged (same size) and another runtime file deleted: the
    # question, "Обновить", the installer's window, both files fetched from the server and
    # checked against their digests, then pages as in (a).
    engine, offset, byte, deleted = package.damage_plan()
    home, files = package_files(package, 'repair')
    damage = [f"printf '\\{byte:03o}' | dd of={engine} bs=1 seek={offset} conv=notrunc status=none", f'rm {deleted}']
    steps = ['report phase start', f'waitlimit {WAIT_SECONDS}', 'waitnopixel 400 300 ' + CLEAR,
             '+3 report phase prompt', f'boxes {DIALOG_BUTTON}', 'png prompt',
             f'click-box {DIALOG_BUTTON} 73 77 18 22 0 0',  # "Обновить", on the left
             # The two files take a few seconds: the installer's window is looked at at once.
             '+2 report phase installer', 'png installer', 'pixel 400 300',
             f'waitpixel 400 300 {CLEAR}', '+1 waitready', '+2 report phase ready', f'boxes {DIALOG_BUTTON}']
    steps += page_journey_script('page')
    repair = Scenario('package-repair', '--device-frame 1', unpack + damage,
                      files={**files, 'script.txt': numbered(steps)}, limit=1800, after=digest_lines)
    repair.check('every wait of the script ended', equals('wait_timeout', None))
    repair.check('the script had no unknown command', equals('script_error', None))
    repair.check('the question is shown with its two buttons', lambda r: (
        len([b for b in boxes(r, 'prompt') if 73 <= b[2] <= 77 and 18 <= b[3] <= 22]) == 2, f'{boxes(r, "prompt")}'))
    repair.check('"Обновить" pressed, and the installer\'s window shown', lambda r: (
        r.value('clicked_box') not in (None, 'none') and r.value('pixel_400_300') not in (None, CLEAR),
        f'clicked {r.value("clicked_box")}, centre {r.value("pixel_400_300")}'))
    repair.check('the installer is gone and the engine ready', no_dialog_in('ready'))
    fetched = {f'GET /orvelane/files/{package.runtime[name]}' for name in (engine, deleted)}
    repair.check(f'{engine} and {deleted} were fetched from the test server, once each, and nothing else (in both '
                 'journeys)', lambda r: (
                     sorted(e for e in access_log(r) if e[0].startswith('GET /orvelane/files/'))
                     == sorted((f, '200') for f in fetched),
                     f'{[e for e in access_log(r) if "/orvelane/files/" in e[0]]}'))
    repair.check('the downloaded files match the zip\'s (their digests checked by the module)',
                 runtime_matches_zip(package))
    repair.check('the homepage\'s block is drawn in the back buffer at the hot key', page_drawn)
    repair.check('the page was saved as a picture', equals('png_page', 1))
    repair.check('exit is clean', equals('exit', 'clean'))
    repair.check('the game ends with status 0', exits('0'))
    return [first, repair]


def all_scenarios(names=(), package=None):
    chosen = [scenario for scenario in every_scenario(package) if not names or scenario.name in names]
    unknown = set(names) - {scenario.name for scenario in chosen}
    if unknown:
        raise SystemExit(f'unknown scenarios: {", ".join(sorted(unknown))}')
    return chosen


def every_scenario(package=None):
    return (entry_scenarios() + client_scenarios() + dialog_scenarios() + browser_window_scenarios() +
            plugin_scenarios() + (package_scenarios(package) if package else []))


def prepare(build_dir, job_dir, names, package=None):
    if os.path.exists(job_dir):
        shutil.rmtree(job_dir)
    os.makedirs(os.path.join(job_dir, 'bin'))
    for name, built in PROGRAMS.items():
        shutil.copy(os.path.join(build_dir, built), os.path.join(job_dir, 'bin', name))
    if package:
        package.unpack(os.path.join(job_dir, 'bin', 'package'))
        with open(os.path.join(job_dir, 'package.json'), 'w') as file:
            json.dump(package.description, file)
        with open(os.path.join(job_dir, 'forwards'), 'w') as file:
            file.write(f'{package.server_port}\n{package.browser_port}\n')
    for scenario in all_scenarios(names, package):
        folder = os.path.join(job_dir, 'scenarios', scenario.name)
        os.makedirs(folder)
        for name, content in scenario.files.items():
            os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
            with open(os.path.join(folder, name), 'wb') as file:
                file.write(content)
        with open(os.path.join(folder, 'setup.sh'), 'w') as file:
            file.write('set -e\n' + '\n'.join(scenario.setup) + '\n')
        if scenario.after:
            with open(os.path.join(folder, 'after.sh'), 'w') as file:
                file.write('\n'.join(scenario.after) + '\n')
        with open(os.path.join(folder, 'options'), 'w') as file:
            file.write(scenario.options + '\n')
        with open(os.path.join(folder, 'limit'), 'w') as file:
            file.write(f'{scenario.limit}\n')
    shutil.copy(os.path.join(HERE, 'run-scenarios.sh'), os.path.join(job_dir, 'run.sh'))


def prepared_package(job_dir):
    """The package a job was prepared with, or None."""
    try:
        with open(os.path.join(job_dir, 'package.json')) as file:
            return Package(**json.load(file))
    except FileNotFoundError:
        return None


def check(job_dir, artifacts_dir, names):
    passed = failed = 0
    os.makedirs(artifacts_dir, exist_ok=True)
    for scenario in all_scenarios(names, prepared_package(job_dir)):
        folder = os.path.join(job_dir, 'scenarios', scenario.name)
        result = Result(folder)
        for png in sorted(f for f in os.listdir(folder) if f.endswith('.png')) if os.path.isdir(folder) else []:
            shutil.copy(os.path.join(folder, png), os.path.join(artifacts_dir, f'{scenario.name}-{png}'))
        seconds = result.read('seconds').decode().strip() or '?'
        print(f'guest scenario {scenario.name} (exit {result.exit_code}, {seconds} s)')
        for description, function in scenario.checks:
            try:
                ok, seen = function(result)
            except Exception as error:  # a malformed report is a failed check, not a crash
                ok, seen = False, f'{type(error).__name__}: {error}'
            if ok:
                passed += 1
                print(f'  ok    {description}')
            else:
                failed += 1
                print(f'  FAIL  {description}: {seen}')
    print(f'guest: {passed} passed, {failed} failed')
    return failed == 0 and passed > 0


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest='command', required=True)
    prepare_command = commands.add_parser('prepare')
    prepare_command.add_argument('build_dir')
    prepare_command.add_argument('job_dir')
    prepare_command.add_argument('scenarios', nargs='*')
    prepare_command.add_argument('--package', help='the folder scripts/package wrote')
    prepare_command.add_argument('--server', help='the test server the package was built for')
    prepare_command.add_argument('--browser-port', type=int, help='the DevTools port of the host\'s chromium')
    check_command = commands.add_parser('check')
    check_command.add_argument('job_dir')
    check_command.add_argument('artifacts_dir')
    check_command.add_argument('scenarios', nargs='*')
    args = parser.parse_args(argv[1:])
    if args.command == 'prepare':
        package = None
        if args.package:
            if not args.server or not args.browser_port:
                parser.error('--package needs --server and --browser-port')
            package = Package(args.package, args.server, args.browser_port)
        prepare(args.build_dir, args.job_dir, args.scenarios, package)
        return 0
    return 0 if check(args.job_dir, args.artifacts_dir, args.scenarios) else 1


if __name__ == '__main__':
    sys.exit(main(sys.argv))
