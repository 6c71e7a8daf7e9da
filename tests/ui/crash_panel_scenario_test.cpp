// A tab whose page went away by itself, in the game stand-in with the engine stand-in: the panel
// in the page's place, and its Reload button bringing the page back at the same address.
// The game runs at 1600 x 900; the window opens centred at 1280 x 770, its page area from
// (160, 116). The panel's Reload button is filled with the light theme's accent (4397FA).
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

TEST(CrashPanelScenario, AGonePageShowsThePanelAndReloadBringsItBack) {
    GameScenario game(L"crash-panel");
    game.InstallGame();
    game.InstallModule();
    ASSERT_TRUE(game.InstallEngine(L"testbed\\engine\\standin\\libcef.dll"));
    game.WriteFile(L"orvelane.json", std::string("{\"config\": {\"assets-checking\": false, \"homepage\": \"") + Homepage +
                                         "\"}}");
    const std::string home = Hex(PageColour(Homepage));
    GameScript script;
    script.Then(1, "waitengine")
        .HotKey()
        .Then(1, "waitquery ge 1 browsers")
        .Then(1, "waitpixel 800 400 " + home)
        .Then(1, "drive gone 1")
        .Then(1, "waitquery eq 0 browsers")
        .Then(1, "waitnopixel 800 400 " + home)
        .Then(1, "png crash-panel")
        .Then(1, "click-box 4397FA 130 150 24 32 0 0")
        .Then(1, "waitquery eq 1 browsers")
        .Then(1, "waitpixel 800 400 " + home)
        .Then(1, "query url 2");
    game.RunScript(script.Text(), L"--device-frame 1 --width 1600 --height 900", 80000);
    EXPECT_EQ(game.Value("clicked_box").find("none"), std::string::npos) << game.Value("clicked_box");
    EXPECT_EQ(game.Value("query"), std::string("url 2:") + Homepage);
    game.KeepScreenshot(L"crash-panel");
}

}  // namespace
