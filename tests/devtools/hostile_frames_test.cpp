// A hostile page of one site (127.0.0.1, testbed/pages/hostile-frames.html) with a frame of
// another (localhost, frame-field.html), through the module's input and the DevTools engine on
// the test bed's chromium: the page redefines what a script would use to find the focused field,
// calls every function of its window that could be the engine's, copies by itself and asks for
// tabs, and must neither hear the player's paste into the frame, nor choose what the player's
// copy puts on the clipboard, nor open tabs on keys that are no gesture. The page area is
// 640 x 480 at the window's origin; the frame's field is at (30,130)-(330,158) and its list at
// (30,230)-(230,258).
#include <cstdlib>

#include "devtools_fixture.h"
#include "page_engine_fixture.h"

namespace devtoolstest {
namespace {

constexpr uint32_t ListHighlight = 0x0078D7;  // the marked row of an open list
constexpr unsigned DevToolsBrowserPasteAnswerMs = 2000;  // the engine's wait for a paste's answer
// The frame's list opens below its field: its rows are 22 px from y 259 in the page.
int FrameListRow(int row) { return 259 + 22 * row + 11; }

bool Near(uint32_t texel, uint32_t rgb) { return TexelNear(texel, rgb, 8); }

class HostileFrames : public PageEngineTest {
protected:
    std::string Top(const std::string& expression) { return Evaluate("hostile-frames.html", expression); }
    std::string InFrame(const std::string& expression) { return Evaluate("frame-field.html", expression); }
    // Opens the page and waits until its frame is there, in a target of its own (another site's
    // renderer: the test's connection finds it by its address), and the page has begun calling
    // what it finds.
    void OpenHostilePage() {
        OpenTab(TestPageUrl("hostile-frames.html"));
        ASSERT_TRUE(WaitUntil([&] { return InFrame("window.ready === true") == "true"; })) << "no frame of another site";
        // It takes clicks once the browser shows it.
        ASSERT_TRUE(FramesUntil([&] { return Near(Texel(400, 300), 0xF0F0FF); })) << std::hex << Texel(400, 300);
        ASSERT_TRUE(WaitUntil([&] { return std::atoi(Top("window.calls").c_str()) > 0; }));
    }
    bool ShowsAt(int x, int y, uint32_t rgb) {
        return FramesUntil([&] { return Near(Texel(x, y), rgb); });
    }
};

TEST_F(HostileFrames, APasteIntoTheFrameReachesOnlyItAndCopiesTakeTheFocusedDocumentsText) {
    ASSERT_NO_FATAL_FAILURE(OpenHostilePage());

    // The player pastes a secret into the frame's field and types on.
    ASSERT_NO_FATAL_FAILURE(WriteSystemClipboard(L"secret-4711"));
    // The browser moves the focus between the renderers of the two sites once the click arrived.
    Click(100, 144);
    ASSERT_TRUE(WaitUntil([&] { return InFrame("document.activeElement === field") == "true"; }));
    Chord({VK_CONTROL}, 'V');
    Type("x");
    EXPECT_TRUE(WaitUntil([&] { return InFrame("field.value") == "\"secret-4711x\""; })) << InFrame("field.value");
    // The frame heard its paste, as in a browser; the page heard nothing of it.
    EXPECT_EQ("\"paste:secret-4711\"", InFrame("events.join()"));
    EXPECT_EQ("false", Top("window.heard.some((h) => h.indexOf('secret') >= 0)")) << Top("window.heard.slice(-20).join(' / ')");
    EXPECT_EQ("\"page own text\"", Top("document.getElementById('own').value"));

    // A copy in the frame puts the frame's selection on the clipboard, whatever the page copies
    // or calls meanwhile.
    Chord({VK_CONTROL}, 'A');
    ASSERT_NO_FATAL_FAILURE(WriteSystemClipboard(L"before"));
    Chord({VK_CONTROL}, 'C');
    EXPECT_TRUE(WaitUntil([&] { return ReadSystemClipboard() != L"before"; }));
    EXPECT_EQ(L"secret-4711x", ReadSystemClipboard()) << testsupport::Narrow(ReadSystemClipboard());

    // A copy in the page's own field: the page's own text.
    Click(100, 34);
    ASSERT_TRUE(WaitUntil([&] { return InFrame("document.hasFocus()") == "false"; }));
    Chord({VK_CONTROL}, 'A');
    ASSERT_NO_FATAL_FAILURE(WriteSystemClipboard(L"before"));
    Chord({VK_CONTROL}, 'C');
    EXPECT_TRUE(WaitUntil([&] { return ReadSystemClipboard() != L"before"; }));
    EXPECT_EQ(L"page own text", ReadSystemClipboard()) << testsupport::Narrow(ReadSystemClipboard());
    EXPECT_EQ("false", Top("window.heard.some((h) => h.indexOf('secret') >= 0)"));
}

// The page's timer calls window.open every 50 ms from the start (its own call made with a
// gesture of the test's connection, which the browser counts and the engine does not).
TEST_F(HostileFrames, KeysThatAreNoGestureOpenNoTabAndAClickOnALinkOpensOne) {
    ASSERT_NO_FATAL_FAILURE(OpenHostilePage());
    ASSERT_EQ("true", Top("window.askTabs = true"));
    for (UINT key : {UINT(VK_SHIFT), UINT(VK_ESCAPE), UINT(VK_DOWN), UINT(VK_CONTROL)}) {
        int before = std::atoi(Top("window.opened").c_str());
        Press(key);
        // The timer has asked ten times since.
        ASSERT_TRUE(WaitUntil([&] { return std::atoi(Top("window.opened").c_str()) >= before + 10; }));
        EXPECT_TRUE(FramesWhile([&] { return TabCount() == 1; }, 500)) << "key " << key << " opened a tab";
    }

    // A click on the target=_blank link opens one tab (the link's, or the timer's the click let through).
    Click(60, 82);
    EXPECT_TRUE(FramesUntil([&] { return TabCount() == 2; }));
    EXPECT_TRUE(FramesWhile([&] { return TabCount() == 2; }, 1000)) << TabCount() << " tabs";
    EXPECT_TRUE(FramesUntil([&] { return ActiveTab()->view->page.address.find("second.html?from=") != std::string::npos; }))
        << ActiveTab()->view->page.address;
}

// The status text, tooltip and cursor follow the pointer into the frame and out of it.
TEST_F(HostileFrames, HoveringInTheFrameShowsItsStatusTooltipAndCursor) {
    ASSERT_NO_FATAL_FAILURE(OpenHostilePage());
    BrowserTab* tab = ActiveTab();
    MouseMove(220, 292);
    std::string link = TestPageUrl("second.html?from=frame-link");
    link.replace(link.find("127.0.0.1"), 9, "localhost");
    EXPECT_TRUE(FramesUntil([&] { return tab->view->page.status == link; })) << tab->view->page.status;
    EXPECT_TRUE(FramesUntil([&] { return tab->view->page.tooltip == "A tooltip of the frame"; })) << tab->view->page.tooltip;
    HCURSOR cursor = nullptr;
    EXPECT_TRUE(FramesUntil([&] { return (cursor = tab->view->TakePendingCursor()) == LoadCursorW(nullptr, IDC_HAND); }));
    // Out of the frame, over the page's own background.
    MouseMove(560, 60);
    EXPECT_TRUE(FramesUntil([&] { return tab->view->page.status.empty() && tab->view->page.tooltip.empty(); }))
        << tab->view->page.status << " / " << tab->view->page.tooltip;
    EXPECT_TRUE(FramesUntil([&] { return (cursor = tab->view->TakePendingCursor()) == LoadCursorW(nullptr, IDC_ARROW); }));
}

// The frame's button calls window.open: the browser reports it on the frame's session, and it
// becomes a tab as the page's own would.
TEST_F(HostileFrames, AWindowTheFrameOpensOnAClickBecomesATab) {
    ASSERT_NO_FATAL_FAILURE(OpenHostilePage());
    Click(60, 294);
    ASSERT_TRUE(FramesUntil([&] { return TabCount() == 2; }));
    EXPECT_TRUE(FramesUntil([&] { return ActiveTab()->view->page.address.find("second.html?from=frame") != std::string::npos; }))
        << ActiveTab()->view->page.address;
    EXPECT_TRUE(WaitUntil([&] { return PageTargets("second.html?from=frame") == 1; })) << PageTargets("second.html?from=frame");
}

TEST_F(HostileFrames, ADropDownListInTheFrameOfAnotherSiteOpensAndTakesAChoice) {
    ASSERT_NO_FATAL_FAILURE(OpenHostilePage());
    Click(60, 244);
    ASSERT_TRUE(ShowsAt(200, FrameListRow(0), ListHighlight)) << std::hex << Texel(200, FrameListRow(0));
    SaveScreenshot(L"devtools-frame-list-open.png");
    MouseMove(60, FrameListRow(2));
    EXPECT_TRUE(ShowsAt(200, FrameListRow(2), ListHighlight));
    Click(60, FrameListRow(2));
    EXPECT_TRUE(WaitUntil([&] { return InFrame("pick.value") == "\"gamma\""; })) << InFrame("pick.value");
    EXPECT_EQ("\"change:gamma\"", InFrame("events.join()"));
    EXPECT_TRUE(ShowsAt(200, FrameListRow(2), 0xF0F0FF)) << "the list stayed open";
}

// The page's paste handler loops for ever: the engine stops it after its wait, types the text,
// and the keys held behind the paste follow.
TEST_F(HostileFrames, APasteWhoseHandlerNeverReturnsArrivesAndTheNextKeysFollow) {
    OpenTab(TestPageUrl("hostile-paste.html"));
    ASSERT_NO_FATAL_FAILURE(WriteSystemClipboard(L"pasted"));
    Click(100, 34);
    DWORD pasted = GetTickCount();
    Chord({VK_CONTROL}, 'V');
    Type("ok");
    EXPECT_TRUE(WaitUntil([&] { return Evaluate("hostile-paste.html", "field.value") == "\"pastedok\""; }))
        << Evaluate("hostile-paste.html", "field.value");
    RecordProperty("paste_typed_after_ms", int(GetTickCount() - pasted));
    EXPECT_EQ("1", Evaluate("hostile-paste.html", "window.pastes"));
    EXPECT_NE(EngineLogText().find("did not take a paste in time"), std::string::npos) << EngineLogText();
    // The page goes on: typing still reaches it.
    Type("!");
    EXPECT_TRUE(WaitUntil([&] { return Evaluate("hostile-paste.html", "field.value") == "\"pastedok!\""; }));
}

// A page with more frames of another site than the engine serves (many-frames.html): the
// frames beyond the bound still load and take pasted text (typed, without the page script's
// paste event), and the sessions end with their frames, so new frames are served again.
TEST_F(HostileFrames, FramesBeyondTheBoundRunUnservedAndEndedFramesFreeTheirPlaces) {
    OpenTab(TestPageUrl("many-frames.html"));
    auto page = [&](const std::string& expression) { return Evaluate("many-frames.html", expression); };
    auto probe = [&](const std::string& expression) { return Evaluate("frame-field.html?probe", expression); };
    // Pastes into the probe's field: typed text (no paste event) or the page script's paste.
    auto pasteIntoProbe = [&](const wchar_t* text) {
        // A frame takes clicks once the browser shows it.
        ASSERT_TRUE(FramesUntil([&] { return Near(Texel(350, 100), 0xF0F0FF); })) << std::hex << Texel(350, 100);
        Click(100, 24);
        ASSERT_TRUE(WaitUntil([&] { return probe("document.activeElement === field") == "true"; }));
        ASSERT_NO_FATAL_FAILURE(WriteSystemClipboard(text));
        Chord({VK_CONTROL}, 'V');
        std::string expected = "\"" + testsupport::Narrow(text) + "\"";
        EXPECT_TRUE(WaitUntil([&] { return probe("field.value") == expected; })) << probe("field.value");
    };

    ASSERT_EQ("40", page("addFrames(40)"));
    ASSERT_TRUE(WaitUntil([&] { return page("window.ready") == "40"; })) << page("window.ready");
    ASSERT_EQ("1", page("addProbe()"));
    ASSERT_TRUE(WaitUntil([&] { return page("window.ready") == "41"; })) << page("window.ready");
    ASSERT_NO_FATAL_FAILURE(pasteIntoProbe(L"beyond"));
    EXPECT_EQ("\"\"", probe("events.join()")) << "the 41st frame was served";

    // The frames go, and with them their sessions: a new frame is served.
    ASSERT_EQ("0", page("clearFrames()"));
    ASSERT_TRUE(WaitUntil([&] { return Evaluate("frame-field.html", "1").empty(); })) << "frames left";
    ASSERT_TRUE(FramesUntil([&] { return Near(Texel(350, 100), 0xFFFFFF); })) << std::hex << Texel(350, 100);
    ASSERT_EQ("1", page("addProbe()"));
    ASSERT_TRUE(WaitUntil([&] { return page("window.ready") == "1"; })) << page("window.ready");
    ASSERT_NO_FATAL_FAILURE(pasteIntoProbe(L"served"));
    EXPECT_EQ("\"paste:served\"", probe("events.join()"));
}

// A paste handler that asks the player first is waiting for the player, not stuck: the paste
// waits for the answer however long it takes, and the handler takes the text.
TEST_F(HostileFrames, APasteHandlerWaitingForThePlayersAnswerIsNotCutShort) {
    BrowserTab* tab = OpenTab(TestPageUrl("hostile-paste.html"));
    ASSERT_NO_FATAL_FAILURE(WriteSystemClipboard(L"kept"));
    Click(100, 84);
    Chord({VK_CONTROL}, 'V');
    Type("!");
    PageDialog& dialog = tab->view->page.dialog;
    ASSERT_TRUE(FramesUntil([&] { return dialog.kind == PageDialog::Confirm; }));
    // The player takes longer than a paste's wait to answer.
    EXPECT_TRUE(FramesWhile([&] { return dialog.kind == PageDialog::Confirm; },
                            DevToolsBrowserPasteAnswerMs + 1000));
    tab->view->AnswerDialog(true);
    EXPECT_TRUE(WaitUntil([&] { return Evaluate("hostile-paste.html", "asking.value") == "\"asked:kept!\""; }))
        << Evaluate("hostile-paste.html", "asking.value");
    EXPECT_EQ(EngineLogText().find("did not take a paste in time"), std::string::npos) << EngineLogText();
}

}  // namespace
}  // namespace devtoolstest
