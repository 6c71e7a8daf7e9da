// The browser window in the game stand-in, for what depends on the player's system: Russian
// text typed under the system code page Windows-1251 (the game's window is an ANSI window,
// so its characters arrive as bytes of that code page), and a saved place that a smaller
// resolution put off the screen.
#include <gtest/gtest.h>

#include <jansson.h>

#include <string>

#include "code_page.h"
#include "game_scenario.h"
#include "game_script.h"
#include "window_scenario.h"

using testsupport::GameScenario;
using testsupport::GameScript;
using testsupport::Hex;
using testsupport::PageColour;
using namespace uitest;

namespace {

const char Alive[] = "\xD0\x96\xD0\xB8\xD0\xB2\xD0\xBE\xD0\xB9";  // "Живой"

// A game folder with the module, the engine stand-in and a configuration that skips the
// installer; `window` is the configuration's "window" object.
class WindowScenario : public ::testing::Test {
protected:
    explicit WindowScenario(const wchar_t* name) : game_(name) {}

    void Prepare(const std::string& window) {
        game_.InstallGame();
        game_.InstallModule();
        ASSERT_TRUE(game_.InstallEngine(L"testbed\\engine\\standin\\libcef.dll"));
        game_.WriteFile(L"orvelane.json", std::string("{\"config\": {\"assets-checking\": false, \"homepage\": \"") +
                                              Homepage + "\", \"search-url\": \"" + SearchUrl + "\", \"window\": " +
                                              window + "}}");
    }
    void RunScript(const GameScript& script, const std::wstring& options) {
        game_.RunScript(script.Text(), options, 120000);
    }

    GameScenario game_;
};

class RussianTypingScenario : public WindowScenario {
protected:
    RussianTypingScenario() : WindowScenario(L"window-russian-typing") {}
};

// 1600 x 900: the window opens centred at (160, 65); its address field is at y 102, its page
// from (160, 116).
TEST_F(RussianTypingScenario, CyrillicReachesTheAddressBarAndThePageUnderWindows1251) {
    ORV_REQUIRE_CODE_PAGE(1251);
    Prepare("{}");
    GameScript script;
    script.Then(1, "waitengine")
        .HotKey()
        .Then(1, "waitquery ge 1 browsers")
        .Then(1, "waitpixel 800 476 " + Hex(PageColour(Homepage)))
        .Then(0, "click 700 102")
        .Then(3, std::string("type ") + Alive)
        .Then(3, "png russian-address")
        .Then(0, "key 13")
        .Then(3, "records LoadURL")
        .Then(0, "clearrecords")
        .Then(0, "click 800 476")
        .Then(3, std::string("type ") + Alive)
        .Then(3, "records SendKeyEvent");
    RunScript(script, L"--device-frame 1 --width 1600 --height 900");
    game_.KeepScreenshot(L"russian-address");
    EXPECT_EQ(game_.Value("window_unicode"), "0") << "the game's window is an ANSI window";
    EXPECT_EQ(game_.Value("code_page"), "1251");

    std::vector<std::string> records = game_.Values("records");
    ASSERT_EQ(records.size(), 2u);
    // The words percent-encoded as UTF-8.
    EXPECT_TRUE(Contains(records[0], std::string("url=") + SearchUrl + "%D0%96%D0%B8%D0%B2%D0%BE%D0%B9"))
        << "searched for the typed words: " << records[0];
    // Characters for the page: one per letter, as UTF-16 units.
    std::string page = records[1];
    size_t at = 0;
    for (int unit : {0x416, 0x438, 0x432, 0x43E, 0x439}) {
        at = page.find("windows_key_code=" + std::to_string(unit) + " ", at);
        EXPECT_NE(at, std::string::npos) << "U+" << std::hex << unit << " missing or out of order in " << page;
        if (at == std::string::npos) break;
    }
}

class WindowPlaceScenario : public WindowScenario {
protected:
    WindowPlaceScenario() : WindowScenario(L"window-place") {}
};

// A place saved at a larger resolution: at 1280 x 720 the window opens wholly on the screen at
// its saved size, and the next save stores where it was shown.
TEST_F(WindowPlaceScenario, APlaceOffASmallerScreenOpensWhollyOnIt) {
    Prepare("{\"rect\": {\"x\": 5000, \"y\": 5000, \"w\": 1000, \"h\": 700}}");
    GameScript script;
    script.Then(1, "waitengine")
        .HotKey()
        .Then(1, "waitquery ge 1 browsers")
        .Then(1, "waitnopixel 640 708 285A8C")
        .Then(2, "png place-on-screen")
        .Then(0, "scan 30 0 1279")
        .Then(3, "key 27")
        .Then(3, "file orvelane.json");
    RunScript(script, L"--device-frame 1 --width 1280 --height 720");
    game_.KeepScreenshot(L"place-on-screen");

    std::string row = game_.Value("scan_30");
    EXPECT_TRUE(Contains(row, "0-279:285A8C")) << "the game shows left of the window only: " << row;
    EXPECT_FALSE(Contains(row, "1279:285A8C")) << row;
    Place saved = SavedPlace(game_.Value("file_orvelane.json"));
    ASSERT_TRUE(saved.read) << game_.Value("file_orvelane.json");
    EXPECT_EQ(saved.x, 280);
    EXPECT_EQ(saved.y, 20);
    EXPECT_EQ(saved.w, 1000);
    EXPECT_EQ(saved.h, 700);
}

// One saved larger than the screen opens at the screen's size.
TEST_F(WindowPlaceScenario, AWindowLargerThanTheScreenOpensAtItsSize) {
    Prepare("{\"rect\": {\"x\": 5000, \"y\": 5000, \"w\": 1920, \"h\": 1080}}");
    GameScript script;
    script.Then(1, "waitengine").HotKey().Then(1, "waitquery ge 1 browsers").Then(1, "waitnopixel 640 708 285A8C");
    script.Then(2, "key 27").Then(3, "file orvelane.json");
    RunScript(script, L"--device-frame 1 --width 1280 --height 720");
    Place saved = SavedPlace(game_.Value("file_orvelane.json"));
    ASSERT_TRUE(saved.read) << game_.Value("file_orvelane.json");
    EXPECT_EQ(saved.x, 0);
    EXPECT_EQ(saved.y, 0);
    EXPECT_EQ(saved.w, 1280);
    EXPECT_EQ(saved.h, 720);
}

}  // namespace
