// An overlay that cannot be drawn (the device's Present cannot be hooked, or the module has no
// fonts) posts no dialog: the first start without a runtime, which would ask to download it,
// counts as declined; the worker ends, the cursor is never taken and the game keeps every key
// and click, Escape and the hot key included.
#include <gtest/gtest.h>

#include <string>

#include "game_scenario.h"

using testsupport::BinDir;
using testsupport::GameScenario;

namespace {

struct UnavailableCase {
    const wchar_t* name;
    const wchar_t* module;   // below the build tree
    const wchar_t* options;  // of the game stand-in
    bool presentHooked;
};

const UnavailableCase Cases[] = {
    {L"no-present", L"src\\orvelane.asi", L"--device-frame 1 --unhookable-present 1", false},
    {L"no-fonts", L"src\\orvelane_nofonts.asi", L"--device-frame 1", true},
};

TEST(OverlayUnavailableScenario, TheWorkerEndsWithoutADialogAndTheGameKeepsItsInput) {
    for (const UnavailableCase& c : Cases) {
        SCOPED_TRACE(testsupport::Narrow(c.name));
        GameScenario game(std::wstring(L"overlay-unavailable-") + c.name);
        game.InstallGame();
        ASSERT_TRUE(CopyFileW((BinDir() + c.module).c_str(), game.Path(L"orvelane.asi").c_str(), FALSE));
        // No runtime and the default settings: a drawable overlay would ask to download it.
        game.WriteFile(L"script.txt",
                       "1 waitworkerend\n"
                       "2 workerthreads\n"
                       "2 gamemessages\n"
                       "3 keydown 160\n4 key 9\n6 keyup 160\n"  // the hot key: Tab with left Shift
                       "8 key 27\n"
                       "10 click 400 300\n"
                       "13 gamemessages\n"
                       "13 hostcursor\n"
                       "13 pixel 400 300\n");
        ASSERT_EQ(game.Run(c.options), 0);
        EXPECT_EQ(game.Value("wait_timeout"), "") << "the worker did not end";
        EXPECT_EQ(game.Value("script_error"), "");
        EXPECT_EQ(game.Value("worker_threads"), "1,1") << "the worker started and ended";
        EXPECT_EQ(game.Value("present_hooked_at_frame"), c.presentHooked ? "1" : "");
        ASSERT_EQ(game.Values("game_messages").size(), 2u);
        const std::string input = game.Values("game_messages").back();
        for (const char* message : {"KD:09 CH:09 KU:09", "KD:1B CH:1B KU:1B", "LD LU"})
            EXPECT_NE(input.find(message), std::string::npos) << message << " did not reach the game: " << input;
        EXPECT_EQ(game.Value("patches"), "released");
        EXPECT_EQ(game.Value("cursor_calls"), "0,0") << "the host's cursor was never touched";
        EXPECT_EQ(std::strtoul(game.Value("pixel_400_300").c_str(), nullptr, 16), 0x285A8Cu) << "nothing drawn";
        EXPECT_FALSE(game.HasFile(L"cef\\libcef.dll")) << "nothing was downloaded";
        EXPECT_GE(game.Number("frame_body_calls"), game.Number("frames")) << "the game ran on";
        EXPECT_EQ(game.Number("frame_result_mismatches"), 0);
        EXPECT_EQ(game.Value("exit"), "clean");
    }
}

}  // namespace
