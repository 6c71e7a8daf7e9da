// A page whose browser ends by itself (its renderer crashed, the browser closed) leaves its tab
// with a panel instead of a blank page, and Reload brings it back at its last address.
#include "engine_fixture.h"

namespace engine_test {
namespace {

using CrashedPageTest = EngineTest;

TEST_F(CrashedPageTest, AGonePageComesBackAtItsLastAddress) {
    BrowserTab* tab = OpenTab("http://crash.test/first");
    tab->view->Browser()->GetMainFrame()->LoadURL("http://crash.test/second?x=1");
    ASSERT_TRUE(WaitUntil([&] { return standIn_.Query("url " + Id(tab)) == "http://crash.test/second?x=1"; }));
    ASSERT_TRUE(WaitForLoaded(tab));
    tab->view->SyncPageState();
    EXPECT_FALSE(tab->view->page.gone);

    ASSERT_TRUE(standIn_.Drive("gone " + Id(tab)));
    tab->view->SyncPageState();
    EXPECT_TRUE(tab->view->page.gone);
    EXPECT_FALSE(tab->view->HasBrowser());

    standIn_.ClearRecords();
    tab->view->Revive();
    EXPECT_FALSE(tab->view->page.gone);
    ASSERT_TRUE(WaitForLoaded(tab));
    EXPECT_EQ(standIn_.Query("url " + Id(tab)), "http://crash.test/second?x=1");
    EXPECT_EQ(Calls({"CreateBrowser"}).size(), 1u);
    tab->view->Revive();  // a page that is back is not made again
    EXPECT_EQ(Calls({"CreateBrowser"}).size(), 1u);
}

// Closing a tab is not a crash; nor does a browser the engine refuses leave a tab without
// its panel.
TEST_F(CrashedPageTest, OnlyABrowserThatEndsByItselfCountsAsGone) {
    BrowserTab* tab = OpenTab("http://crash.test/closed");
    CefRefPtr<CWebView> view(tab->view);
    manager_->CloseTab(0);
    ASSERT_TRUE(WaitUntil([&] { return !view->HasBrowser(); }));
    view->SyncPageState();
    EXPECT_FALSE(view->page.gone);

    tab = OpenTab("http://crash.test/refused");
    ASSERT_TRUE(standIn_.Drive("gone " + Id(tab)));
    ASSERT_TRUE(standIn_.Drive("refuse-create 1"));
    tab->view->SyncPageState();
    tab->view->Revive();
    EXPECT_TRUE(tab->view->page.gone) << "a refused creation leaves the panel";
    tab->view->Revive();
    EXPECT_TRUE(WaitForLoaded(tab));
}

}  // namespace
}  // namespace engine_test
