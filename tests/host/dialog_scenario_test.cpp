// Dialogs the worker thread posts, drawn by the render hook in the game stand-in and answered
// with real clicks. The first start without a runtime asks to download it; with no server
// running, "Обновить" leads to the download's failure message.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "dialogs_seen.h"
#include "game_scenario.h"

using testsupport::ArtifactsDir;
using testsupport::GameScenario;
using namespace hosttest;

namespace {

// Light theme: buttons are drawn in the colour of an active title bar.
const char TitleColor[] = "D1D1D1";
// Tests read the pixel at the screen centre 400,300 back as hex and compare it with this value to
// show that no overlay covers the game's frame.
const uint32_t ClearColor = 0x285A8C;  // the game stand-in's own frame

// The centre of a dialog is rebuilt from the boxes found: horizontally from the title bar,
// vertically from the title's top to the last button's bottom plus 8 px. For example, a title at y
// 250 and a 22 px button at y 320 give (250 + 320 + 22 + 8) / 2 = 300, the centre of the 800 x 600
// screen.
void ExpectCentredOnScreen(const DialogShape& dialog, const char* what) {
    // ASSERT ends only this helper, so the caller's later checks still run; it also guards back()
    // against an empty button list.
    ASSERT_FALSE(dialog.buttons.empty()) << what;
    const Box& last = dialog.buttons.back();
    double centreX = dialog.title.x + dialog.title.width / 2.0;
    double centreY = (dialog.title.y + last.y + last.height + 8) / 2.0;  // bottom: window padding 8
    EXPECT_NEAR(centreX, 400.0, 1.5) << what;
    EXPECT_NEAR(centreY, 300.0, 2.0) << what;
    // This is the midpoint between the first button's left edge and the last button's right edge,
    // and it must match the title's centre.
    double rowCentre = (dialog.buttons.front().x + last.x + last.width) / 2.0;
    EXPECT_NEAR(rowCentre, centreX, 1.5) << what << ": the button row is centred";
}

// The copy result is ignored, so a screenshot that was not taken does not by itself fail the test.
void KeepScreenshots(const GameScenario& game, const std::wstring& prefix, std::initializer_list<const wchar_t*> names) {
    for (const wchar_t* name : names)
        CopyFileW(game.Path(std::wstring(name) + L".png").c_str(),
                  (ArtifactsDir() + prefix + L"-" + name + L".png").c_str(), FALSE);
}

// Each line gets its own trailing newline, the last one included; an empty list gives an empty
// script.
std::string Script(std::initializer_list<std::string> lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

TEST(DialogScenario, AcceptingTheDownloadLeadsToTheNextCentredDialogAndItsCloseBoxHidesTheOverlay) {
    GameScenario game(L"dialog-accept");
    game.InstallGame();
    game.InstallModule();
    // The last number of waitdialog matches the awaited dialog's button count: 2 for the question,
    // 1 for the failure message.
    game.WriteFile(L"script.txt", Script({
        "1 move 10 10", "1 waitdialog D1D1D1 2", "2 png question", "2 boxes D1D1D1",
        "2 click-box D1D1D1 73 77 18 22 0 0",  // "Обновить", on the left
        "4 move 10 10", "4 waitdialog D1D1D1 1", "5 png failure", "5 boxes D1D1D1",
        "5 click-box D1D1D1 101 800 17 22 0 -11",  // the failure message's close box
        "7 waitstate 0", "9 png hidden", "9 pixel 400 300", "9 boxes D1D1D1",
    }));
    ASSERT_EQ(game.Run(L"--device-frame 1"), 0);
    KeepScreenshots(game, L"dialog", {L"question", L"failure", L"hidden"});

    std::vector<DialogShape> dialogs = DialogsSeen(game);
    // Every boxes step adds its finds, so the question at frame 2 and the failure at frame 5 make
    // two dialogs, and the step at frame 9 must add none.
    ASSERT_EQ(dialogs.size(), 2u) << "the question, then the download's failure message; nothing after the close box";
    ASSERT_EQ(dialogs[0].buttons.size(), 2u) << "a question has two buttons";
    // The gap is the second button's left edge minus the first button's right edge.
    EXPECT_EQ(dialogs[0].buttons[1].x - (dialogs[0].buttons[0].x + dialogs[0].buttons[0].width), 10) << "10 px apart";
    ExpectCentredOnScreen(dialogs[0], "question");
    ASSERT_EQ(dialogs[1].buttons.size(), 1u) << "a message has one button";
    ExpectCentredOnScreen(dialogs[1], "failure message");
    // The pixel is reported as hex text, so it is parsed with base 16.
    EXPECT_EQ(std::strtoul(game.Value("pixel_400_300").c_str(), nullptr, 16), ClearColor) << "overlay hidden";
    EXPECT_EQ(game.Value("exit"), "clean");
}

TEST(DialogScenario, DismissingTheQuestionByButtonOrCloseBoxEndsTheFlow) {
    struct Case {
        const char* name;
        const char* click;
    };
    // Index 1 in click-box picks the right-hand button; the close-box line is the same one the
    // accept test uses on the failure message.
    for (const Case& c : {Case{"button", "2 click-box D1D1D1 73 77 18 22 1 0"},       // "Закрыть", on the right
                          Case{"closebox", "2 click-box D1D1D1 101 800 17 22 0 -11"}}) {
        GameScenario game(L"dialog-dismiss");
        game.InstallGame();
        game.InstallModule();
        // Once hidden, the worker has ended the flow; 20 more frames show that nothing follows.
        game.WriteFile(L"script.txt", Script({"1 move 10 10", "1 waitdialog D1D1D1 2", "2 boxes D1D1D1", c.click,
                                              "4 waitstate 0", "24 png dismissed", "24 pixel 400 300",
                                              "24 boxes D1D1D1"}));
        ASSERT_EQ(game.Run(L"--device-frame 1"), 0) << c.name;
        KeepScreenshots(game, std::wstring(L"dialog-dismissed-") + testsupport::Widen(c.name), {L"dismissed"});
        // A positive width shows the click found its box, so the dialog was closed by that click.
        EXPECT_TRUE(ParseBox(game.Value("clicked_box")).width > 0) << c.name << ": " << game.Value("clicked_box");
        // The boxes steps at frames 2 and 24 together find only the question.
        EXPECT_EQ(DialogsSeen(game).size(), 1u) << c.name << ": no download and no further dialog";
        EXPECT_EQ(std::strtoul(game.Value("pixel_400_300").c_str(), nullptr, 16), ClearColor) << c.name;
    }
}

TEST(DialogScenario, TheOverlaySurvivesADeviceResetToAnotherSize) {
    GameScenario game(L"dialog-reset");
    game.InstallGame();
    game.InstallModule();
    game.WriteFile(L"script.txt", Script({"1 move 10 10", "1 waitdialog D1D1D1 2", "2 reset 640 480",
                                          "3 waitdialog D1D1D1 2", "4 png after-reset", "4 boxes D1D1D1"}));
    ASSERT_EQ(game.Run(L"--device-frame 1"), 0);
    KeepScreenshots(game, L"dialog", {L"after-reset"});
    // The Reset result is printed as eight hex digits, and all zeros is success, so the reset to
    // 640 x 480 went through.
    EXPECT_EQ(game.Value("reset"), "00000000") << "the module's Reset hook let the device reset";
    std::vector<DialogShape> dialogs = DialogsSeen(game);
    ASSERT_EQ(dialogs.size(), 1u) << "the question is still drawn after the reset";
    ASSERT_EQ(dialogs[0].buttons.size(), 2u);
    // Centred once per request: it stays where it was placed on the 800 x 600 screen.
    double centreX = dialogs[0].title.x + dialogs[0].title.width / 2.0;
    // The centre is still 400, the centre of the old 800-wide screen and not of the new 640-wide
    // one.
    EXPECT_NEAR(centreX, 400.0, 1.5);
    EXPECT_EQ(game.Value("exit"), "clean");
}

TEST(DialogScenario, WithoutItsFontsTheOverlayStaysOffAndTheGameRunsOn) {
    GameScenario game(L"dialog-nofonts");
    game.InstallGame();
    // The build without fonts is copied in place of InstallModule's module, under the name the
    // game loads.
    CopyFileW((testsupport::BinDir() + L"src\\orvelane_nofonts.asi").c_str(), game.Path(L"orvelane.asi").c_str(), FALSE);
    game.WriteFile(L"script.txt", Script({"30 pixel 400 300", "30 boxes D1D1D1", "31 key 27"}));
    ASSERT_EQ(game.Run(L"--device-frame 1 --frames 40"), 0);
    EXPECT_EQ(game.Value("plugin_loaded"), "1");
    // Exactly 40 body calls mean no frame was skipped because of the missing fonts.
    EXPECT_EQ(game.Number("frame_body_calls"), 40) << "every frame of the game ran";
    EXPECT_EQ(std::strtoul(game.Value("pixel_400_300").c_str(), nullptr, 16), ClearColor) << "nothing drawn";
    // No boxes line at all was reported at frame 30.
    EXPECT_TRUE(game.Values("box").empty());
    EXPECT_EQ(game.Value("exit"), "clean") << "the process was not ended by the module";
}

}  // namespace
