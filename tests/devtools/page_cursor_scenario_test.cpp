// The page's cursor in the game's overlay, with real mouse moves: the game stand-in with the
// module and the DevTools engine attached to the test bed's chromium. Every move brings the
// game window a WM_SETCURSOR; after it the game thread's cursor is the page's over the page
// and the overlay's own elsewhere.
//
// The game runs at 1600 x 900; the browser window opens centred at 1280 x 770, its page area at
// (160, 116). index.html's link lies at page (20,100), its text field at (20,180).
#include <gtest/gtest.h>

#include <string>

#include "devtools_fixture.h"
#include "game_scenario.h"
#include "game_script.h"

using testsupport::GameScenario;
using testsupport::GameScript;

namespace devtoolstest {
namespace {

TEST(DevToolsPageCursor, ThePagesCursorStaysOverThePage) {
    ASSERT_NO_FATAL_FAILURE(RequireChromium());
    ASSERT_NO_FATAL_FAILURE(RequirePageServer());
    GameScenario game(L"devtools-page-cursor");
    ASSERT_NO_FATAL_FAILURE(InstallDevToolsGame(game, "{\"config\": {\"assets-checking\": false, \"homepage\": \"" +
                                                          TestPageUrl("index.html") + "\"}}"));
    GameScript script;
    script.Then(1, "waitready").HotKey().Then(1, "waitpixel 230 166 00A050");
    // Over the link: the hand, also after the next moves over it.
    script.Then(1, "move 400 400").Then(1, "move 200 225").Then(1, "waitcursor hand");
    script.Then(1, "move 203 226").Then(2, "move 205 227").Then(2, "cursor");
    // Over the text field: the text cursor.
    script.Then(1, "move 250 306").Then(1, "waitcursor ibeam").Then(1, "move 253 307").Then(2, "cursor");
    // Over the tab row, beside the tabs: the overlay's arrow.
    script.Then(1, "move 1000 75").Then(2, "move 1003 76").Then(2, "cursor");
    ASSERT_NO_FATAL_FAILURE(game.RunScript(script.Text(), L"--device-frame 1 --width 1600 --height 900", 180000));
    std::vector<std::string> cursors = game.Values("cursor");
    ASSERT_EQ(cursors.size(), 3u);
    EXPECT_EQ(cursors[0], "hand") << "over the link";
    EXPECT_EQ(cursors[1], "ibeam") << "over the page's text field";
    EXPECT_EQ(cursors[2], "arrow") << "over the tab row";
}

}  // namespace
}  // namespace devtoolstest
