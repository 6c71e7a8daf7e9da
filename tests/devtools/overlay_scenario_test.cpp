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
#include "game_script.h"

using testsupport::GameScenario;
using testsupport::GameScript;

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

// The page's dialogs over the page, answered with the mouse and the keyboard (dialogs.html:
// its block at page (20,20) shows the answer, the confirm button is at page (100,115), the
// prompt's at (100,155)). The dialog opens centred at the page area's top: its light-theme
// background at (600,150); OK is filled with the theme's accent 4397FA, Cancel with the field
// colour F2F2F2, both 96 x 24.
TEST(DevToolsOverlay, PageDialogsAreAnsweredInTheOverlay) {
    ASSERT_NO_FATAL_FAILURE(RequireChromium());
    ASSERT_NO_FATAL_FAILURE(RequirePageServer());
    GameScenario game(L"devtools-dialogs");
    ASSERT_NO_FATAL_FAILURE(InstallDevToolsGame(game, "{\"config\": {\"assets-checking\": false, \"homepage\": \"" +
                                         TestPageUrl("dialogs.html") + "\"}}"));
    GameScript script;
    auto askConfirm = [&] {
        script.Then(1, "move 400 400").Then(1, "move 260 231").Then(1, "click 260 231").Then(1, "waitpixel 600 150 DEDEDE");
    };
    script.Then(1, "waitready").HotKey().Then(1, "waitpixel 230 166 808080");
    // OK by a click: the page sees true.
    askConfirm();
    script.Then(1, "png devtools-page-dialog").Then(1, "click-box 4397FA 90 100 20 28 0 0").Then(1, "waitpixel 230 166 00A050");
    // Escape cancels the dialog and leaves the window open: false.
    askConfirm();
    script.Then(1, "key 27").Then(1, "waitpixel 230 166 C82828");
    // The prompt takes the typed text; Enter sends it.
    // (The field takes the keyboard the frame after the dialog first shows.)
    script.Then(1, "click 260 271").Then(1, "waitpixel 600 150 DEDEDE").Then(3, "type Ivan").Then(2, "key 13");
    script.Then(1, "waitpixel 230 166 2850C8");
    // Cancel by a click: false again, and the window is still open.
    askConfirm();
    script.Then(1, "click-box F2F2F2 90 100 20 28 0 0").Then(1, "waitpixel 230 166 C82828").Then(1, "waitstate 1");
    ASSERT_NO_FATAL_FAILURE(game.RunScript(script.Text(), L"--device-frame 1 --width 1600 --height 900", 180000));
    game.KeepScreenshot(L"devtools-page-dialog");
}

// Ctrl+F, then the word find.html holds three times: the page's selection is that word (its
// block turns 00A050); Escape closes the field and clears it, and a second Escape the window.
TEST(DevToolsOverlay, FindInPageWithTheKeyboard) {
    ASSERT_NO_FATAL_FAILURE(RequireChromium());
    ASSERT_NO_FATAL_FAILURE(RequirePageServer());
    GameScenario game(L"devtools-find");
    ASSERT_NO_FATAL_FAILURE(InstallDevToolsGame(game, "{\"config\": {\"assets-checking\": false, \"homepage\": \"" +
                                         TestPageUrl("find.html") + "\"}}"));
    GameScript script;
    script.Then(1, "waitready").HotKey().Then(1, "waitpixel 230 166 808080").Then(1, "click 800 600");
    script.Then(2, "keydown 17").Then(1, "key 70").Then(1, "keyup 17").Then(3, "type orvelane");
    script.Then(1, "waitpixel 230 166 00A050").Then(1, "png devtools-find");
    script.Then(1, "key 27").Then(1, "waitpixel 230 166 808080").Then(1, "waitstate 1");
    script.Then(1, "key 27").Then(1, "waitstate 0");
    ASSERT_NO_FATAL_FAILURE(game.RunScript(script.Text(), L"--device-frame 1 --width 1600 --height 900", 180000));
    game.KeepScreenshot(L"devtools-find");
}

// Ctrl+wheel up over index.html: one step, 110 %, so its block (20,20)-(120,80) reaches past
// page (125,85), screen (285,201). The window's close keeps the zoom for the site, and the next
// start opens the page at it.
TEST(DevToolsOverlay, CtrlWheelZoomsAndTheSiteKeepsItsZoom) {
    ASSERT_NO_FATAL_FAILURE(RequireChromium());
    ASSERT_NO_FATAL_FAILURE(RequirePageServer());
    GameScenario game(L"devtools-zoom");
    ASSERT_NO_FATAL_FAILURE(InstallDevToolsGame(game, "{\"config\": {\"assets-checking\": false, \"homepage\": \"" +
                                         TestPageUrl("index.html") + "\"}}"));
    GameScript first;
    first.Then(1, "waitready").HotKey().Then(1, "waitpixel 230 166 00A050").Then(1, "pixel 285 201");
    first.Then(1, "move 800 600").Then(1, "keydown 17").Then(1, "wheel 120").Then(1, "keyup 17");
    first.Then(1, "waitpixel 285 201 00A050").Then(1, "key 27").Then(1, "waitstate 0");
    ASSERT_NO_FATAL_FAILURE(game.RunScript(first.Text(), L"--device-frame 1 --width 1600 --height 900", 180000));
    EXPECT_EQ(game.Value("pixel_285_201"), "FFFFFF") << "zoomed before the wheel";
    std::string site = TestPageUrl("");
    site = site.substr(7, site.find('/', 7) - 7);
    EXPECT_NE(game.ReadFile(L"orvelane.json").find("\"" + site + "\": 110"), std::string::npos) << game.ReadFile(L"orvelane.json");

    GameScript second;
    second.Then(1, "waitready").HotKey().Then(1, "waitpixel 285 201 00A050");
    ASSERT_NO_FATAL_FAILURE(game.RunScript(second.Text(), L"--device-frame 1 --width 1600 --height 900", 180000));
}

// fullscreen.html's button puts its player (C82828) in fullscreen: the page covers the whole
// back buffer; Escape leaves fullscreen, and the window is still open with the page in it.
TEST(DevToolsOverlay, AFullscreenPageFillsTheScreenUntilEscape) {
    ASSERT_NO_FATAL_FAILURE(RequireChromium());
    ASSERT_NO_FATAL_FAILURE(RequirePageServer());
    GameScenario game(L"devtools-fullscreen");
    ASSERT_NO_FATAL_FAILURE(InstallDevToolsGame(game, "{\"config\": {\"assets-checking\": false, \"homepage\": \"" +
                                         TestPageUrl("fullscreen.html") + "\"}}"));
    GameScript script;
    script.Then(1, "waitready").HotKey().Then(1, "waitpixel 230 330 C82828");
    script.Then(1, "move 400 400").Then(1, "move 260 231").Then(1, "click 260 231");
    for (const char* corner : {"2 2", "1597 2", "2 897", "1597 897", "800 450"})
        script.Then(1, std::string("waitpixel ") + corner + " C82828");
    script.Then(1, "png devtools-fullscreen").Then(1, "key 27");
    script.Then(1, "waitnopixel 2 2 C82828").Then(1, "waitpixel 230 330 C82828").Then(1, "waitstate 1");
    ASSERT_NO_FATAL_FAILURE(game.RunScript(script.Text(), L"--device-frame 1 --width 1600 --height 900", 180000));
    game.KeepScreenshot(L"devtools-fullscreen");
}

}  // namespace
}  // namespace devtoolstest
