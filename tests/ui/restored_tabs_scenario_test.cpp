// The tabs come back: the game stand-in with the module and the engine stand-in is closed as the
// real game closes (its window destroyed, then ExitProcess) with three tabs open and the second
// one active, the window still open; started again, the window opens with the same tabs in the
// same order and the same one active, also after a run in which the browser was never opened.
//
// The game runs at 1600 x 900; the browser window opens centred, its address field at y 102 and
// its page around (800, 476). The engine stand-in paints each address in a colour of its own.
#include <gtest/gtest.h>

#include <string>

#include "game_scenario.h"
#include "game_script.h"
#include "window_scenario.h"

using testsupport::GameScenario;
using testsupport::GameScript;
using testsupport::Hex;
using testsupport::PageColour;
using namespace uitest;

namespace {

const char Second[] = "https://second.test/x";
const char Third[] = "https://third.test/";

GameScript& CtrlKey(GameScript& script, const std::string& key, bool shift = false) {
    script.Then(1, "keydown 17");
    if (shift) script.Then(1, "keydown 16");
    script.Then(1, "key " + key);
    if (shift) script.Then(1, "keyup 16");
    return script.Then(1, "keyup 17");
}

TEST(RestoredTabsScenario, TheTabsOfTheLastRunComeBackInOrderWithTheActiveOne) {
    GameScenario game(L"restored-tabs");
    game.InstallGame();
    game.InstallModule();
    ASSERT_TRUE(game.InstallEngine(L"testbed\\engine\\standin\\libcef.dll"));
    game.WriteFile(L"orvelane.json", std::string("{\"config\": {\"assets-checking\": false, \"homepage\": \"") +
                                         Homepage + "\"}}");
    const std::wstring options = L"--device-frame 1 --width 1600 --height 900";

    // Ctrl+T leaves the new tab's address field ready for typing.
    GameScript first;
    first.Then(1, "waitengine").HotKey().Then(1, "waitquery ge 1 browsers");
    first.Then(1, "waitpixel 800 476 " + Hex(PageColour(Homepage)));
    CtrlKey(first, "84").Then(1, "waitquery ge 2 browsers").Then(3, "type second.test/x").Then(2, "key 13");
    first.Then(1, "waitpixel 800 476 " + Hex(PageColour(Second)));
    CtrlKey(first, "84").Then(1, "waitquery ge 3 browsers").Then(3, "type third.test/").Then(2, "key 13");
    first.Then(1, "waitpixel 800 476 " + Hex(PageColour(Third)));
    CtrlKey(first, "9", true).Then(1, "waitpixel 800 476 " + Hex(PageColour(Second)));
    game.WriteFile(L"script.txt", first.Text());
    ASSERT_EQ(game.Run(options + L" --exit-process 1", 120000), 0);
    EXPECT_EQ(game.Value("wait_timeout"), "");
    EXPECT_EQ(game.Value("script_error"), "");
    EXPECT_EQ(game.Value("exit"), "process");
    std::string saved = game.ReadFile(L"orvelane.json");
    EXPECT_NE(saved.find(std::string("\"addresses\": [\r\n        \"") + Homepage + "\",\r\n        \"" + Second +
                         "\",\r\n        \"" + Third + "\"\r\n      ],\r\n      \"active\": 1"),
              std::string::npos)
        << saved;

    // A run in which the browser starts but is never opened keeps them.
    game.WriteFile(L"script.txt", GameScript().Then(1, "waitengine").Text());
    ASSERT_EQ(game.Run(options + L" --exit-process 1", 120000), 0);
    EXPECT_EQ(game.Value("exit"), "process");
    EXPECT_EQ(game.ReadFile(L"orvelane.json"), saved);

    // The next start: the window opens on the second tab; the tab after it is the third, and
    // after that, round the row, the first.
    GameScript second;
    second.Then(1, "waitengine").HotKey().Then(1, "waitquery ge 3 browsers");
    second.Then(1, "waitpixel 800 476 " + Hex(PageColour(Second))).Then(1, "records CreateBrowser");
    CtrlKey(second, "9").Then(1, "waitpixel 800 476 " + Hex(PageColour(Third)));
    CtrlKey(second, "9").Then(1, "waitpixel 800 476 " + Hex(PageColour(Homepage)));
    ASSERT_NO_FATAL_FAILURE(game.RunScript(second.Text(), options, 120000));
    std::string created = game.Value("records");
    size_t home = created.find(std::string("url=") + Homepage);
    size_t middle = created.find(std::string("url=") + Second);
    size_t last = created.find(std::string("url=") + Third);
    EXPECT_TRUE(home != std::string::npos && middle != std::string::npos && last != std::string::npos &&
                home < middle && middle < last)
        << "opened in order: " << created;
    size_t browsers = 0;
    for (size_t at = 0; (at = created.find("CreateBrowser", at)) != std::string::npos; ++at) ++browsers;
    EXPECT_EQ(browsers, 3u) << "the saved tabs only, no homepage beside them: " << created;
}

}  // namespace
