// The example plug-ins of the plug-in authors' guide (testbed/example) in the game stand-in,
// with the module and the DevTools engine on the test bed's chromium: the C++ one on the C++
// interface and its twin in plain C on the C interface. Each one's HUD page, a local file,
// shows in the game's back buffer, and a real click (SendInput) on its button reaches the
// plug-in, whose counter then comes back into the page through a script.
//
// The HUD is drawn at (16,16), 320 x 120: the button at (32,80)-(172,120) on the screen, the
// box at (216,80)-(316,120), red until the game heard the button, then green.
#include <gtest/gtest.h>

#include <string>

#include "devtools_fixture.h"
#include "game_scenario.h"

using testsupport::BinDir;
using testsupport::GameScenario;

namespace devtoolstest {
namespace {

// Plays the HUD of the example plug-in `stem` (stem.asi, stem.txt, stem.log).
void PlayTheHud(const std::wstring& stem) {
    ASSERT_NO_FATAL_FAILURE(RequireChromium());
    GameScenario game(L"example-" + stem);
    ASSERT_NO_FATAL_FAILURE(InstallDevToolsGame(game, "{\"config\": {\"assets-checking\": false}}"));
    ASSERT_TRUE(CopyFileW((BinDir() + L"testbed\\example\\" + stem + L".asi").c_str(),
                          game.Path(stem + L".asi").c_str(), FALSE));
    // The page is a local file; chromium runs on this machine's side of Wine, so the
    // address names the file as it sees it.
    game.WriteFile(stem + L".txt", std::string("page=file://") + ORV_SOURCE_DIR + "/testbed/example/hud.html\n");
    const std::string shot(stem.begin(), stem.end());
    std::string script =
        "1 waitready\n"
        "2 waitpixel 260 100 C82828\n"   // the HUD, with the box still red
        "3 waitpixel 100 100 28A0DC\n"   // and its button
        "4 png " + shot + "-before\n"
        "5 move 400 400\n6 move 100 100\n"
        "8 click 100 100\n"
        "9 waitpixel 260 100 00B050\n"   // the game heard it and told the page
        "10 png " + shot + "-after\n"
        "11 file " + shot + ".log\n";
    ASSERT_NO_FATAL_FAILURE(game.RunScript(script, L"--device-frame 1", 180000));
    for (const wchar_t* suffix : {L"-before", L"-after"}) game.KeepScreenshot(stem + suffix);
    std::string log = game.ReadFile(stem + L".log");
    EXPECT_NE(log.find("view created"), std::string::npos) << log;
    EXPECT_NE(log.find(u8"message button {\"presses\":1,\"label\":\"Нажми\",\"at\":{\"x\":16,\"y\":64}}"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("counter 1"), std::string::npos) << log;
}

TEST(ExamplePlugin, TheHudShowsInTheGameAndItsButtonReachesThePlugin) { PlayTheHud(L"hud_example"); }

TEST(ExamplePlugin, TheHudInCShowsInTheGameAndItsButtonReachesThePlugin) { PlayTheHud(L"hud_example_c"); }

}  // namespace
}  // namespace devtoolstest
