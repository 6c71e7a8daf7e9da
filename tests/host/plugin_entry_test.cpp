// The module in the game stand-in: accepted by the supported host, refused by any other
// host or under any other file name, the configuration rewritten at start, the frame hook
// in and out again.
#include <gtest/gtest.h>

#include "default_config.h"
#include "game_scenario.h"

using testsupport::GameScenario;

namespace {

using testsupport::DefaultConfigFile;

// The module counts as accepted when the host's frame function is detoured while the host's own
// frame body still runs once per frame through the trampoline (four times for "--frames 4") and
// its result comes back unchanged.
TEST(PluginEntry, SupportedHostAcceptsTheModuleAndItsFrameHookRunsTheHostsFrames) {
    GameScenario game(L"entry-accepted");
    game.InstallGame();
    game.InstallModule();
    ASSERT_EQ(game.Run(L"--frames 4"), 0);

    EXPECT_EQ(game.Value("plugin_loaded"), "1");
    EXPECT_EQ(game.Number("messageboxes"), 0);
    EXPECT_EQ(game.Value("frame_entry_hooked"), "1") << "the host's frame function is detoured";
    EXPECT_EQ(game.Number("frame_body_calls"), 4) << "the host's own frame code runs through the trampoline";
    EXPECT_EQ(game.Number("frame_result_mismatches"), 0) << "the frame function's result is passed back";
    EXPECT_EQ(game.Value("frame_entry_restored"), "1") << "detach takes the frame hook out";
    EXPECT_EQ(game.Value("exit"), "clean");
}

// One refused start: sizeChange is added to the installed game's size in bytes, moduleName is the
// file name the module is installed under, and expectedText is compared with the reported text as
// it stands.
struct RefusalCase {
    const char* name;
    long sizeChange;
    const wchar_t* moduleName;
    const char* expectedText;  // escaped line breaks as in the report
};

class PluginEntryRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Every refusal shows exactly one message box captioned with the accepted file name and leaves the
// frame function undetoured, yet both of the game's frames still run.
TEST_P(PluginEntryRefusal, ShowsItsMessageAndStaysUnloaded) {
    const RefusalCase& c = GetParam();
    GameScenario game(L"entry-refused");
    game.InstallGame(c.sizeChange);
    game.InstallModule(c.moduleName);
    ASSERT_EQ(game.Run(L"--frames 2"), 0);

    EXPECT_EQ(game.Value("plugin_loaded"), "0");
    ASSERT_EQ(game.Number("messageboxes"), 1);
    EXPECT_EQ(game.Value("messagebox_caption"), "orvelane.asi");
    EXPECT_EQ(game.Value("messagebox_text"), c.expectedText);
    EXPECT_EQ(game.Value("frame_entry_hooked"), "0");
    EXPECT_EQ(game.Number("frame_body_calls"), 2);
}

// A host one byte longer or shorter gets the version text; a name that differs only in letter case
// gets the name text just as a wholly other name does.
INSTANTIATE_TEST_SUITE_P(
    Hosts, PluginEntryRefusal,
    ::testing::Values(
        RefusalCase{"OneByteLonger", 1, L"orvelane.asi", "Incorrect game version.\\nRequired: 1.0US HOODLUM"},
        RefusalCase{"OneByteShorter", -1, L"orvelane.asi", "Incorrect game version.\\nRequired: 1.0US HOODLUM"},
        RefusalCase{"NameInOtherCase", 0, L"Orvelane.asi", "Incorrect file name."},
        RefusalCase{"OtherName", 0, L"browser.asi", "Incorrect file name."}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// A host image at another base is refused silently, and no configuration file is written, unlike
// every accepted start.
TEST(PluginEntry, HostAtAnotherBaseIsRefusedWithoutAMessage) {
    GameScenario game(L"entry-rebased");
    game.InstallGame(0, L"game_rebased");
    game.InstallModule();
    ASSERT_EQ(game.Run(L""), 0);
    EXPECT_EQ(game.Value("plugin_loaded"), "0");
    EXPECT_EQ(game.Number("messageboxes"), 0);
    EXPECT_FALSE(game.HasFile(L"orvelane.json"));
}

// DefaultConfigFile holds the exact bytes the module writes, so a byte-for-byte match checks both
// the values and their layout.
TEST(PluginEntry, FirstStartWritesEveryDefault) {
    GameScenario game(L"entry-defaults");
    game.InstallGame();
    game.InstallModule();
    ASSERT_EQ(game.Run(L"--frames 1"), 0);
    EXPECT_EQ(game.ReadFile(L"orvelane.json"), DefaultConfigFile);
}

// Truncated JSON, non-text bytes, a top-level array and a number too large for any integer are
// each replaced by the defaults, while the module still loads.
TEST(PluginEntry, MalformedConfigurationIsRewrittenWithTheDefaults) {
    for (const char* content : {"{\"config\": {\"dark-theme\": tru", "\x01\x02\xff binary", "[1, 2, 3]",
                                "{\"config\": {\"window\": {\"rect\": {\"x\": 123456789012345678901234567890}}}}"}) {
        GameScenario game(L"entry-malformed");
        game.InstallGame();
        game.InstallModule();
        game.WriteFile(L"orvelane.json", content);
        ASSERT_EQ(game.Run(L"--frames 1"), 0);
        EXPECT_EQ(game.Value("plugin_loaded"), "1") << content;
        EXPECT_EQ(game.ReadFile(L"orvelane.json"), DefaultConfigFile) << content;
    }
}

// The unknown "own-key" is dropped while the two known values survive, so the result is the
// default file with just those two values changed.
TEST(PluginEntry, StartRewritesTheFileInTheProgramsLayoutKeepingItsValues) {
    GameScenario game(L"entry-rewrite");
    game.InstallGame();
    game.InstallModule();
    game.WriteFile(L"orvelane.json",
                   "{\"config\":{\"own-key\":1,\"dark-theme\":true,\"activation\":{\"keys\":[\"f2\"]}}}");
    ASSERT_EQ(game.Run(L"--frames 1"), 0);
    std::string expected = DefaultConfigFile;
    // 19 is the length of "\"dark-theme\": false" (12 for the quoted key, 2 for the colon and
    // space, 5 for false).
    expected.replace(expected.find("\"dark-theme\": false"), 19, "\"dark-theme\": true");
    // 24 covers the two default activation keys in the file's CRLF, eight-space layout: 9 for
    // "\"lshift\",", 2 for the line break, 8 spaces and 5 for "\"tab\"".
    expected.replace(expected.find("\"lshift\",\r\n        \"tab\""), 24, "\"f2\"");
    EXPECT_EQ(game.ReadFile(L"orvelane.json"), expected);
}

}  // namespace
