// Addresses typed into the game's address bar as into a desktop browser's, with real input:
// the game stand-in with the module and the DevTools engine attached to the test bed's chromium.
//
// The game runs at 1600 x 900; the browser window opens centred at 1280 x 770, its page area at
// (160, 116), the address field at about (600, 101). index.html's block at page (20,20) is
// rgb(0,160,80), second.html's rgb(40,80,200); typed.html (the search page here) colours its
// block rgb(120,40,160) for the query "?q=2%2B2" and counts the tab's loads in its second block.
#include <gtest/gtest.h>

#include <string>

#include "devtools_fixture.h"
#include "game_scenario.h"
#include "game_script.h"

using testsupport::GameScenario;
using testsupport::GameScript;

namespace devtoolstest {
namespace {

// "127.0.0.1:PORT" of the page server.
std::string PageServerHost() {
    std::string url = TestPageUrl("");
    return url.substr(7, url.find('/', 7) - 7);
}

TEST(DevToolsAddressBar, AddressesWithoutSchemeLoadWordsSearchEncodedAndEnterReloads) {
    ASSERT_NO_FATAL_FAILURE(RequireChromium());
    ASSERT_NO_FATAL_FAILURE(RequirePageServer());
    GameScenario game(L"devtools-typed-address");
    ASSERT_NO_FATAL_FAILURE(InstallDevToolsGame(game, "{\"config\": {\"assets-checking\": false, \"homepage\": \"" +
                                                          TestPageUrl("index.html") + "\", \"search-url\": \"" +
                                                          TestPageUrl("typed.html?q=") + "\"}}"));
    std::string port = PageServerHost().substr(PageServerHost().find(':') + 1);
    GameScript script;
    auto enter = [&](const std::string& text) {
        script.Then(1, "click 600 101").Then(3, "type " + text).Then(2, "key 13");
    };
    script.Then(1, "waitready").HotKey().Then(1, "waitpixel 230 166 00A050");
    enter("127.0.0.1:" + port + "/pages/second.html");
    script.Then(1, "waitpixel 230 166 2850C8");
    enter("localhost:" + port + "/pages/index.html");
    script.Then(1, "waitpixel 230 166 00A050");
    enter("2+2");
    script.Then(1, "waitpixel 230 166 7828A0").Then(1, "waitpixel 230 246 C82828");
    // Enter on the shown address as it is loads it again (a second load of the tab)...
    script.Then(1, "click 600 101").Then(3, "key 13").Then(1, "waitpixel 230 246 2850C8");
    // ...and so does Enter on it edited and edited back (a third).
    script.Then(1, "click 600 101").Then(3, "key 35").Then(2, "type x").Then(2, "key 8").Then(2, "key 13");
    script.Then(1, "waitpixel 230 246 00A050").Then(1, "waitpixel 230 166 7828A0").Then(1, "png devtools-typed-address");
    ASSERT_NO_FATAL_FAILURE(game.RunScript(script.Text(), L"--device-frame 1 --width 1600 --height 900", 180000));
    game.KeepScreenshot(L"devtools-typed-address");
}

}  // namespace
}  // namespace devtoolstest
