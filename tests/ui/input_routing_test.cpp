// The window message hook's activation path, called directly with messages while the overlay
// does not own the input: the hot key during a download, before the engine is ready, and with
// its modifier up. Nothing here reaches the host's code (that path belongs to the states in
// which the overlay owns the input, shown in the game stand-in's scenarios).
#include <gtest/gtest.h>

#include <vector>

#include "config/config.h"
#include "core/overlay.h"
#include "host/window_proc_hook.h"
#include "installer/install_flow.h"

namespace {

std::vector<UINT> GameSaw;
LRESULT CALLBACK GameWindowProc(HWND, UINT message, WPARAM, LPARAM) {
    GameSaw.push_back(message);
    return 0;
}

class HotKey : public ::testing::Test {
protected:
    void SetUp() override {
        savedConfig_ = PluginConfig;
        OldWindowProc = reinterpret_cast<LONG_PTR>(&GameWindowProc);
        OverlaySetRaw(Hidden);
    }
    void TearDown() override {
        OverlaySetRaw(Hidden);
        Overlay().installPending.store(false);
        PluginConfig = savedConfig_;
        OldWindowProc = 0;
    }

    // True when the message reached the game's procedure; a swallowed one returns 1.
    bool ReachesGame(UINT message, WPARAM wParam) {
        GameSaw.clear();
        LRESULT result = WindowProcHook(nullptr, message, wParam, 0);
        bool reached = GameSaw.size() == 1 && GameSaw[0] == message;
        if (!reached) {
            EXPECT_EQ(result, 1);
        }
        return reached;
    }

    PluginConfigRecord savedConfig_;
};

TEST_F(HotKey, DuringADownloadItBringsTheInstallerWindowBack) {
    PluginConfig.MainKey = VK_F11;
    PluginConfig.ModifierKey = 0;
    Overlay().installPending.store(true);
    for (int32_t state : {int32_t(Hidden), int32_t(Passive)}) {
        OverlaySetRaw(state);
        EXPECT_FALSE(ReachesGame(WM_KEYDOWN, VK_F11));
        EXPECT_EQ(Overlay().State(), Progress) << "from " << state;
        OverlaySetRaw(Hidden);  // the user closed the installer window
    }
    // Held with Alt, the key arrives as a system key message, which is not examined.
    EXPECT_TRUE(ReachesGame(WM_SYSKEYDOWN, VK_F11));
    EXPECT_TRUE(ReachesGame(WM_KEYUP, VK_F11));
    EXPECT_TRUE(ReachesGame(WM_KEYDOWN, VK_F10));
    EXPECT_EQ(Overlay().State(), Hidden);
}

TEST_F(HotKey, BeforeTheEngineIsReadyItIsSwallowedWithoutEffect) {
    PluginConfig.MainKey = VK_TAB;
    PluginConfig.ModifierKey = 0;
    for (int32_t state : {int32_t(Hidden), int32_t(Passive)}) {
        OverlaySetRaw(state);
        EXPECT_FALSE(ReachesGame(WM_KEYDOWN, VK_TAB));
        EXPECT_EQ(Overlay().State(), state);
        EXPECT_TRUE(ReachesGame(WM_KEYUP, VK_TAB));
        EXPECT_TRUE(ReachesGame(WM_CHAR, '\t'));
    }
}

TEST_F(HotKey, WithItsModifierUpTheMainKeyIsTheGames) {
    PluginConfig.MainKey = VK_TAB;
    PluginConfig.ModifierKey = VK_LSHIFT;
    ASSERT_GE(GetKeyState(VK_LSHIFT), 0) << "left Shift is up in this test";
    Overlay().installPending.store(true);
    EXPECT_TRUE(ReachesGame(WM_KEYDOWN, VK_TAB));
    EXPECT_EQ(Overlay().State(), Hidden);
}

int NoticesToTheHost = 0;

// The hot key opens from the state its message saw; a dialog the worker posted since stays up.
TEST_F(HotKey, ItNeverReplacesADialogPostedSinceItLooked) {
    const OverlayLinks savedLinks = Overlay().links;
    Overlay().links = {[] { return true; }, [] { ++NoticesToTheHost; }, nullptr};
    NoticesToTheHost = 0;

    OverlaySetRaw(Dialog);  // posted after the key's message read Hidden
    EXPECT_FALSE(OverlayShowProgressFrom(Hidden));
    EXPECT_EQ(Overlay().State(), Dialog);
    EXPECT_FALSE(OverlayOpenFrom(Passive));
    EXPECT_EQ(Overlay().State(), Dialog);
    EXPECT_EQ(NoticesToTheHost, 0);

    OverlaySetRaw(Hidden);
    EXPECT_TRUE(OverlayShowProgressFrom(Hidden));
    EXPECT_EQ(Overlay().State(), Progress);
    OverlaySetRaw(Passive);
    Overlay().windowJustOpened.store(false);
    EXPECT_TRUE(OverlayOpenFrom(Passive));
    EXPECT_EQ(Overlay().State(), Window);
    EXPECT_TRUE(Overlay().windowJustOpened.load());
    EXPECT_EQ(NoticesToTheHost, 1);

    Overlay().links = savedLinks;
}

}  // namespace
