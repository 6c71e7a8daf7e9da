// Text in the player's language through the game's own window messages, with the DevTools
// engine on Debian's chromium (testbed/pages/ime.html: its block turns 00A050 when its field
// holds "中文" and 2850C8 when the address searches for it).
#include <gtest/gtest.h>

#include <string>

#include "code_page.h"
#include "devtools_fixture.h"
#include "game_scenario.h"
#include "game_script.h"

using testsupport::GameScenario;
using testsupport::GameScript;

namespace devtoolstest {
namespace {

// The page's block (20,60)-(120,120) and field (20,20) 300 x 24, on the screen of a 1600 x 900
// game whose browser window shows the page from (160,116).
const char BlockPixel[] = "230 206";
const char FieldClick[] = "click 300 148";
const char AddressClick[] = "click 600 101";

void InstallTypingGame(GameScenario& game, const std::wstring& name) {
    ASSERT_NO_FATAL_FAILURE(RequireChromium());
    ASSERT_NO_FATAL_FAILURE(RequirePageServer());
    ASSERT_NO_FATAL_FAILURE(InstallDevToolsGame(game, "{\"config\": {\"assets-checking\": false, \"homepage\": \"" +
                                                          TestPageUrl("ime.html") + "\", \"search-url\": \"" +
                                                          TestPageUrl("ime.html?q=") + "\"}}"));
}

// Under a double-byte code page the game's ANSI window gets each Chinese character as a lead
// byte and a trail byte, in two WM_CHAR messages: both the page's field and the address bar
// get the characters whole, and an input method's commit reaches the field as well. Run by
// the CTest entry devtools_cp936.
TEST(DevToolsTextInput, DoubleByteCharactersArriveWholeWindows936) {
    ORV_REQUIRE_CODE_PAGE(936);
    GameScenario game(L"devtools-cp936");
    ASSERT_NO_FATAL_FAILURE(InstallTypingGame(game, L"devtools-cp936"));
    GameScript script;
    script.Then(1, "waitready").HotKey().Then(1, std::string("waitpixel ") + BlockPixel + " 808080");
    script.Then(1, FieldClick).Then(3, "type 中文").Then(1, std::string("waitpixel ") + BlockPixel + " 00A050");
    script.Then(1, AddressClick).Then(3, "type 中文").Then(2, "key 13");
    script.Then(1, std::string("waitpixel ") + BlockPixel + " 2850C8").Then(1, "png devtools-cp936");
    // On the searched page (the first click takes the keyboard back from the address bar, the
    // second goes to the field), the input method's commit fills the field.
    script.Then(1, FieldClick).Then(3, FieldClick).Then(3, "ime 中文").Then(1, std::string("waitpixel ") + BlockPixel + " 00A050");
    ASSERT_NO_FATAL_FAILURE(game.RunScript(script.Text(), L"--device-frame 1 --width 1600 --height 900", 180000));
    game.KeepScreenshot(L"devtools-cp936");
}

// The system's input method commits "中文" (WM_IME_STARTCOMPOSITION, WM_IME_COMPOSITION with the
// result string, WM_IME_ENDCOMPOSITION): the page's field gets it, once.
TEST(DevToolsTextInput, AnInputMethodCommitsItsTextIntoThePage) {
    GameScenario game(L"devtools-ime");
    ASSERT_NO_FATAL_FAILURE(InstallTypingGame(game, L"devtools-ime"));
    GameScript script;
    script.Then(1, "waitready").HotKey().Then(1, std::string("waitpixel ") + BlockPixel + " 808080");
    script.Then(1, FieldClick).Then(3, "ime 中文").Then(1, std::string("waitpixel ") + BlockPixel + " 00A050");
    ASSERT_NO_FATAL_FAILURE(game.RunScript(script.Text(), L"--device-frame 1 --width 1600 --height 900", 180000));
}

}  // namespace
}  // namespace devtoolstest
