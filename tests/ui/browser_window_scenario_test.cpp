// The browser window in the game stand-in with the engine stand-in, driven by real input
// (SendInput): opening by the hot key, the address bar, the tab row, the window's buttons,
// the page's status box, and what the game and the page receive meanwhile. Screenshots are
// kept as artifacts.
//
// The game runs at 1600 x 900; the window opens centred at 1280 x 770, so at (160, 65), and
// has a one-pixel border. Its rows: tabs y 67..88 (scanned at y 70 below their rounded top, or
// at y 85 below their labels and glyphs), controls 88..114 (address field from x 244, theme button at 1414..1436, minimise and
// close buttons at 1395..1412 and 1418..1435 on y 67..84), page area from (160, 116), 1280 x 719.
#include <gtest/gtest.h>

#include <jansson.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "game_scenario.h"
#include "game_script.h"
#include "window_scenario.h"

using testsupport::GameScenario;
using testsupport::GameScript;
using testsupport::Hex;
using testsupport::PageColour;
using namespace uitest;

namespace {

const uint32_t ClearColour = 0x285A8C;  // the game's own frame

uint32_t Blend(uint32_t top, uint32_t bottom, int alpha) {
    uint32_t result = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        int a = (top >> shift) & 0xFF, b = (bottom >> shift) & 0xFF;
        result |= static_cast<uint32_t>((a * alpha + b * (255 - alpha) + 127) / 255) << shift;
    }
    return result;
}

bool Near(const std::string& reported, uint32_t colour, int tolerance = 3) {
    uint32_t value = static_cast<uint32_t>(std::strtoul(reported.c_str(), nullptr, 16));
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(static_cast<int>((value >> shift) & 0xFF) - static_cast<int>((colour >> shift) & 0xFF)) > tolerance)
            return false;
    return true;
}

struct ColourRun {
    int first, last;
    uint32_t colour;
};

// "X0-X1:RRGGBB ..." as the stand-in's scan reports it.
std::vector<ColourRun> Runs(const std::string& scan) {
    std::vector<ColourRun> runs;
    std::istringstream words(scan);
    for (std::string word; words >> word;) {
        ColourRun run{};
        unsigned colour = 0;
        if (sscanf(word.c_str(), "%d-%d:%x", &run.first, &run.last, &colour) == 3) {
            run.colour = colour;
            runs.push_back(run);
        }
    }
    return runs;
}

// Tabs (and the new-tab button) on a scan of the tab row: shapes of the tab colours between
// stretches of the window's background (a glyph's descender may cut a shape in two).
int TabShapes(const std::string& scan, std::initializer_list<uint32_t> colours, uint32_t background) {
    int count = 0;
    bool inShape = false;
    for (const ColourRun& run : Runs(scan)) {
        if (run.colour == background) inShape = false;
        for (uint32_t colour : colours)
            if (run.colour == colour && !inShape) {
                ++count;
                inShape = true;
            }
    }
    return count;
}

// Whether one of the record lines reported together holds every part.
bool SomeRecordHas(const std::string& records, std::initializer_list<const char*> parts) {
    size_t start = 0;
    while (start <= records.size()) {
        size_t end = records.find(" | ", start);
        std::string line = records.substr(start, end == std::string::npos ? std::string::npos : end - start);
        bool all = true;
        for (const char* part : parts) all = all && Contains(line, part);
        if (all) return true;
        if (end == std::string::npos) return false;
        start = end + 3;
    }
    return false;
}

std::string Config(bool dark) {
    return std::string("{\"config\": {\"dark-theme\": ") + (dark ? "true" : "false") +
           ", \"assets-checking\": false, \"homepage\": \"" + Homepage + "\", \"search-url\": \"" + SearchUrl +
           "\", \"window\": {\"view-alpha\": 128}}}";
}

// A game folder with the module, the engine stand-in and a configuration that skips the
// installer.
class BrowserWindowScenario : public ::testing::Test {
protected:
    explicit BrowserWindowScenario(const wchar_t* name = L"browser-window") : game_(name) {}

    void Prepare(bool dark) {
        game_.InstallGame();
        game_.InstallModule();
        ASSERT_TRUE(game_.InstallEngine(L"testbed\\engine\\standin\\libcef.dll"));
        game_.WriteFile(L"orvelane.json", Config(dark));
    }
    void RunScript(const GameScript& script) {
        // three of these fit the suite's 300 s
        game_.RunScript(script.Text(), L"--device-frame 1 --width 1600 --height 900", 80000);
    }
    std::string Nth(const std::string& key, size_t index) {
        std::vector<std::string> values = game_.Values(key);
        return index < values.size() ? values[index] : std::string("<missing " + key + " " + std::to_string(index) + ">");
    }

    GameScenario game_;
};

// Light theme, one tab: the hot key, the address bar, keys and clicks the game still gets,
// Escape, the theme button, and closing the only tab.
TEST_F(BrowserWindowScenario, HotKeyAddressBarRoutingThemeAndTheLastTab) {
    Prepare(false);
    const std::string home = Hex(PageColour(Homepage));
    GameScript script;
    script.Then(1, "waitengine")
        .Then(1, "gamemessages")
        .Then(1, "key 9")  // Tab alone
        .Then(3, "notifycalls")
        .Then(0, "records CreateBrowser")
        .Then(0, "gamemessages")
        .HotKey()
        .Then(1, "waitquery ge 1 browsers")
        .Then(1, "waitpixel 800 476 " + home)
        .Then(2, "png window-light")
        .Then(0, "scan 476 100 1500")
        .Then(0, "notifycalls")
        .Then(0, "hostcursor")
        // The address: typed as an address, then as two words.
        .Then(0, "gamemessages")
        .Then(1, "click 700 102")
        .Then(3, "type example.com")
        .Then(2, "key 13")
        .Then(3, "click 700 102")
        .Then(3, "type two words")
        .Then(2, "key 13")
        .Then(3, "records LoadURL")
        .Then(0, "gamemessages")
        .Then(1, "key 117")  // F6
        .Then(2, "key 9")
        .Then(3, "gamemessages")
        // A click outside: the first takes the focus from the window, the second is the game's.
        .Then(1, "click 60 450")
        .Then(3, "gamemessages")
        .Then(0, "click 60 450")
        .Then(3, "gamemessages")
        .Then(0, "records SendMouseMoveEvent")
        // Neither focused nor hovered: keys are the game's. Hovered only: still the keys, but
        // the wheel is the overlay's (and over the page, the page's).
        .Then(0, "key 65")
        .Then(3, "gamemessages")
        .Then(0, "move 800 300")
        .Then(3, "key 66")
        .Then(2, "wheel 120")
        .Then(3, "gamemessages")
        .Then(0, "records SendMouseWheelEvent")
        // The page focused by a click: it gets the keys, the game only their releases.
        .Then(0, "clearrecords")
        .Then(0, "click 800 476")
        .Then(3, "type x")
        .Then(3, "gamemessages")
        .Then(0, "records Send")
        // Escape closes and saves the place.
        .Then(1, "key 27")
        .Then(3, "gamemessages")
        .Then(0, "file orvelane.json")
        .Then(0, "move 800 476")
        .Then(2, "hostcursor")
        // Escape while typing closes too; the words wait in the field for the next Enter.
        .HotKey()
        .Then(3, "click 700 102")
        .Then(3, "type abc")
        .Then(2, "key 27")
        .HotKey()
        .Then(3, "key 13")
        .Then(3, "records LoadURL")
        // Theme: a single click changes nothing, a double-click switches to dark.
        .Then(1, "pixel 1391 78")
        .Then(0, "click 1432 108")
        .Then(5, "pixel 1391 78")
        .Then(0, "waitdblclick 1418 95 1391 78 1A1A1A")  // too far from the single click to pair with it
        .Then(1, "pixel 1391 78")
        // Closing the only tab hides the overlay in the frame of the click.
        .Then(0, "deletefile orvelane.json")
        .Then(0, "notifycalls")
        .Then(0, "moverun 70 333333 0 -11")
        .Then(3, "clickhere")
        .Then(2, "notifycalls")
        .Then(0, "hasfile orvelane.json")
        .Then(1, "pixel 800 476")
        .Then(0, "file orvelane.json")
        .Then(0, "records CloseBrowser");
    RunScript(script);
    game_.KeepScreenshot(L"window-light");

    // Tab alone: nothing opened, and the game had the key.
    EXPECT_EQ(Nth("notify_calls_now", 0), "0");
    EXPECT_EQ(Nth("records", 0), "");
    EXPECT_EQ(Nth("game_messages", 1), "KD:09 CH:09 KU:09");

    // Opened centred at 1280 x 770 with the homepage.
    EXPECT_EQ(Nth("notify_calls_now", 1), "1");
    // The page fills the window's width inside its one-pixel border (160 and 1439).
    EXPECT_EQ(Nth("scan_476", 0), "100-159:285A8C 161-1438:" + home + " 1440-1500:285A8C");
    EXPECT_EQ(Nth("patches", 0), "held");
    Place closed = SavedPlace(Nth("file_orvelane.json", 0));
    ASSERT_TRUE(closed.read);
    EXPECT_EQ(closed.x, 160);
    EXPECT_EQ(closed.y, 65);
    EXPECT_EQ(closed.w, 1280);
    EXPECT_EQ(closed.h, 770);
    EXPECT_FALSE(closed.dark);
    EXPECT_EQ(Nth("patches", 1), "released");
    // However many messages came while the overlay held the cursor, the release hides it.
    EXPECT_EQ(Nth("cursor_count", 0), "0") << "shown while held";
    EXPECT_EQ(Nth("cursor_count", 1), "-1") << "hidden after the release";

    // The typed address with its scheme, then the search address and the words, encoded.
    std::string loads = Nth("records", 1);
    EXPECT_TRUE(Contains(loads, "LoadURL browser=1 main=1 url=https://example.com |")) << loads;
    EXPECT_TRUE(Contains(loads, std::string("url=") + SearchUrl + "two+words")) << loads;
    // Typing with the window focused: presses and characters never reached the game, releases did.
    std::string typing = Nth("game_messages", 3);
    EXPECT_FALSE(Contains(typing, "KD:")) << typing;
    EXPECT_FALSE(Contains(typing, "CH:")) << typing;
    EXPECT_TRUE(Contains(typing, "KU:45")) << typing;  // 'E'
    EXPECT_TRUE(Contains(typing, "KU:20")) << typing;  // the space
    EXPECT_EQ(Nth("game_messages", 4), "") << "F6 and Tab, released too";
    EXPECT_EQ(Nth("game_messages", 5), "") << "the first press only takes the focus from the window";
    EXPECT_EQ(Nth("game_messages", 6), "LD LU");
    EXPECT_TRUE(SomeRecordHas(Nth("records", 2), {"x=-100 y=334 ", "leave=1"})) << "moves outside reach the page";
    EXPECT_EQ(Nth("game_messages", 7), "KD:41 CH:61 KU:41");
    EXPECT_EQ(Nth("game_messages", 8), "KD:42 CH:62 KU:42") << "no wheel for the game";
    EXPECT_TRUE(Contains(Nth("records", 3), "SendMouseWheelEvent browser=1 x=640 y=184 ")) << Nth("records", 3);
    EXPECT_EQ(Nth("game_messages", 9), "KU:58") << "a click on the page and a typed x";
    std::string page = Nth("records", 4);
    EXPECT_TRUE(SomeRecordHas(page, {"SendMouseClickEvent browser=1 x=640 y=360 ", "button=0 up=0"})) << page;
    EXPECT_TRUE(SomeRecordHas(page, {"SendKeyEvent browser=1 type=0 ", "windows_key_code=88 "})) << page;
    EXPECT_TRUE(SomeRecordHas(page, {"SendKeyEvent browser=1 type=3 ", "windows_key_code=120 "})) << page;
    // Escape: its press swallowed (its character and release are the game's), the overlay closed.
    EXPECT_EQ(Nth("game_messages", 10), "CH:1B KU:1B");

    EXPECT_TRUE(Contains(Nth("records", 5), std::string("url=") + SearchUrl + "abc")) << Nth("records", 5);

    EXPECT_TRUE(Near(Nth("pixel_1391_78", 0), 0xDEDEDE)) << Nth("pixel_1391_78", 0);
    EXPECT_TRUE(Near(Nth("pixel_1391_78", 1), 0xDEDEDE)) << "a single click changes nothing";
    EXPECT_TRUE(Near(Nth("pixel_1391_78", 2), 0x1A1A1A)) << "a double-click switches to dark";

    long long before = std::atoll(Nth("notify_calls_now", 2).c_str());
    EXPECT_EQ(std::atoll(Nth("notify_calls_now", 3).c_str()), before + 1) << "hidden in the frame of the close";
    EXPECT_EQ(game_.Value("hasfile_orvelane.json"), "1");
    EXPECT_TRUE(Near(Nth("pixel_800_476", 0), ClearColour)) << Nth("pixel_800_476", 0);
    EXPECT_TRUE(SavedPlace(Nth("file_orvelane.json", 1)).dark);
    EXPECT_TRUE(Contains(Nth("records", 6), "CloseBrowser browser=1")) << Nth("records", 6);
}

// Dark theme: the status box and the tooltip, the tab row's limits, dragging, and the window's
// minimise and close buttons.
TEST_F(BrowserWindowScenario, StatusBoxTabsDragMinimiseAndClose) {
    Prepare(true);
    const uint32_t home = PageColour(Homepage);
    const uint32_t popupBackground = Blend(0x000000, home, 217);  // black at 0.85 over the page
    GameScript script;
    script.Then(1, "waitengine")
        .HotKey()
        .Then(1, "waitquery ge 1 browsers")
        .Then(1, "waitpixel 800 476 " + Hex(home))
        // The status box at the page area's bottom-left corner, out of the mouse's way.
        .Then(0, "drive status 1 http://status.test/a%20link?100%25")
        .Then(0, "drive tooltip 1 A page's tooltip")
        .Then(0, "move 700 400")
        .Then(4, "png status-box")
        .Then(0, "drive tooltip 1")  // out of the way of the status box's pixels
        .Then(2, "pixel 170 816")
        .Then(0, "move 170 825")
        .Then(4, "pixel 170 816")
        .Then(0, "pixel 170 837")
        .Then(0, "move 800 476")
        .Then(4, "pixel 170 816")
        .Then(0, "drive status 1")
        .Then(2, "pixel 170 816")
        .Then(0, "png window-dark")
        // Five tabs, the middle one closed by its close button.
        .Then(0, "drive popup 1 3 http://p1.test/?standin-title=P1")
        .Then(1, "drive popup 1 3 http://p2.test/?standin-title=P2")
        .Then(1, "drive popup 1 3 http://p3.test/?standin-title=P3")
        .Then(1, "drive popup 1 3 http://p4.test/?standin-title=P4")
        .Then(1, "waitquery eq 5 browsers")
        .Then(3, "scan 85 160 1440")
        .Then(0, "moverun 85 242424 2 -11")
        .Then(3, "clickhere")
        .Then(3, "records CloseBrowser")
        .Then(0, "move 800 476")
        .Then(3, "scan 85 160 1440");
    for (int i = 0; i < 14; ++i) script.Then(1, "drive popup 1 3 http://q" + std::to_string(i) + ".test/");
    script.Then(1, "waitquery eq 18 browsers")
        .Then(3, "scan 85 160 1440")
        // The new-tab button is the last tab-coloured shape; at 20 tabs it is gone.
        .Then(0, "clickrun 85 242424 -1 0")
        .Then(2, "move 800 476")  // a hovered button has another colour
        .Then(3, "scan 85 160 1440")
        .Then(0, "clickrun 85 242424 -1 0")
        .Then(4, "move 800 476")
        .Then(3, "scan 85 160 1440")
        .Then(0, "query browsers")
        // A drag on the page leaves the window where it is; one on the tab row moves it.
        .Then(0, "clearrecords")
        .Then(0, "down 800 476")
        .Then(1, "move 750 440")
        .Then(1, "move 700 400")
        .Then(1, "up 700 400")
        .Then(2, "move 1391 78")
        .Then(2, "down 1391 78")
        .Then(1, "move 1416 93")
        .Then(1, "move 1441 108")
        .Then(1, "up 1441 108")
        .Then(3, "scan 506 100 1500")
        .Then(0, "records WasResized")
        // One pixel more at the (invisible) bottom-right grip: the page is resized once.
        .Then(0, "move 1486 861")
        .Then(2, "down 1486 861")
        .Then(1, "move 1487 862")
        .Then(1, "up 1487 862")
        .Then(3, "records WasResized")
        .Then(0, "move 800 476")
        // Minimise: the page stays, translucent; the cursor goes back at the next message.
        .Then(0, "clearrecords")
        .Then(0, "deletefile orvelane.json")
        .Then(0, "click 1454 106")
        .Then(2, "hostcursor")
        .Then(0, "move 900 600")
        .Then(1, "hostcursor")
        .Then(1, "png passive")
        .Then(0, "pixel 850 506")
        .Then(0, "hasfile orvelane.json")
        .Then(0, "records WasHidden")
        // Back with the hot key, at the window's place; the close button saves it.
        .HotKey()
        .Then(3, "click 1477 106")
        .Then(3, "hasfile orvelane.json")
        .Then(0, "file orvelane.json")
        .Then(0, "move 900 600")
        .Then(2, "records WasHidden");
    RunScript(script);
    game_.KeepScreenshot(L"status-box");
    game_.KeepScreenshot(L"window-dark");
    game_.KeepScreenshot(L"passive");

    // At rest, moved below the page area while the mouse is over its place, back, and gone.
    EXPECT_TRUE(Near(Nth("pixel_170_816", 0), popupBackground)) << Nth("pixel_170_816", 0);
    EXPECT_TRUE(Near(Nth("pixel_170_816", 1), home)) << Nth("pixel_170_816", 1);
    EXPECT_TRUE(Near(Nth("pixel_170_837", 0), Blend(0x000000, ClearColour, 217))) << Nth("pixel_170_837", 0);
    EXPECT_TRUE(Near(Nth("pixel_170_816", 2), popupBackground)) << Nth("pixel_170_816", 2);
    EXPECT_TRUE(Near(Nth("pixel_170_816", 3), home)) << Nth("pixel_170_816", 3);

    const uint32_t tab = 0x242424, active = 0x333333, hovered = 0x1F1F1F;
    EXPECT_EQ(TabShapes(Nth("scan_85", 0), {tab, active, hovered}, 0x1A1A1A), 6) << "five tabs and the new-tab button";
    EXPECT_TRUE(Contains(Nth("records", 0), "CloseBrowser browser=3 force=0")) << Nth("records", 0);
    EXPECT_EQ(TabShapes(Nth("scan_85", 1), {tab, active, hovered}, 0x1A1A1A), 5) << Nth("scan_85", 1);
    EXPECT_EQ(TabShapes(Nth("scan_85", 2), {tab, active, hovered}, 0x1A1A1A), 19) << "18 tabs and the button";
    EXPECT_EQ(TabShapes(Nth("scan_85", 3), {tab, active, hovered}, 0x1A1A1A), 20) << "19 tabs and the button";
    std::vector<ColourRun> twenty = Runs(Nth("scan_85", 4));
    EXPECT_EQ(TabShapes(Nth("scan_85", 4), {tab, active, hovered}, 0x1A1A1A), 20) << Nth("scan_85", 4);
    ASSERT_FALSE(twenty.empty());
    EXPECT_EQ(twenty.back().colour, 0x1A1A1Au) << "the window's background after the tabs";
    EXPECT_EQ(twenty[twenty.size() - 2].colour, active) << "the twentieth tab, active, is the last shape";
    EXPECT_EQ(game_.Value("query"), "browsers:20");

    EXPECT_EQ(Nth("scan_506", 0), "100-209:285A8C 211-1488:" + Hex(home) + " 1490-1500:285A8C")
        << "moved by the tab row's drag only";
    EXPECT_EQ(Nth("records", 1), "") << "moving the window does not resize the page";
    EXPECT_EQ(Nth("records", 2), "WasResized browser=21") << "the twentieth tab's, whose browser is the 21st";

    EXPECT_EQ(Nth("patches", 0), "held") << "until the next message";
    EXPECT_EQ(Nth("patches", 1), "released");
    // "first,second": both of the host's cursor calls ran again once released.
    long long before[2] = {-1, -1}, after[2] = {-1, -1};
    ASSERT_EQ(sscanf(Nth("cursor_calls", 0).c_str(), "%lld,%lld", &before[0], &before[1]), 2);
    ASSERT_EQ(sscanf(Nth("cursor_calls", 1).c_str(), "%lld,%lld", &after[0], &after[1]), 2);
    EXPECT_GT(after[0], before[0]);
    EXPECT_GT(after[1], before[1]);
    EXPECT_TRUE(Near(Nth("pixel_850_506", 0), Blend(home, ClearColour, 128))) << Nth("pixel_850_506", 0);
    EXPECT_EQ(Nth("hasfile_orvelane.json", 0), "0") << "minimising does not save";
    std::string passive = Nth("records", 3);
    EXPECT_TRUE(Contains(passive, "hidden=0")) << "the Passive view keeps the page shown";
    EXPECT_FALSE(Contains(passive, "hidden=1")) << passive;

    EXPECT_EQ(Nth("hasfile_orvelane.json", 1), "1");
    Place place = SavedPlace(Nth("file_orvelane.json", 0));
    EXPECT_EQ(place.x, 210);
    EXPECT_EQ(place.y, 95);
    EXPECT_EQ(place.w, 1281);
    EXPECT_EQ(place.h, 771);
    EXPECT_TRUE(place.dark);
    EXPECT_TRUE(Contains(Nth("records", 4), "WasHidden browser=1 hidden=1")) << "hidden once the cursor is given back";
}

// A dialog of the worker (here: an engine of another version) owns the input: Escape is
// swallowed and changes nothing; every other key, the hot key included, is the game's.
TEST_F(BrowserWindowScenario, EscapeInADialogIsSwallowedAndChangesNothing) {
    Prepare(false);
    game_.WriteFile(L"cef\\standin.txt", "hash=0000\n");
    GameScript script;
    script.Then(1, "waitnopixel 800 450 " + Hex(ClearColour))
        .Then(3, "scan 450 0 1599")
        .Then(0, "png dialog")
        .Then(0, "gamemessages")
        .Then(0, "deletefile orvelane.json")
        .Then(0, "key 27")
        .Then(3, "scan 450 0 1599")
        .Then(0, "key 65")
        .HotKey()
        .Then(3, "scan 450 0 1599")
        .Then(0, "gamemessages")
        .Then(0, "notifycalls")
        .Then(0, "hasfile orvelane.json");
    RunScript(script);

    std::string dialog = Nth("scan_450", 0);
    EXPECT_NE(dialog, "0-1599:" + Hex(ClearColour)) << "a dialog is shown";
    EXPECT_EQ(Nth("scan_450", 1), dialog) << "Escape left it";
    EXPECT_EQ(Nth("scan_450", 2), dialog) << "the hot key is not examined";
    EXPECT_EQ(Nth("game_messages", 1), "CH:1B KU:1B KD:41 CH:61 KU:41 KD:10 KD:09 CH:09 KU:09 KU:10");
    EXPECT_EQ(game_.Value("notify_calls_now"), "0");
    EXPECT_EQ(game_.Value("hasfile_orvelane.json"), "0");
}

}  // namespace
