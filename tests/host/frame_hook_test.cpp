// The frame hook's one-time set-up in the game stand-in: it waits for the device and for a
// known client's objects, then hooks the device, registers the chat command, subclasses the
// window and starts the worker, all in one frame.
#include <gtest/gtest.h>

#include "game_scenario.h"

using testsupport::BinDir;
using testsupport::GameScenario;

namespace {

// Puts a client variant into the game folder as samp.dll; the copy result is not checked here.
void InstallClient(GameScenario& game, const wchar_t* variant) {
    CopyFileW((BinDir() + L"testbed\\client\\" + variant + L".dll").c_str(), game.Path(L"samp.dll").c_str(), FALSE);
}

TEST(FrameHook, DeviceAppearingAtFrameThreeCompletesTheSetUpInThatFrame) {
    GameScenario game(L"frame-device");
    game.InstallGame();
    game.InstallModule();
    ASSERT_EQ(game.Run(L"--frames 5 --device-frame 3"), 0);

    // The body ran in all 5 frames, the two before the device included, so waiting for set-up
    // never holds the game back.
    EXPECT_EQ(game.Number("frame_body_calls"), 5);
    EXPECT_EQ(game.Number("present_hooked_at_frame"), 3);
    EXPECT_EQ(game.Number("window_subclassed_at_frame"), 3);
    EXPECT_EQ(game.Number("thread_started_at_frame"), 3);
    EXPECT_EQ(game.Value("exit"), "clean");
}

// For each variant, the device hook does not wait for the client and comes at frame 2. Command,
// subclass and worker all wait until the client's objects appear at frame 6.
TEST(FrameHook, KnownClientDelaysTheSetUpUntilAllItsObjectsExist) {
    for (const wchar_t* variant : {L"samp_v3", L"samp_v1"}) {
        GameScenario game(L"frame-client");
        game.InstallGame();
        game.InstallModule();
        InstallClient(game, variant);
        ASSERT_EQ(game.Run(L"--frames 8 --device-frame 2 --client-objects-frame 6"), 0);

        EXPECT_NE(game.Number("client_version_row"), 0);
        EXPECT_EQ(game.Number("present_hooked_at_frame"), 2);
        EXPECT_EQ(game.Number("command_registered_at_frame"), 6);
        EXPECT_EQ(game.Number("window_subclassed_at_frame"), 6);
        EXPECT_EQ(game.Number("thread_started_at_frame"), 6);
        // There is exactly one registration even though frames 7 and 8 follow, so the set-up does
        // not repeat.
        EXPECT_EQ(game.Number("client_registrations"), 1);
        EXPECT_EQ(game.Value("client_registered_name"), "orv");
        EXPECT_EQ(game.Number("client_wrong_object_calls"), 0) << "registered as a method of the P2 object";
    }
}

TEST(FrameHook, ChatCommandNameComesFromTheConfiguration) {
    GameScenario game(L"frame-chatname");
    game.InstallGame();
    game.InstallModule();
    InstallClient(game, L"samp_v3");
    game.WriteFile(L"orvelane.json", "{\"config\": {\"activation\": {\"chat-cmd\": \"browser\"}}}");
    ASSERT_EQ(game.Run(L"--frames 3 --device-frame 1 --client-objects-frame 1"), 0);
    // The configured name replaces the "orv" registered when the configuration names none.
    EXPECT_EQ(game.Value("client_registered_name"), "browser");
}

TEST(FrameHook, UnknownClientGetsNoCommandAndChangesNothingElse) {
    GameScenario game(L"frame-unknown");
    game.InstallGame();
    game.InstallModule();
    InstallClient(game, L"samp_unknown");
    ASSERT_EQ(game.Run(L"--frames 5 --device-frame 3 --client-objects-frame 4"), 0);
    // An unrecognised client is not waited for: subclass and worker come with the device at frame
    // 3, before its objects appear at frame 4.
    EXPECT_EQ(game.Number("client_registrations"), 0);
    EXPECT_EQ(game.Number("window_subclassed_at_frame"), 3);
    EXPECT_EQ(game.Number("thread_started_at_frame"), 3);
}

TEST(FrameHook, ChatCommandBeforeTheEngineIsReadyChangesNothing) {
    GameScenario game(L"frame-chat-early");
    game.InstallGame();
    game.InstallModule();
    InstallClient(game, L"samp_v3");
    // The configuration is deleted at frame 4 so that any save made after the chat command at
    // frame 5 would appear as a new file.
    ASSERT_EQ(game.Run(L"--frames 6 --device-frame 1 --client-objects-frame 2 --delete-config-frame 4 --chat-frame 5"), 0);
    EXPECT_EQ(game.Value("chat_typed"), "1");
    EXPECT_EQ(game.Number("notify_calls"), 0) << "no host call";
    EXPECT_FALSE(game.HasFile(L"orvelane.json")) << "no configuration save";
}

}  // namespace
