// Real pages through the module's tabs and the DevTools engine (page_engine_fixture.h).
#include "page_engine_fixture.h"

#include <cstdlib>

#include "devtools_fixture.h"
#include "engine/engine_bootstrap.h"
#include "engine/engine_library.h"
#include "engine/version_check.h"
#include "core/overlay.h"
#include "test_support.h"
#include "ui/address_bar.h"

using testsupport::ArtifactsDir;
using testsupport::BinDir;

// The tests: index.html has the title "Orvelane test page", a block of rgb(0,160,80) at
// (20,20)-(120,80), a link to second.html at (20,100), a link with target=_blank at (20,140), a
// text field at (20,180) 200 x 24, a span with a title attribute at (20,230) 160 x 24, and a
// body 3000 px tall.
namespace devtoolstest {
namespace {

const uint32_t Green = 0xFF00A050;
const uint32_t White = 0xFFFFFFFF;

std::string ShortAddress(const std::string& url) {
    std::string address = url;
    NormalizeDisplayUrl(address);
    return address;
}

using DevToolsPages = PageEngineTest;

TEST_F(DevToolsPages, TitleAddressAndPixelsOfARealPageReachTheTab) {
    std::string url = TestPageUrl("index.html");
    BrowserTab* tab = OpenTab(url);
    EXPECT_TRUE(FramesUntil([&] { return tab->view->page.title == "Orvelane test page"; })) << tab->view->page.title;
    EXPECT_EQ(ShortAddress(url), tab->view->page.address);
    EXPECT_TRUE(FramesUntil([&] { return Texel(70, 50) == Green; })) << std::hex << Texel(70, 50);
    EXPECT_EQ(Green, Texel(21, 21));
    EXPECT_EQ(Green, Texel(119, 79));
    EXPECT_EQ(White, Texel(19, 21));
    EXPECT_EQ(White, Texel(121, 50));
    EXPECT_EQ(White, Texel(70, 81));
    SaveScreenshot(L"devtools_index.png");
}

TEST_F(DevToolsPages, TypingIntoTheFieldChangesTheDom) {
    BrowserTab* tab = OpenTab(TestPageUrl("index.html"));
    tab->view->Focus(true);
    Click(100, 192);
    ASSERT_TRUE(WaitUntil([&] { return Evaluate("index.html", "document.activeElement.id") == "\"field\""; }));
    Type("orvelane");
    EXPECT_TRUE(WaitUntil([&] { return Evaluate("index.html", "document.getElementById('field').value") == "\"orvelane\""; }))
        << Evaluate("index.html", "document.getElementById('field').value");
    // The typed text shows in the texture: dark glyph pixels inside the field.
    EXPECT_TRUE(FramesUntil([&] {
        for (int x = 24; x < 90; ++x)
            if ((Texel(x, 192) & 0xFF) < 0x80) return true;
        return false;
    }));
    SaveScreenshot(L"devtools_typed.png");
}

TEST_F(DevToolsPages, TheWheelScrollsThePage) {
    OpenTab(TestPageUrl("index.html"));
    ASSERT_TRUE(FramesUntil([&] { return Texel(70, 50) == Green; }));
    MouseMove(300, 300);
    for (int notch = 0; notch < 3; ++notch) Message(WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA)), MAKELPARAM(300, 300));
    EXPECT_TRUE(WaitUntil([&] { return std::atoi(Evaluate("index.html", "window.scrollY").c_str()) > 0; }));
    // The block scrolled out of its place in the texture.
    EXPECT_TRUE(FramesUntil([&] { return Texel(70, 21) != Green; }));
}

TEST_F(DevToolsPages, ALinkLoadsInTheSameTabAndBackAndForwardWork) {
    std::string first = TestPageUrl("index.html"), second = TestPageUrl("second.html");
    BrowserTab* tab = OpenTab(first);
    Click(40, 108);
    ASSERT_TRUE(FramesUntil([&] { return tab->view->page.address == ShortAddress(second) && !tab->view->page.loading; }))
        << tab->view->page.address;
    EXPECT_EQ(1u, TabCount());
    CefRefPtr<CefBrowser> browser = tab->view->Browser();
    // The first page of a tab has nothing behind it (not even the blank page a target starts on).
    EXPECT_TRUE(WaitUntil([&] { return browser->CanGoBack(); }));
    browser->GoBack();
    EXPECT_TRUE(FramesUntil([&] { return tab->view->page.address == ShortAddress(first); })) << tab->view->page.address;
    // Also a page the browser restores from its back-forward cache has its title again.
    EXPECT_TRUE(FramesUntil([&] { return tab->view->page.title == "Orvelane test page"; })) << tab->view->page.title;
    ASSERT_TRUE(WaitUntil([&] { return !browser->CanGoBack() && browser->CanGoForward(); }));
    browser->GoBack();  // nothing to go back to
    browser->GoForward();
    EXPECT_TRUE(FramesUntil([&] { return tab->view->page.address == ShortAddress(second); })) << tab->view->page.address;
    EXPECT_TRUE(FramesUntil([&] { return tab->view->page.title == "Second test page"; })) << tab->view->page.title;
}

TEST_F(DevToolsPages, ALinkWithATargetBecomesANewActiveTabAndNoOtherPage) {
    BrowserTab* first = OpenTab(TestPageUrl("index.html"));
    Click(60, 148);
    ASSERT_TRUE(FramesUntil([&] { return TabCount() == 2 && ActiveTab() != first; }));
    BrowserTab* opened = ActiveTab();
    EXPECT_TRUE(FramesUntil([&] { return opened->view->page.address == ShortAddress(TestPageUrl("second.html?from=target")); }))
        << opened->view->page.address;
    EXPECT_EQ(ShortAddress(TestPageUrl("index.html")), first->view->page.address);
    // The new tab's own page is the only one with that address. The tab may show the address
    // before the browser's target list does (a new target is listed as about:blank until its
    // first navigation commits): wait for it to be listed, then count.
    WaitUntil([&] { return PageTargets("second.html?from=target") > 0; }, 10000);
    EXPECT_EQ(1, PageTargets("second.html?from=target"));
}

TEST_F(DevToolsPages, WindowOpenAndAFormWithATargetBecomeNewTabsToo) {
    BrowserTab* first = OpenTab(TestPageUrl("index.html"));
    // window.open with features, in answer to the player's click: a pop-up, which the module
    // opens as a tab.
    Click(400, 400);
    // The browser opens the window (the page gets it, as in a browser); the engine closes it again.
    EXPECT_EQ("\"object\"", Evaluate("index.html", "typeof window.open('second.html?from=open', 'w', 'width=300,height=200')"));
    ASSERT_TRUE(FramesUntil([&] { return TabCount() == 2 && ActiveTab() != first; }));
    EXPECT_TRUE(FramesUntil([&] { return ActiveTab()->view->page.address == ShortAddress(TestPageUrl("second.html?from=open")); }))
        << ActiveTab()->view->page.address;
    // A form the page script does not see: the browser's own window is closed again, and the
    // address it was opened for becomes the tab.
    manager_->SelectTab(0);
    Click(400, 400);
    Evaluate("index.html", "const f = document.createElement('form'); f.action = 'second.html'; f.target = '_blank';"
                           "f.innerHTML = '<input name=from value=form>'; document.body.appendChild(f); f.submit(); 1");
    ASSERT_TRUE(FramesUntil([&] { return TabCount() == 3; }));
    EXPECT_TRUE(FramesUntil([&] { return ActiveTab()->view->page.address == ShortAddress(TestPageUrl("second.html?from=form")); }))
        << ActiveTab()->view->page.address;
    EXPECT_TRUE(WaitUntil([&] { return PageTargets("second.html?from=form") == 1; })) << PageTargets("second.html?from=form");
}

TEST_F(DevToolsPages, HoveringShowsTheStatusTextTheTooltipAndTheCursor) {
    BrowserTab* tab = OpenTab(TestPageUrl("index.html"));
    MouseMove(60, 108);
    EXPECT_TRUE(FramesUntil([&] { return tab->view->page.status == TestPageUrl("second.html"); })) << tab->view->page.status;
    // The cursor comes in a report of its own, after the status text.
    HCURSOR cursor = nullptr;
    EXPECT_TRUE(FramesUntil([&] { return (cursor = cursor ? cursor : tab->view->TakePendingCursor()) != nullptr; }));
    EXPECT_EQ(LoadCursorW(nullptr, IDC_HAND), cursor);
    MouseMove(60, 240);
    EXPECT_TRUE(FramesUntil([&] { return tab->view->page.tooltip == "A tooltip from the title attribute"; }))
        << tab->view->page.tooltip;
    EXPECT_EQ("", tab->view->page.status);
    MouseMove(400, 400);
    EXPECT_TRUE(FramesUntil([&] { return tab->view->page.tooltip.empty(); }));
}

TEST_F(DevToolsPages, ResizingTheWindowRelaysThePage) {
    OpenTab(TestPageUrl("index.html"));
    // The view's first size may reach the page a few frames after its load.
    ASSERT_TRUE(FramesUntil([&] { return Evaluate("index.html", "window.innerWidth") == "640"; }))
        << Evaluate("index.html", "window.innerWidth");
    area_.width = 400;
    area_.height = 300;
    EXPECT_TRUE(FramesUntil([&] { return Evaluate("index.html", "window.innerWidth") == "400"; }))
        << Evaluate("index.html", "window.innerWidth");
    EXPECT_EQ("300", Evaluate("index.html", "window.innerHeight"));
    EXPECT_TRUE(FramesUntil([&] { return Texel(70, 50) == Green; }));
}

TEST_F(DevToolsPages, AHiddenTabStopsReceivingFramesAndGetsThemAgainWhenShown) {
    BrowserTab* animated = OpenTab(TestPageUrl("animation.html"));
    // A second animated page becomes active: the first is hidden.
    BrowserTab* shown = OpenTab(TestPageUrl("animation.html?shown"));
    ASSERT_NE(animated, shown);
    // Frames on their way when the first was hidden are taken out of the way.
    for (int upload = 0; upload < 3; ++upload) {
        ASSERT_TRUE(FramesUntil([&] { return shown->view->PaintPending(); }));
        Frame();
    }
    animated->view->UploadPagePixels(manager_->pageTexture);
    // The shown page's frames are the clock: twenty of them and not one for the hidden page.
    for (int upload = 0; upload < 20; ++upload) {
        ASSERT_TRUE(FramesUntil([&] { return shown->view->PaintPending(); }));
        Frame();
    }
    EXPECT_FALSE(animated->view->PaintPending());
    manager_->SelectTab(0);
    EXPECT_TRUE(FramesUntil([&] { return animated->view->PaintPending(); }));
}

TEST_F(DevToolsPages, AStaticPageThatChangedWhileHiddenIsCurrentWhenShown) {
    OpenTab(TestPageUrl("static.html?first"));
    OpenTab(TestPageUrl("static.html?second"));
    ASSERT_EQ(White, Texel(400, 400));
    // The hidden page changes once and then stands still: no frame will tell of it by itself.
    EXPECT_EQ("1", Evaluate("static.html?first", "document.body.style.background = 'rgb(200, 0, 0)'; 1"));
    manager_->SelectTab(0);
    EXPECT_TRUE(FramesUntil([&] { return Texel(400, 400) == 0xFFC80000; })) << std::hex << Texel(400, 400);
}

TEST_F(DevToolsPages, ClosingATabEndsItsTarget) {
    OpenTab(TestPageUrl("index.html?stays"));
    OpenTab(TestPageUrl("index.html?closes"));
    ASSERT_TRUE(WaitUntil([&] { return PageTargets("index.html?closes") == 1; }));
    manager_->CloseTab(1);
    EXPECT_TRUE(WaitUntil([&] { return PageTargets("index.html?closes") == 0; }));
    EXPECT_EQ(1, PageTargets("index.html?stays"));
    EXPECT_EQ(1u, TabCount());
}

}  // namespace
}  // namespace devtoolstest

namespace devtoolstest {
namespace {

TEST_F(DevToolsPages, ASecondStartIsRefusedWhileTheEngineRuns) {
    CefSettings settings;
    FillEngineSettings(settings);
    EXPECT_FALSE(CefInitialize(CefMainArgs(GetModuleHandleW(nullptr)), settings, new DxCefApp, nullptr));
    // The first engine goes on working.
    BrowserTab* tab = OpenTab(TestPageUrl("index.html"));
    EXPECT_TRUE(FramesUntil([&] { return tab->view->page.title == "Orvelane test page"; }));
}

// No browser to be found: CefInitialize fails at once with the reason in the engine's log,
// and nothing of the engine stays behind.
TEST(DevToolsStart, AMissingBrowserFailsInitialisationWithAReason) {
    testsupport::ScratchDir plugin(L"devtools_missing_browser");
    std::wstring cef = plugin.Path() + L"cef\\";
    ASSERT_TRUE(CreateDirectoryW(cef.c_str(), nullptr));
    ASSERT_TRUE(CopyFileW((BinDir() + L"devtools\\runtime\\libcef.dll").c_str(), (cef + L"libcef.dll").c_str(), FALSE));
    ASSERT_TRUE(testsupport::WriteFileBytes(cef + L"devtools.json", "{\"browser\": \"C:\\\\no\\\\such\\\\browser.exe\"}"));
    SetPluginDir(plugin.Path());
    ASSERT_TRUE(LoadEngineLibraryFrom(cef));
    CefSettings settings;
    FillEngineSettings(settings);
    EXPECT_FALSE(CefInitialize(CefMainArgs(GetModuleHandleW(nullptr)), settings, new DxCefApp, nullptr));
    std::string log;
    EXPECT_TRUE(testsupport::ReadFileBytes(cef + L"debug.txt", log));
    EXPECT_NE(std::string::npos, log.find("start failed")) << log;
    EXPECT_NE(std::string::npos, log.find("browser.exe")) << log;
    CefShutdown();  // harmless after a failed start
    UnloadEngineLibrary();
    EXPECT_TRUE(WaitUntil([] { return GetModuleHandleW(L"libcef.dll") == nullptr; }));
}

}  // namespace
}  // namespace devtoolstest
