// A page's dialogs through the engine stand-in: each waits in the view for the player's answer,
// which goes back to the page once; a page that keeps asking may be stopped by the player.
#include "engine_fixture.h"

#include <algorithm>

namespace engine_test {
namespace {

using PageDialogTest = EngineTest;

// The view's dialog once the render thread has synchronised.
const PageDialog& DialogOf(BrowserTab* tab) {
    tab->view->SyncPageState();
    return tab->view->page.dialog;
}

TEST_F(PageDialogTest, EachDialogWaitsForThePlayersAnswerWhichReachesThePageOnce) {
    BrowserTab* tab = OpenTab("http://ask.test:8080/form");
    const std::string id = Id(tab);
    struct Case {
        const char* command;
        PageDialog::Kind kind;
        bool accept;
        const char* typed;  // replaces a prompt's default text
        const char* answer;
    };
    const Case cases[] = {
        {"confirm Delete this post?", PageDialog::Confirm, true, nullptr, "success=1 input="},
        {"confirm Delete this post?", PageDialog::Confirm, false, nullptr, "success=0 input="},
        {"alert Saved", PageDialog::Alert, true, nullptr, "success=1 input="},
        {"prompt Your name?", PageDialog::Prompt, true, "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", "success=1 input=\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD"},
        {"leave unsaved", PageDialog::LeavePage, false, nullptr, "success=0 input="},
    };
    for (const Case& c : cases) {
        standIn_.ClearRecords();
        ASSERT_TRUE(standIn_.Drive("dialog " + id + " " + c.command));
        const PageDialog& dialog = DialogOf(tab);
        ASSERT_EQ(dialog.kind, c.kind) << c.command;
        EXPECT_EQ(dialog.origin, "ask.test:8080");
        if (c.kind == PageDialog::Prompt) EXPECT_EQ(dialog.input, "default");
        EXPECT_TRUE(Calls({"DialogAnswer", "DialogDefault"}).empty()) << "answered before the player did";
        if (c.typed) tab->view->page.dialog.input = c.typed;
        tab->view->AnswerDialog(c.accept);
        EXPECT_EQ(tab->view->page.dialog.kind, PageDialog::None);
        tab->view->AnswerDialog(true);  // a second answer reaches nobody
        auto answers = Calls({"DialogAnswer"});
        ASSERT_EQ(answers.size(), 1u) << c.command;
        EXPECT_NE(answers[0].find(c.answer), std::string::npos) << answers[0];
        // The engine's report that the dialog closed leaves nothing behind.
        ASSERT_TRUE(standIn_.Drive("dialog-closed " + id));
        EXPECT_EQ(DialogOf(tab).kind, PageDialog::None);
    }
}

// Escape cancels; a dialog the engine dismissed (the page went away) cannot be answered.
TEST_F(PageDialogTest, EscapeCancelsAndADismissedDialogIsGone) {
    BrowserTab* tab = OpenTab("http://ask.test/");
    const std::string id = Id(tab);
    EXPECT_FALSE(tab->view->CancelDialog());
    ASSERT_TRUE(standIn_.Drive("dialog " + id + " confirm Sure?"));
    DialogOf(tab);
    EXPECT_TRUE(tab->view->CancelDialog());
    EXPECT_EQ(Calls({"DialogAnswer"}), std::vector<std::string>{"DialogAnswer browser=" + id + " success=0 input="});

    standIn_.ClearRecords();
    ASSERT_TRUE(standIn_.Drive("dialog " + id + " alert Gone soon"));
    ASSERT_EQ(DialogOf(tab).kind, PageDialog::Alert);
    ASSERT_TRUE(standIn_.Drive("dialog-closed " + id));
    EXPECT_EQ(DialogOf(tab).kind, PageDialog::None);
    tab->view->AnswerDialog(true);
    EXPECT_TRUE(Calls({"DialogAnswer"}).empty());
}

// From the third dialog of a site on, the player may stop them: the page's later dialogs are
// suppressed (its script goes on as if cancelled) until the tab goes to another site.
TEST_F(PageDialogTest, APageThatKeepsAskingCanBeStoppedUntilItsTabLeavesTheSite) {
    BrowserTab* tab = OpenTab("http://loop.test/");
    const std::string id = Id(tab);
    for (uint32_t n = 1; n <= DialogsBeforeBlockOffer + 1; ++n) {
        ASSERT_TRUE(standIn_.Drive("dialog " + id + " alert again"));
        const PageDialog& dialog = DialogOf(tab);
        ASSERT_EQ(dialog.kind, PageDialog::Alert);
        EXPECT_EQ(dialog.offerBlock, n > DialogsBeforeBlockOffer) << "dialog " << n;
        if (dialog.offerBlock) tab->view->page.dialog.blockChosen = true;
        tab->view->AnswerDialog(true);
    }
    standIn_.ClearRecords();
    ASSERT_TRUE(standIn_.Drive("dialog " + id + " confirm again?"));
    EXPECT_EQ(DialogOf(tab).kind, PageDialog::None);
    EXPECT_EQ(Calls({"DialogDefault"}), std::vector<std::string>{"DialogDefault browser=" + id + " suppressed=1"});

    // Another site in the same tab asks again.
    tab->view->Browser()->GetMainFrame()->LoadURL("http://other.test/");
    ASSERT_TRUE(WaitUntil([&] { return standIn_.Query("loading " + id) == "0" && standIn_.Query("url " + id) == "http://other.test/"; }));
    ASSERT_TRUE(standIn_.Drive("dialog " + id + " alert hello"));
    EXPECT_EQ(DialogOf(tab).kind, PageDialog::Alert);
    EXPECT_FALSE(DialogOf(tab).offerBlock);
}

// The page's text is cut to a length the overlay can show, on whole characters and lines.
TEST_F(PageDialogTest, LongTextsAreCutOnWholeCharactersAndLines) {
    BrowserTab* tab = OpenTab("http://long.test/");
    const std::string id = Id(tab);
    std::string huge = "a";
    while (huge.size() < (1u << 20)) huge += "\xD0\xB6";  // "ж"
    ASSERT_TRUE(standIn_.Drive("dialog " + id + " alert " + huge));
    std::string shown = DialogOf(tab).message;
    const std::string ellipsis = "\xE2\x80\xA6";
    ASSERT_GT(shown.size(), ellipsis.size());
    EXPECT_EQ(shown.compare(shown.size() - ellipsis.size(), ellipsis.size(), ellipsis), 0);
    std::string kept = shown.substr(0, shown.size() - ellipsis.size());
    EXPECT_LE(kept.size(), MaxDialogTextBytes);
    EXPECT_GT(kept.size(), MaxDialogTextBytes - 2);
    EXPECT_EQ(huge.compare(0, kept.size(), kept), 0);
    EXPECT_EQ(kept.size() % 2, 1u) << "cut inside a character";
    tab->view->AnswerDialog(true);

    std::string lines;
    for (int n = 0; n < 100; ++n) lines += "line\\n";
    ASSERT_TRUE(standIn_.Drive("dialog " + id + " alert " + lines));
    shown = DialogOf(tab).message;
    EXPECT_EQ(static_cast<size_t>(std::count(shown.begin(), shown.end(), '\n')), MaxDialogLines - 1) << shown;
}

}  // namespace
}  // namespace engine_test
