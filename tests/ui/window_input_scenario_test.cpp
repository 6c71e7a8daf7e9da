// The browser window in the game stand-in, for what depends on the player's system: Russian
// text typed under the system code page Windows-1251 (the game's window is an ANSI window,
// so its characters arrive as bytes of that code page), and a saved place that a smaller
// resolution put off the screen.
#include <gtest/gtest.h>

#include <jansson.h>

#include <string>

#include "code_page.h"
#include "core/call_conv.h"
#include "game_scenario.h"

using testsupport::ArtifactsDir;
using testsupport::BinDir;
using testsupport::GameScenario;

namespace {

const char Homepage[] = "http://home.test/?standin-title=Home";
const char SearchUrl[] = "http://search.test/find?q=";
const char Alive[] = "\xD0\x96\xD0\xB8\xD0\xB2\xD0\xBE\xD0\xB9";  // "Живой"

// Script lines "<frame> <command>", each a number of frames after the one before.
class Script {
public:
    Script& Then(int frames, const std::string& command) {
        frame_ += frames;
        text_ += std::to_string(frame_) + " " + command + "\n";
        return *this;
    }
    // The hot key with the default keys: Tab while left Shift is held.
    Script& HotKey() { return Then(1, "keydown 160").Then(1, "key 9").Then(2, "keyup 160"); }
    const std::string& Text() const { return text_; }

private:
    int frame_ = 0;
    std::string text_;
};

std::string Hex(uint32_t colour) {
    char text[8];
    snprintf(text, sizeof text, "%06X", colour & 0xFFFFFF);
    return text;
}

// The colour the engine stand-in paints a page in.
uint32_t PageColour(const std::string& url) {
    HMODULE engine = LoadLibraryW((BinDir() + L"testbed\\engine\\standin\\libcef.dll").c_str());
    if (!engine) return 0;
    auto colourOf = reinterpret_cast<uint32_t(ORV_CDECL*)(const char*)>(GetProcAddress(engine, "StandIn_PageColor"));
    uint32_t colour = colourOf ? colourOf(url.c_str()) & 0xFFFFFF : 0;
    FreeLibrary(engine);
    return colour;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct Place {
    long long x = 0, y = 0, w = 0, h = 0;
    bool read = false;
};

// The window's place from a saved "orvelane.json" as the stand-in reported it ("\n" escaped).
Place SavedPlace(std::string text) {
    for (size_t at; (at = text.find("\\n")) != std::string::npos;) text.replace(at, 2, "\n");
    Place place;
    json_error_t error;
    json_t* root = json_loads(text.c_str(), 0, &error);
    json_t* rect = json_object_get(json_object_get(json_object_get(root, "config"), "window"), "rect");
    if (rect) {
        place.x = json_integer_value(json_object_get(rect, "x"));
        place.y = json_integer_value(json_object_get(rect, "y"));
        place.w = json_integer_value(json_object_get(rect, "w"));
        place.h = json_integer_value(json_object_get(rect, "h"));
        place.read = true;
    }
    json_decref(root);
    return place;
}

// A game folder with the module, the engine stand-in and a configuration that skips the
// installer; `window` is the configuration's "window" object.
class WindowScenario : public ::testing::Test {
protected:
    explicit WindowScenario(const wchar_t* name) : game_(name) {}

    void Prepare(const std::string& window) {
        game_.InstallGame();
        game_.InstallModule();
        std::wstring cef = game_.Path(L"cef\\");
        CreateDirectoryW(cef.c_str(), nullptr);
        ASSERT_TRUE(CopyFileW((BinDir() + L"testbed\\engine\\standin\\libcef.dll").c_str(), (cef + L"libcef.dll").c_str(), FALSE));
        game_.WriteFile(L"orvelane.json", std::string("{\"config\": {\"assets-checking\": false, \"homepage\": \"") +
                                              Homepage + "\", \"search-url\": \"" + SearchUrl + "\", \"window\": " +
                                              window + "}}");
    }
    void RunScript(const Script& script, const std::wstring& options) {
        game_.WriteFile(L"script.txt", script.Text());
        ASSERT_EQ(game_.Run(options, 120000), 0);
        EXPECT_EQ(game_.Value("wait_timeout"), "") << "a wait of the script never ended";
        EXPECT_EQ(game_.Value("script_error"), "");
        EXPECT_EQ(game_.Value("exit"), "clean");
    }
    void KeepScreenshot(const std::wstring& name) {
        EXPECT_EQ(game_.Value("png_" + testsupport::Narrow(name)), "1");
        CopyFileW(game_.Path(name + L".png").c_str(), (ArtifactsDir() + name + L".png").c_str(), FALSE);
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
    Script script;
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
    KeepScreenshot(L"russian-address");
    EXPECT_EQ(game_.Value("window_unicode"), "0") << "the game's window is an ANSI window";
    EXPECT_EQ(game_.Value("code_page"), "1251");

    std::vector<std::string> records = game_.Values("records");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(Contains(records[0], std::string("url=") + SearchUrl + Alive)) << "searched as typed: " << records[0];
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

// A place saved at a larger resolution: at 1280 x 720 the window opens with its tab row wholly
// on the screen, at the bottom edge, where it can be taken and moved; the size constraints
// make it the screen's width and height.
TEST_F(WindowPlaceScenario, APlaceOffASmallerScreenOpensWithItsTabRowOnScreen) {
    Prepare("{\"rect\": {\"x\": 5000, \"y\": 5000, \"w\": 1280, \"h\": 770}}");
    Script script;
    script.Then(1, "waitengine")
        .HotKey()
        .Then(1, "waitquery ge 1 browsers")
        .Then(1, "waitnopixel 640 708 285A8C")
        .Then(2, "png place-on-screen")
        .Then(0, "scan 708 0 1279")
        // The row takes the window away from the edge: a drag from an empty part of it.
        .Then(0, "down 1000 708")
        .Then(2, "move 1000 400")
        .Then(2, "up 1000 400")
        .Then(3, "key 27")
        .Then(3, "file orvelane.json");
    RunScript(script, L"--device-frame 1 --width 1280 --height 720");
    KeepScreenshot(L"place-on-screen");

    std::string row = game_.Value("scan_708");
    EXPECT_FALSE(Contains(row, ":285A8C")) << "the game shows through the tab row: " << row;
    Place saved = SavedPlace(game_.Value("file_orvelane.json"));
    ASSERT_TRUE(saved.read) << game_.Value("file_orvelane.json");
    EXPECT_EQ(saved.w, 1280);
    EXPECT_EQ(saved.h, 720);
    EXPECT_EQ(saved.x, 0);
    EXPECT_EQ(saved.y, 696 - 308) << "opened with its row's bottom at the screen's, then dragged up by 308";
}

}  // namespace
