// Real pages in the game's overlay: the game stand-in with the module and the DevTools engine
// attached to the test bed's chromium, driven by real input (SendInput). The screenshots are
// kept as artifacts.
//
// The game runs at 1600 x 900; the browser window opens centred at 1280 x 770, its page area at
// (160, 116). The homepage (index.html) has an rgb(0,160,80) block at (20,20)-(120,80) and a
// link with target=_blank at (20,140); the page it opens (second.html) a block of
// rgb(40,80,200) at the same place.
#include <gtest/gtest.h>

#include <string>

#include "devtools_fixture.h"
#include "game_scenario.h"

using testsupport::GameScenario;

namespace devtoolstest {
namespace {

TEST(DevToolsOverlay, RealPagesShowInTheGamesBrowserWindow) {
    ASSERT_NO_FATAL_FAILURE(RequireChromium());
    ASSERT_NO_FATAL_FAILURE(RequirePageServer());
    GameScenario game(L"devtools-overlay");
    ASSERT_NO_FATAL_FAILURE(InstallDevToolsGame(game, "{\"config\": {\"assets-checking\": false, \"homepage\": \"" +
                                         TestPageUrl("index.html") + "\", \"window\": {\"view-alpha\": 128}}}"));
    // Frame numbers, each after the one before; the hot key is Tab with left Shift held.
    std::string script =
        "1 waitready\n"
        "2 keydown 160\n3 key 9\n5 keyup 160\n"
        "6 waitpixel 230 166 00A050\n"
        "8 png devtools-overlay-index\n"
        // Clicks land where the last move put the page's mouse: the cursor may already rest on
        // the link (an earlier program left it there), so it moves off and back.
        "9 move 400 400\n10 move 240 265\n"
        "12 click 240 265\n"
        "13 waitpixel 230 166 2850C8\n"
        "15 png devtools-overlay-new-tab\n";
    ASSERT_NO_FATAL_FAILURE(game.RunScript(script, L"--device-frame 1 --width 1600 --height 900", 180000));
    for (const wchar_t* name : {L"devtools-overlay-index", L"devtools-overlay-new-tab"}) game.KeepScreenshot(name);
}

}  // namespace
}  // namespace devtoolstest
