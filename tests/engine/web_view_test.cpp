// A tab's web view over the engine stand-in: pop-up dispositions, the page texts the engine's
// thread reports and the render thread reads, main-frame rules, the context menu, the version
// check of the first browser, and a browser that arrives for a closed tab.
#include "engine_fixture.h"
#include "engine/page_text.h"
#include "ui/address_bar.h"

namespace {

using engine_test::EngineTest;
using engine_test::WaitUntil;

class WebViewTest : public EngineTest {
protected:
    std::string Short(std::string url) {
        NormalizeDisplayUrl(url);
        return url;
    }
};

TEST_F(WebViewTest, PopupsAreDecidedByTheirDispositionAlone) {
    struct Case {
        int disposition;
        bool newTab;    // opened as a new active tab
        bool sameTab;   // loaded in the opener's own browser
        bool cancelled;
    };
    const Case cases[] = {
        {0, false, true, true},  {1, false, true, true},  {2, true, false, true},   {3, true, false, true},
        {4, true, false, true},  {5, true, false, true},  {6, true, false, true},   {8, false, false, true},
        {9, false, false, true}, {42, false, false, true},
        // Last: the engine's own handling goes on, which makes a pop-up browser of its own.
        {7, false, false, false},
    };
    BrowserTab* opener = OpenTab("http://opener.test/");
    const std::string id = Id(opener);
    for (const Case& c : cases) {
        SCOPED_TRACE("disposition " + std::to_string(c.disposition));
        manager_->SelectTab(0);
        standIn_.ClearRecords();
        size_t tabsBefore = Tabs().size();
        const std::string target = "http://target-" + std::to_string(c.disposition) + ".test/";

        ASSERT_TRUE(standIn_.Drive("popup " + id + " " + std::to_string(c.disposition) + " " + target));
        EXPECT_EQ(standIn_.Lines("PopupDecision"),
                  std::vector<std::string>{"PopupDecision browser=" + id + " disposition=" +
                                           std::to_string(c.disposition) + " cancelled=" + (c.cancelled ? "1" : "0")});
        EXPECT_EQ(standIn_.Lines("LoadURL"),
                  c.sameTab ? std::vector<std::string>{"LoadURL browser=" + id + " main=1 url=" + target}
                            : std::vector<std::string>{});
        std::vector<BrowserTab*> tabs = Tabs();
        ASSERT_EQ(tabs.size(), tabsBefore + (c.newTab ? 1 : 0));
        if (c.newTab) {
            EXPECT_EQ(manager_->ActiveTab(), tabs.back());
            EXPECT_EQ(standIn_.Lines("CreateBrowser").size(), 1u);
            EXPECT_NE(standIn_.Lines("CreateBrowser")[0].find(" url=" + target), std::string::npos);
            ASSERT_TRUE(WaitForLoaded(tabs.back()));
        } else {
            EXPECT_EQ(manager_->ActiveTab(), opener);
        }
        // No pop-up browser unless the engine was left to handle it.
        EXPECT_TRUE(WaitUntil([&] { return standIn_.Query("browsers") == std::to_string(tabs.size() + (c.cancelled ? 0 : 1)); }));
    }
}

// A page opens a tab only after the player's input, for a web address, and only while fewer
// than the tab bar's limit are open; every refusal is silent (no tab, no pop-up browser).
TEST_F(WebViewTest, PagesOpenTabsOnlyAfterInputForWebAddressesAndBelowTheLimit) {
    BrowserTab* opener = OpenTab("http://opener.test/");
    const std::string id = Id(opener);
    auto refused = [&](const std::string& command) {
        size_t tabsBefore = Tabs().size();
        standIn_.ClearRecords();
        EXPECT_TRUE(standIn_.Drive(command));
        EXPECT_EQ(Tabs().size(), tabsBefore) << command;
        EXPECT_EQ(standIn_.Lines("PopupDecision").size(), 1u);
        EXPECT_NE(standIn_.Lines("PopupDecision")[0].find("cancelled=1"), std::string::npos) << command;
        EXPECT_TRUE(standIn_.Lines("CreateBrowser").empty()) << command;
    };
    refused("script-popup " + id + " 3 http://timer.test/");
    refused("script-popup " + id + " 5 https://timer.test/");
    for (const char* url : {"javascript:alert(1)", "file:///C:/windows/win.ini", "data:text/html,x", "about:blank",
                            "chrome://settings", "ftp://files.test/"})
        refused("popup " + id + " 3 " + url);

    // Input-opened web pages are let through, in capitals too, up to the limit.
    while (Tabs().size() < MaxTabs) {
        size_t tabsBefore = Tabs().size();
        ASSERT_TRUE(standIn_.Drive("popup " + id + " 3 " + (tabsBefore % 2 ? "HTTPS" : "http") + "://tab.test/"));
        ASSERT_EQ(Tabs().size(), tabsBefore + 1);
    }
    refused("popup " + id + " 3 http://one-too-many.test/");
    // The limit is the page's, not the player's: the plug-in interface and the homepage still open tabs.
    manager_->OpenTab("http://by-the-player.test/");
    EXPECT_EQ(Tabs().size(), MaxTabs + 1);
}

// A page's texts are stored cut to their caps on whole characters, however long the page made them.
TEST_F(WebViewTest, PageTextsAreCutToTheirCapsOnWholeCharacters) {
    BrowserTab* tab = OpenTab("http://texts.test/");
    const std::string id = Id(tab);
    // Three-byte characters after one byte: no cap falls on a character's end.
    std::string huge = "a";
    while (huge.size() < (10u << 20)) huge += "\xE2\x82\xAC";  // "€"
    ASSERT_TRUE(standIn_.Drive("title " + id + " " + huge));
    ASSERT_TRUE(standIn_.Drive("tooltip " + id + " " + huge));
    ASSERT_TRUE(standIn_.Drive("address " + id + " http://long.test/" + huge));
    tab->view->SyncPageState();
    auto wholePrefix = [&](const std::string& stored, const std::string& of, size_t cap) {
        EXPECT_LE(stored.size(), cap);
        EXPECT_GT(stored.size(), cap - 3);
        EXPECT_EQ(of.compare(0, stored.size(), stored), 0);
        EXPECT_EQ((stored.size() - 1) % 3, 0u) << "cut inside a character";
    };
    wholePrefix(tab->view->page.title, huge, MaxTitleBytes);
    wholePrefix(tab->view->page.tooltip, huge, MaxTooltipBytes);
    EXPECT_EQ(tab->view->page.address.rfind("long.test/a", 0), 0u);
    EXPECT_LE(tab->view->page.address.size(), MaxAddressBytes);
    EXPECT_GT(tab->view->page.address.size(), MaxAddressBytes - 3 - 7);

    // Texts under the caps are kept whole, also a character split into a surrogate pair.
    ASSERT_TRUE(standIn_.Drive("title " + id + " short \xF0\x9F\x98\x80"));
    tab->view->SyncPageState();
    EXPECT_EQ(tab->view->page.title, "short \xF0\x9F\x98\x80");
}

TEST(PageText, CutsNeverSplitACharacter) {
    struct Case {
        const char* text;
        size_t cap;
        const char* kept;
    };
    const Case cases[] = {
        {"abc", 3, "abc"}, {"abc", 2, "ab"}, {"a\xD0\xB6", 2, "a"}, {"a\xD0\xB6", 3, "a\xD0\xB6"},
        {"\xF0\x9F\x98\x80x", 3, ""}, {"\xF0\x9F\x98\x80x", 4, "\xF0\x9F\x98\x80"}, {"", 0, ""}, {"x", 0, ""},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        CutUtf8(text, c.cap);
        EXPECT_EQ(text, c.kept) << c.text << " to " << c.cap;
        EXPECT_EQ(BoundedUtf8(CefString(std::string(c.text)), c.cap), c.kept) << c.text << " to " << c.cap;
    }
}

TEST_F(WebViewTest, PageTextsReachTheRenderThreadOnlyThroughSyncPageState) {
    BrowserTab* tab = OpenTab("http://texts.test/?standin-title=Start");
    CWebView* view = tab->view;
    const std::string id = Id(tab);
    view->SyncPageState();
    EXPECT_EQ(view->page.title, "Start");
    EXPECT_EQ(view->page.address, Short("http://texts.test/?standin-title=Start"));
    EXPECT_FLOAT_EQ(view->page.progress, 1.0f);
    EXPECT_FALSE(view->page.loading);

    ASSERT_TRUE(standIn_.Drive("title " + id + " \xD0\x9D\xD0\xBE\xD0\xB2\xD0\xBE\xD0\xB5"));  // "Новое"
    ASSERT_TRUE(standIn_.Drive("tooltip " + id + " a tip"));
    ASSERT_TRUE(standIn_.Drive("progress " + id + " 0.25"));
    ASSERT_TRUE(standIn_.Drive("address " + id + " https://www.other.test/"));
    ASSERT_TRUE(standIn_.Drive("status " + id + " hovering"));
    EXPECT_EQ(view->page.title, "Start") << "the render thread's copy changes only when it syncs";
    view->page.address = "typed by the user";
    view->SyncPageState();
    EXPECT_EQ(view->page.title, "\xD0\x9D\xD0\xBE\xD0\xB2\xD0\xBE\xD0\xB5");
    EXPECT_EQ(view->page.tooltip, "a tip");
    EXPECT_FLOAT_EQ(view->page.progress, 0.25f);
    EXPECT_EQ(view->page.address, Short("https://www.other.test/"));
    EXPECT_EQ(view->page.status, "hovering");
    // Nothing new from the engine: what the user typed stays.
    view->page.address = "typed by the user";
    view->SyncPageState();
    EXPECT_EQ(view->page.address, "typed by the user");

    ASSERT_TRUE(standIn_.Drive("tooltip " + id));
    view->SyncPageState();
    EXPECT_EQ(view->page.tooltip, "");
}

TEST_F(WebViewTest, StatusIsCutAfterSeventyBytesOnAWholeCharacter) {
    const std::string cyrillic36 = [] {
        std::string text;
        for (int i = 0; i < 36; ++i) text += "\xD0\xB6";  // 2 bytes each
        return text;
    }();
    // One ASCII letter, then 36 two-byte ones: the 70th byte is a letter's lead byte.
    const std::string russian = "a" + cyrillic36;
    const std::string chinese = std::string(68, 'c') + "\xE4\xB8\xAD\xE6\x96\x87";  // 68 + two 3-byte characters
    struct Case {
        std::string text, stored;
    };
    const Case cases[] = {
        {std::string(70, 'a'), std::string(70, 'a')},
        {std::string(71, 'b'), std::string(70, 'b') + "..."},
        {cyrillic36.substr(0, 70), cyrillic36.substr(0, 70)},
        {cyrillic36, cyrillic36.substr(0, 70) + "..."},
        {russian, russian.substr(0, 69) + "..."},
        {chinese, std::string(68, 'c') + "..."},
        {"", ""},
    };
    BrowserTab* tab = OpenTab("http://status.test/");
    for (const Case& c : cases) {
        ASSERT_TRUE(standIn_.Drive("status " + Id(tab) + " " + c.text));
        tab->view->SyncPageState();
        EXPECT_EQ(tab->view->page.status, c.stored) << c.text.size() << " bytes";
    }
}

TEST_F(WebViewTest, OnlyTheMainFrameChangesLoadingAndAddress) {
    const std::string url = "http://main.test/?standin-hold=1";
    manager_->OpenTab(url);
    BrowserTab* tab = manager_->ActiveTab();
    ASSERT_TRUE(WaitUntil([&] { return tab->view->HasBrowser(); }));
    const std::string id = Id(tab);
    // Held at half way.
    ASSERT_TRUE(WaitUntil([&] {
        tab->view->SyncPageState();
        return tab->view->page.progress == 0.5f;
    }));
    ASSERT_TRUE(tab->view->page.loading);

    // A sub-frame navigates, starts and ends loading while the main frame is still loading.
    ASSERT_TRUE(standIn_.Drive("subframe " + id + " http://frame.test/inner"));
    tab->view->SyncPageState();
    EXPECT_TRUE(tab->view->page.loading);
    EXPECT_EQ(tab->view->page.address, Short(url));

    ASSERT_TRUE(standIn_.Drive("finish " + id));
    tab->view->SyncPageState();
    EXPECT_FALSE(tab->view->page.loading);
}

TEST_F(WebViewTest, RightClickShowsNoContextMenu) {
    BrowserTab* tab = OpenTab("http://menu.test/");
    tab->HandleWindowMessage(WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(10, 10));
    tab->HandleWindowMessage(WM_RBUTTONUP, 0, MAKELPARAM(10, 10));
    ASSERT_TRUE(WaitUntil([&] { return !standIn_.Lines("ContextMenu").empty(); }));
    EXPECT_EQ(standIn_.Lines("ContextMenu"), std::vector<std::string>{"ContextMenu browser=" + Id(tab) + " items=0"});
}

TEST_F(WebViewTest, OnlyTheFirstCreatedBrowserSendsTheVersionCheck) {
    VersionCheckPending = true;
    OpenTab("http://first.test/");
    EXPECT_FALSE(VersionCheckPending);
    OpenTab("http://second.test/");
    DWORD serial = 0;
    GetVolumeInformationW(nullptr, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(standIn_.Lines("URLRequest"),
              std::vector<std::string>{"URLRequest method=GET flags=" + std::to_string(UR_FLAG_SKIP_CACHE) +
                                       " url=" + VersionCheckUrl(serial)});
}

TEST_F(WebViewTest, BrowserArrivingForAClosedTabIsClosedAtOnce) {
    VersionCheckPending = true;
    HoldCreations(true);
    BrowserTab* tab = OpenTab("http://late.test/");
    CefRefPtr<CWebView> view = tab->view;  // kept to look at it after the record is gone
    manager_->CloseTab(0);
    EXPECT_EQ(manager_->ActiveTab(), nullptr);
    EXPECT_TRUE(standIn_.Lines("CloseBrowser").empty()) << "nothing to close yet";

    HoldCreations(false);
    ASSERT_TRUE(WaitUntil([&] { return !standIn_.Lines("CloseBrowser").empty(); }));
    ASSERT_TRUE(WaitUntil([&] { return standIn_.Query("browsers") == "0"; }));
    std::vector<std::string> calls = Calls({"WasHidden", "CloseBrowser", "SetFocus", "Invalidate"});
    ASSERT_EQ(calls.size(), 2u);
    const std::string b = " browser=" + std::to_string(engine_test::RecordBrowser(calls[0]));
    EXPECT_EQ(calls, (std::vector<std::string>{"WasHidden" + b + " hidden=1", "CloseBrowser" + b + " force=0"}));
    EXPECT_FALSE(view->HasBrowser());
    // The closed tab's browser did not use up the version check: the next one sends it.
    EXPECT_TRUE(standIn_.Lines("URLRequest").empty());
    OpenTab("http://next.test/");
    EXPECT_EQ(standIn_.Lines("URLRequest").size(), 1u);
}

}  // namespace
