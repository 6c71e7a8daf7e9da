// The page's dialogs through the module's tabs and the DevTools engine on the test bed's
// chromium (testbed/pages/dialogs.html): each waits for the player's answer, which the page
// then sees; a loop of dialogs ends when the player stops them.
#include "page_engine_fixture.h"

#include "devtools_fixture.h"

namespace devtoolstest {
namespace {

// About the colour: the frames of a page that just moved are JPEG.
bool Near(uint32_t texel, uint32_t rgb) { return TexelNear(texel, rgb, 12); }

class PageDialogs : public PageEngineTest {
protected:
    // Runs frames until the active view shows a dialog newer than `after`; its serial, or 0.
    uint32_t NextDialog(uint32_t after) {
        CWebView* view = ActiveTab()->view;
        bool shown = FramesUntil([&] { return view->page.dialog.kind != PageDialog::None && view->page.dialog.serial > after; });
        return shown ? view->page.dialog.serial : 0;
    }
    PageDialog& Dialog() { return ActiveTab()->view->page.dialog; }
};

TEST_F(PageDialogs, ConfirmAndPromptGetThePlayersAnswers) {
    BrowserTab* tab = OpenTab(TestPageUrl("dialogs.html"));
    tab->view->Focus(true);
    const std::string page = "dialogs.html";
    std::string site = TestPageUrl("");
    site = site.substr(7, site.find('/', 7) - 7);  // "127.0.0.1:PORT"

    Click(100, 115);
    uint32_t serial = NextDialog(0);
    ASSERT_NE(serial, 0u);
    EXPECT_EQ(Dialog().kind, PageDialog::Confirm);
    EXPECT_EQ(Dialog().message, "Delete this post?");
    EXPECT_EQ(Dialog().origin, site);
    tab->view->AnswerDialog(true);
    EXPECT_TRUE(WaitUntil([&] { return Evaluate(page, "JSON.stringify(window.answers)") == "\"[true]\""; }))
        << Evaluate(page, "JSON.stringify(window.answers)");

    Click(100, 115);
    serial = NextDialog(serial);
    ASSERT_NE(serial, 0u);
    tab->view->AnswerDialog(false);
    EXPECT_TRUE(WaitUntil([&] { return Evaluate(page, "JSON.stringify(window.answers)") == "\"[true,false]\""; }))
        << Evaluate(page, "JSON.stringify(window.answers)");

    Click(100, 155);
    serial = NextDialog(serial);
    ASSERT_NE(serial, 0u);
    EXPECT_EQ(Dialog().kind, PageDialog::Prompt);
    Dialog().input = "Ivan";
    tab->view->AnswerDialog(true);
    EXPECT_TRUE(WaitUntil([&] { return Evaluate(page, "window.typed") == "\"Ivan\""; })) << Evaluate(page, "window.typed");
}

// The browser ignores input while a page's dialog is open: keys the player types meanwhile wait
// for its answer and then reach the page, in order.
TEST_F(PageDialogs, KeysTypedWhileADialogIsOpenReachThePageAfterIt) {
    BrowserTab* tab = OpenTab(TestPageUrl("dialogs.html"));
    tab->view->Focus(true);
    Click(280, 32);
    Type("q");
    uint32_t serial = NextDialog(0);
    ASSERT_NE(serial, 0u);
    EXPECT_EQ(Dialog().message, "q typed");
    Type("rest");
    // The keys have gone to the engine, which had the dialog's news well before.
    for (int frame = 0; frame < 10; ++frame) Frame();
    tab->view->AnswerDialog(true);
    EXPECT_TRUE(WaitUntil([&] { return Evaluate("dialogs.html", "document.getElementById('field').value") == "\"qrest\""; }))
        << Evaluate("dialogs.html", "document.getElementById('field').value");
}

// Thirty alerts in a row: the third offers to stop them, and once the player chose that the
// page's loop runs to its end without another dialog.
TEST_F(PageDialogs, ADialogLoopEndsWhenThePlayerStopsIt) {
    BrowserTab* tab = OpenTab(TestPageUrl("dialogs.html"));
    tab->view->Focus(true);
    Click(100, 195);
    uint32_t serial = 0;
    for (uint32_t n = 1; n <= DialogsBeforeBlockOffer + 1; ++n) {
        serial = NextDialog(serial);
        ASSERT_NE(serial, 0u) << "dialog " << n;
        EXPECT_EQ(Dialog().offerBlock, n > DialogsBeforeBlockOffer) << "dialog " << n;
        Dialog().blockChosen = Dialog().offerBlock;
        tab->view->AnswerDialog(true);
    }
    EXPECT_TRUE(WaitUntil([&] { return Evaluate("dialogs.html", "window.loops") == "30"; }))
        << Evaluate("dialogs.html", "window.loops");
    Frame();
    EXPECT_EQ(Dialog().kind, PageDialog::None);
    EXPECT_TRUE(FramesUntil([&] { return Near(Texel(30, 30), 0xF0DC78); })) << std::hex << Texel(30, 30);
}

}  // namespace
}  // namespace devtoolstest
