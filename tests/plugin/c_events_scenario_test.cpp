// A plug-in written in C (testbed/plugin/events_plugin.c) listening through the plain C
// interface inside the game stand-in: the engine's start or failure, the overlay's state on
// the real hot key, Escape and the engine's error message, and the tab it opened loading.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "game_scenario.h"
#include "plugin_fixture.h"

using testsupport::BinDir;
using testsupport::GameScenario;

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The lines that start with the prefix.
std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : lines)
        if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
    return found;
}

void InstallEventsGame(GameScenario& game) {
    game.InstallGame();
    game.InstallModule();
    ASSERT_TRUE(CopyFileW((BinDir() + L"testbed\\plugin\\events_plugin.asi").c_str(),
                          game.Path(L"events_plugin.asi").c_str(), FALSE));
    game.WriteFile(L"orvelane.json", R"({"config": {"assets-checking": false}})");
}

TEST(CInterfaceInGame, APluginHearsTheEngineStartItsTabLoadTheHotKeyAndEscape) {
    GameScenario game(L"c-events");
    ASSERT_NO_FATAL_FAILURE(InstallEventsGame(game));
    ASSERT_TRUE(standin_test::InstallEngine(game.Path()));
    const std::string script =
        "1 waitready\n"
        "2 waitfile events_plugin.log tab-loaded\n"
        "3 keydown 160\n4 key 9\n6 keyup 160\n"  // the hot key, Shift+Tab
        "7 waitstate 1\n"
        "8 waitfile events_plugin.log state 0 1\n"
        "9 key 27\n"  // Escape
        "11 waitstate 0\n"
        "12 waitfile events_plugin.log state 1 0\n";
    ASSERT_NO_FATAL_FAILURE(game.RunScript(script, L"--device-frame 1", 60000));

    std::vector<std::string> log = Lines(game.ReadFile(L"events_plugin.log"));
    EXPECT_EQ(Starting(log, "listening"), std::vector<std::string>{"listening 0 0"});
    EXPECT_EQ(Starting(log, "ready"), std::vector<std::string>{"ready"}) << "once";
    EXPECT_TRUE(Starting(log, "failed").empty());
    std::vector<std::string> opened = Starting(log, "opened ");
    ASSERT_EQ(opened.size(), 1u);
    std::istringstream fields(opened[0].substr(7));
    unsigned tab = 0;
    int result = -99;
    fields >> tab >> result;
    EXPECT_EQ(result, 0);
    EXPECT_NE(tab, 0u);
    EXPECT_EQ(Starting(log, "tab-loaded"), std::vector<std::string>{"tab-loaded " + std::to_string(tab) + " 200"});
    EXPECT_EQ(Starting(log, "state"), (std::vector<std::string>{"state 0 1", "state 1 0"}));
    // The second listener removed itself inside its first callback: it heard the hot key only.
    EXPECT_EQ(Starting(log, "second"), (std::vector<std::string>{"second state 0 1", "second removed 0"}));
}

TEST(CInterfaceInGame, APluginHearsThatTheEngineCannotStart) {
    GameScenario game(L"c-events-failed");
    ASSERT_NO_FATAL_FAILURE(InstallEventsGame(game));  // and no engine at all
    const std::string script =
        "1 move 10 10\n1 waitdialog D1D1D1 1\n"
        "2 waitfile events_plugin.log failed\n"
        "3 click-box D1D1D1 73 77 18 22 0 0\n"  // the message's "Закрыть"
        "5 waitstate 0\n"
        "6 waitfile events_plugin.log state 7 0\n";
    ASSERT_NO_FATAL_FAILURE(game.RunScript(script, L"--device-frame 1", 60000));

    std::vector<std::string> log = Lines(game.ReadFile(L"events_plugin.log"));
    EXPECT_TRUE(Starting(log, "ready").empty());
    std::vector<std::string> failed = Starting(log, "failed ");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].substr(0, 9), "failed 3 ") << "the library did not load";
    EXPECT_GT(failed[0].size(), 9u) << "with the player's message";
    EXPECT_EQ(Starting(log, "state"), (std::vector<std::string>{"state 0 7", "state 7 0"}));
}

}  // namespace
