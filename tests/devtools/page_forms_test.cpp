// Copy, cut and paste with the Windows clipboard, and drop-down lists, in real pages
// (testbed/pages/forms.html) through the module's input translation and the DevTools engine on
// the test bed's chromium. The page area is 640 x 480 at the window's origin.
#include <cstdlib>

#include "devtools_fixture.h"
#include "page_engine_fixture.h"

namespace devtoolstest {
namespace {

constexpr uint32_t ListHighlight = 0x0078D7;  // the chosen row of an open list
constexpr int ListTop = 148;                  // the lists open below their fields (bottom 148)
constexpr int RowHeight = 22;                 // 16 px text on 20 px lines, 1 px padding
// Colours are read right of the rows' texts: the short list spans x 20-220, the long one
// 360-560 with its scroll bar at the right.

int RowCentre(int row) { return ListTop + 1 + RowHeight * row + RowHeight / 2; }

bool Near(uint32_t texel, uint32_t rgb) { return TexelNear(texel, rgb, 8); }

class PageForms : public PageEngineTest {
protected:
    std::string Page(const std::string& expression) { return Evaluate("forms.html", expression); }
    void Drag(int x0, int y, int x1) {
        MouseMove(x0, y);
        Message(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x0, y));
        for (int x = x0; x < x1; x += 40) Message(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, y));
        Message(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x1, y));
        Message(WM_LBUTTONUP, 0, MAKELPARAM(x1, y));
    }
    bool ShowsAt(int x, int y, uint32_t rgb) {
        return FramesUntil([&] { return Near(Texel(x, y), rgb); });
    }
};

// An input method's composition shows in the field and its commit replaces it, once, at the
// caret; a composition dropped leaves nothing.
TEST_F(PageForms, AnInputMethodsCompositionAndCommitReachTheField) {
    BrowserTab* tab = OpenTab(TestPageUrl("forms.html"));
    Click(100, 34);
    Type("a");
    CefRefPtr<CefBrowserHost> host = tab->view->Host();
    ASSERT_TRUE(host);
    host->ImeSetComposition(CefString(L"\x4E2D"), 1, 1);
    EXPECT_TRUE(WaitUntil([&] { return Page("document.getElementById('field').value") == "\"a\u4e2d\""; }))
        << Page("document.getElementById('field').value");
    host->ImeSetComposition(CefString(L"\x4E2D\x6587"), 2, 2);
    host->ImeCommitText(CefString(L"\x4E2D\x6587"));
    Type("b");
    EXPECT_TRUE(WaitUntil([&] { return Page("document.getElementById('field').value") == "\"a\u4e2d\u6587b\""; }))
        << Page("document.getElementById('field').value");
    host->ImeSetComposition(CefString(L"\x4E2D"), 1, 1);
    host->ImeCancelComposition();
    Type("c");
    EXPECT_TRUE(WaitUntil([&] { return Page("document.getElementById('field').value") == "\"a\u4e2d\u6587bc\""; }))
        << Page("document.getElementById('field').value");
}

TEST_F(PageForms, PastedTextArrivesAtTheCaretInOrderWithTyping) {
    OpenTab(TestPageUrl("forms.html"));
    ASSERT_NO_FATAL_FAILURE(WriteSystemClipboard(L"Hello, \x041F\x0440\x0438\x0432\x0435\x0442"));
    Click(100, 34);
    Type("x");
    Chord({VK_CONTROL}, 'V');
    Type("y");
    Chord({VK_SHIFT}, VK_INSERT);
    EXPECT_TRUE(WaitUntil([&] { return Page("field.value") == u8"\"xHello, ПриветyHello, Привет\""; }))
        << Page("field.value");
    // The page heard each paste, with the text, as in a browser.
    EXPECT_EQ(u8"\"paste:Hello, Привет,paste:Hello, Привет\"", Page("events.join()"));

    // A field whose paste handler takes the text over gets only what the handler made of it.
    ASSERT_NO_FATAL_FAILURE(WriteSystemClipboard(L"abc-12"));
    Click(400, 34);
    Chord({VK_CONTROL}, 'V');
    Type("z");
    EXPECT_TRUE(WaitUntil([&] { return Page("code.value") == "\"ABC-12z\""; })) << Page("code.value");
}

TEST_F(PageForms, CopyAndCutPutTheSelectionOfAFieldOrTheDocumentOnTheClipboard) {
    OpenTab(TestPageUrl("forms.html"));
    ASSERT_NO_FATAL_FAILURE(WriteSystemClipboard(L"before"));
    Click(100, 34);
    Type("copy me");
    Chord({VK_CONTROL}, 'A');
    Chord({VK_CONTROL}, 'C');
    EXPECT_TRUE(WaitUntil([&] { return ReadSystemClipboard() == L"copy me"; }))
        << testsupport::Narrow(ReadSystemClipboard());
    EXPECT_EQ("\"copy me\"", Page("field.value"));

    ASSERT_NO_FATAL_FAILURE(WriteSystemClipboard(L"before"));
    Chord({VK_CONTROL}, 'X');
    EXPECT_TRUE(WaitUntil([&] { return ReadSystemClipboard() == L"copy me"; }))
        << testsupport::Narrow(ReadSystemClipboard());
    EXPECT_TRUE(WaitUntil([&] { return Page("field.value") == "\"\""; })) << Page("field.value");

    // A selection of the document, made by dragging over a line of text (within its box).
    Drag(21, 80, 300);
    ASSERT_TRUE(WaitUntil([&] { return Page("String(getSelection())") == "\"Orvelane copies this line\""; }))
        << Page("String(getSelection())");
    // How much one write of the engine's moves the clipboard's sequence number.
    DWORD sequence = GetClipboardSequenceNumber();
    Chord({VK_CONTROL}, VK_INSERT);
    EXPECT_TRUE(WaitUntil([&] { return ReadSystemClipboard() == L"Orvelane copies this line"; }))
        << testsupport::Narrow(ReadSystemClipboard());
    const DWORD oneWrite = GetClipboardSequenceNumber() - sequence;
    ASSERT_GT(oneWrite, 0u);

    // The player's copy key with nothing selected copies nothing, and leaves a report welcome for
    // a while. The page calling the copy binding by itself, or copying without the player's key
    // meanwhile, changes nothing: the clipboard is written once more, for the player's next copy.
    Click(400, 400);
    ASSERT_TRUE(WaitUntil([&] { return Page("String(getSelection())") == "\"\""; }));
    sequence = GetClipboardSequenceNumber();
    Chord({VK_CONTROL}, 'C');
    Page("typeof __orvelaneCopy === 'function' && __orvelaneCopy('forged')");
    // Copied by the page in a task of its own after the key's (the browser lets it for a while).
    Page("setTimeout(() => { field.value = 'page copy'; field.select(); window.copied = document.execCommand('copy'); }, 50)");
    EXPECT_TRUE(WaitUntil([&] { return Page("window.copied") == "true"; })) << Page("window.copied");
    EXPECT_EQ("true", Page("field.value = 'player copy', true"));
    Click(100, 34);
    Chord({VK_CONTROL}, 'A');
    Chord({VK_CONTROL}, 'C');
    EXPECT_TRUE(WaitUntil([&] { return ReadSystemClipboard() == L"player copy"; }))
        << testsupport::Narrow(ReadSystemClipboard());
    EXPECT_EQ(oneWrite, GetClipboardSequenceNumber() - sequence) << "the page's copy was written too";
}

TEST_F(PageForms, ADropDownListOpensChoosesOnClickAndClosesOnEscapeUnchanged) {
    OpenTab(TestPageUrl("forms.html"));
    DWORD clicked = GetTickCount();
    Click(60, 134);
    ASSERT_TRUE(ShowsAt(200, RowCentre(0), ListHighlight)) << std::hex << Texel(200, RowCentre(0));
    RecordProperty("list_shown_ms", int(GetTickCount() - clicked));
    SaveScreenshot(L"devtools-list-open.png");
    EXPECT_TRUE(Near(Texel(200, RowCentre(2)), 0xFFFFFF));

    // The mouse over the third option marks it; a click chooses it.
    DWORD moved = GetTickCount();
    MouseMove(60, RowCentre(2));
    EXPECT_TRUE(ShowsAt(200, RowCentre(2), ListHighlight));
    RecordProperty("list_mark_follows_ms", int(GetTickCount() - moved));
    DWORD chosen = GetTickCount();
    Click(60, RowCentre(2));
    EXPECT_TRUE(ShowsAt(590, 40, 0xC82828)) << "the page's change handler did not run";
    // For comparison with the list: any change the page draws takes as long to show.
    RecordProperty("change_drawn_ms", int(GetTickCount() - chosen));
    EXPECT_TRUE(WaitUntil([&] { return Page("pick.value") == "\"gamma\""; })) << Page("pick.value");
    EXPECT_EQ("\"input:gamma,change:gamma\"", Page("events.join()"));
    EXPECT_TRUE(ShowsAt(200, RowCentre(2), 0xFFFFFF)) << "the list stayed open";

    // Opened again, the keys move the mark; Escape closes it without a choice.
    Click(60, 134);
    ASSERT_TRUE(ShowsAt(200, RowCentre(2), ListHighlight));
    Press(VK_DOWN);
    EXPECT_TRUE(ShowsAt(200, RowCentre(3), ListHighlight));
    Press(VK_ESCAPE);
    EXPECT_TRUE(ShowsAt(200, RowCentre(3), 0xFFFFFF)) << "the list stayed open";
    EXPECT_EQ("\"gamma\"", Page("pick.value"));
    EXPECT_EQ("\"input:gamma,change:gamma\"", Page("events.join()"));

    // Enter chooses the marked option; a click elsewhere closes the list.
    Click(60, 134);
    ASSERT_TRUE(ShowsAt(200, RowCentre(2), ListHighlight));
    Press(VK_UP);
    Press(VK_RETURN);
    EXPECT_TRUE(WaitUntil([&] { return Page("pick.value") == "\"beta\""; })) << Page("pick.value");
    Click(60, 134);
    ASSERT_TRUE(ShowsAt(200, RowCentre(1), ListHighlight));
    Click(400, 400);
    EXPECT_TRUE(ShowsAt(200, RowCentre(1), 0xFFFFFF)) << "the list stayed open";
    EXPECT_EQ("\"beta\"", Page("pick.value"));

    // Enter on the focused field opens the list (the browser's own would take the keys unseen).
    Page("pick.focus()");
    Press(VK_RETURN);
    ASSERT_TRUE(ShowsAt(200, RowCentre(1), ListHighlight));
    Press(VK_DOWN);
    Press(VK_RETURN);
    EXPECT_TRUE(WaitUntil([&] { return Page("pick.value") == "\"gamma\""; })) << Page("pick.value");
    EXPECT_EQ("\"input:gamma,change:gamma,input:beta,change:beta,input:gamma,change:gamma\"", Page("events.join()"));

    // The page's own showPicker() opens it too, with the player's activation (the test's
    // connection gives one); Escape closes it.
    EXPECT_EQ("1", Page("pick.showPicker(), 1"));
    ASSERT_TRUE(ShowsAt(200, RowCentre(2), ListHighlight));
    Press(VK_ESCAPE);
    EXPECT_TRUE(ShowsAt(200, RowCentre(2), 0xFFFFFF)) << "the list stayed open";
}

TEST_F(PageForms, AListLongerThanTheViewScrolls) {
    OpenTab(TestPageUrl("forms.html"));
    Click(420, 134);
    ASSERT_TRUE(ShowsAt(520, RowCentre(0), ListHighlight));
    // The list ends at the view's bottom (15 of its 60 rows show). End marks the last option,
    // scrolled into view at the bottom row; the top row is another option then.
    const int bottomRow = area_.height - 12;
    Press(VK_END);
    EXPECT_TRUE(ShowsAt(520, bottomRow, ListHighlight)) << std::hex << Texel(520, bottomRow);
    EXPECT_TRUE(Near(Texel(520, RowCentre(0)), 0xFFFFFF)) << std::hex << Texel(520, RowCentre(0));
    SaveScreenshot(L"devtools-list-scrolled.png");
    Press(VK_RETURN);
    EXPECT_TRUE(WaitUntil([&] { return Page("long.value") == "\"60\""; })) << Page("long.value");

    // Opened again at its end (servers 46-60), the wheel over it scrolls the list up, not the
    // page: the row under the mouse (Server 52 before) is then one of the first forty.
    Click(420, 134);
    ASSERT_TRUE(ShowsAt(520, bottomRow, ListHighlight));
    MouseMove(420, 300);
    EXPECT_TRUE(ShowsAt(520, 300, ListHighlight));
    Message(WM_MOUSEWHEEL, MAKEWPARAM(0, WORD(120 * 5)), MAKELPARAM(420, 300));
    // The marked row moves down out of view with the options.
    EXPECT_TRUE(ShowsAt(520, 300, 0xFFFFFF)) << "the list did not scroll";
    Click(420, 300);
    EXPECT_TRUE(WaitUntil([&] { return Page("long.value") != "\"60\""; }));
    int chosen = std::atoi(Page("Number(long.value)").c_str());
    EXPECT_GE(chosen, 1);
    EXPECT_LE(chosen, 40) << "the wheel did not scroll the list";
    EXPECT_EQ("0", Page("scrollY"));
}

}  // namespace
}  // namespace devtoolstest
