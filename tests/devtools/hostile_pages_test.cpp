// Hostile pages (testbed/pages/hostile-*.html) through the module's tabs and the DevTools engine
// on the test bed's chromium: pop-ups without input, huge texts, a navigating iframe, a
// download, permission requests, an alert loop, and the browser dying under the engine.
#include "page_engine_fixture.h"

#include <cstdlib>

#include "devtools_fixture.h"
#include "engine/page_text.h"
#include "test_support.h"
#include "ui/address_bar.h"

namespace devtoolstest {
namespace {

std::string ShortAddress(const std::string& url) {
    std::string address = url;
    NormalizeDisplayUrl(address);
    return address;
}

using HostilePages = PageEngineTest;

// A timer calls window.open ten times a second (web pages, scripts and files). Without input
// no tab opens; each click on the page lets one web page through; the tabs stop at the limit.
TEST_F(HostilePages, APopUpTimerOpensNothingWithoutInputAndNeverPassesTheLimit) {
    BrowserTab* storm = OpenTab(TestPageUrl("hostile-popups.html"));
    ASSERT_TRUE(WaitUntil([&] { return std::atoi(Evaluate("hostile-popups.html", "window.attempts").c_str()) >= 20; }));
    EXPECT_TRUE(FramesWhile([&] { return TabCount() == 1; }, 2000)) << TabCount() << " tabs";

    // A click on the page: one pop-up of the timer's may follow it, and only a web page.
    Click(300, 300);
    ASSERT_TRUE(FramesUntil([&] { return TabCount() == 2; }));
    EXPECT_TRUE(FramesUntil([&] { return ActiveTab()->view->page.address.find("second.html?from=timer") != std::string::npos; }))
        << ActiveTab()->view->page.address;
    EXPECT_TRUE(FramesWhile([&] { return TabCount() == 2; }, 2000)) << TabCount() << " tabs";

    // The player fills the bar up to one place below the limit; clicks then open one more tab at most.
    while (TabCount() < MaxTabs - 1) manager_->OpenTab("about:blank");
    for (int click = 0; click < 3; ++click) {
        manager_->SelectTab(0);
        ASSERT_EQ(ActiveTab(), storm);
        Click(300, 300);
        EXPECT_TRUE(FramesWhile([&] { return TabCount() <= MaxTabs; }, 1000));
    }
    // The pop-up a click let through may still be on its way on a loaded machine.
    EXPECT_TRUE(FramesUntil([&] { return TabCount() == MaxTabs; })) << TabCount() << " tabs";
    EXPECT_TRUE(FramesWhile([&] { return TabCount() <= MaxTabs; }, 1000)) << TabCount() << " tabs";
    // The two pop-ups' pages have loaded (each is listed at its address) before the engine ends.
    EXPECT_TRUE(WaitUntil([&] { return PageTargets("second.html?from=timer") == 2; })) << PageTargets("second.html?from=timer");
}

// A pop-up the player asked for by clicking a button opens as a new active tab.
TEST_F(HostilePages, APopUpOpenedByAClickBecomesATab) {
    BrowserTab* opener = OpenTab(TestPageUrl("hostile-click-popup.html"));
    Click(100, 40);
    ASSERT_TRUE(FramesUntil([&] { return TabCount() == 2 && ActiveTab() != opener; }));
    EXPECT_TRUE(FramesUntil([&] { return ActiveTab()->view->page.address == ShortAddress(TestPageUrl("second.html?from=click")); }))
        << ActiveTab()->view->page.address;
    // The tab shows the address it was opened for at once: the page itself has loaded when its
    // title comes, and only one page of it is listed.
    EXPECT_TRUE(FramesUntil([&] { return ActiveTab()->view->page.title == "Second test page"; })) << ActiveTab()->view->page.title;
    EXPECT_TRUE(WaitUntil([&] { return PageTargets("second.html?from=click") == 1; })) << PageTargets("second.html?from=click");
}

// A page whose renderer crashes: its tab's browser is reported closed, and the page is closed
// in the browser too rather than left there, forgotten, for as long as the browser runs. The
// tab says its page is gone, and Reload brings the page back at the same address.
TEST_F(HostilePages, ACrashedPageLeavesNothingBehindAndReloadBringsItBack) {
    BrowserTab* crashing = OpenTab(TestPageUrl("index.html?crash"));
    ASSERT_TRUE(crashing->view->HasBrowser());
    CrashPage("index.html?crash");
    EXPECT_TRUE(FramesUntil([&] { return !crashing->view->HasBrowser() && crashing->view->page.gone; }));
    EXPECT_TRUE(WaitUntil([&] { return PageTargets("index.html?crash") == 0; })) << PageTargets("index.html?crash");

    crashing->view->Revive();
    EXPECT_TRUE(FramesUntil([&] {
        return crashing->view->HasBrowser() && !crashing->view->page.loading &&
               crashing->view->page.address == ShortAddress(TestPageUrl("index.html?crash"));
    })) << crashing->view->page.address;
    EXPECT_TRUE(WaitUntil([&] { return PageTargets("index.html?crash") == 1; })) << PageTargets("index.html?crash");
    EXPECT_TRUE(FramesUntil([&] { return (Texel(30, 30) & 0xFFFFFF) == 0x00A050; })) << std::hex << Texel(30, 30);
}

// A title, a tooltip and a link address of 10 MB each reach the tab cut to their caps.
TEST_F(HostilePages, TenMegabyteTextsAreCutToTheirCaps) {
    BrowserTab* tab = OpenTab(TestPageUrl("hostile-texts.html"));
    ASSERT_TRUE(WaitUntil([&] { return Evaluate("hostile-texts.html", "window.titled === true") == "true"; }));
    EXPECT_TRUE(FramesUntil([&] { return tab->view->page.title.rfind("T\xE2\x82\xAC", 0) == 0; })) << tab->view->page.title.size();
    EXPECT_LE(tab->view->page.title.size(), MaxTitleBytes);
    EXPECT_EQ(tab->view->page.title.size() % 4, 0u) << "cut inside a character";
    MouseMove(100, 50);
    EXPECT_TRUE(FramesUntil([&] { return !tab->view->page.tooltip.empty(); }));
    EXPECT_LE(tab->view->page.tooltip.size(), MaxTooltipBytes);
    EXPECT_EQ(tab->view->page.tooltip.rfind("T\xE2\x82\xAC", 0), 0u);
    MouseMove(40, 108);
    EXPECT_TRUE(FramesUntil([&] { return !tab->view->page.status.empty(); }));
    EXPECT_EQ(tab->view->page.status.size(), 73u) << tab->view->page.status;
    // The page and the engine go on as usual.
    MouseMove(400, 400);
    EXPECT_TRUE(FramesUntil([&] { return tab->view->page.tooltip.empty(); }));
}

// The page's scripts redefine document.title and the string methods that cut it. The tab's
// title is the document's own all the same, also when the engine asks for it after the page
// came back from the back-forward cache (the page script does not report it again then).
TEST_F(HostilePages, APageThatLiesAboutItsTitleCannotChangeWhatTheEngineAsks) {
    std::string url = TestPageUrl("hostile-title.html");
    BrowserTab* tab = OpenTab(url);
    ASSERT_EQ(Evaluate("hostile-title.html", "window.lying && (window.kept = true)"), "true");
    Click(40, 28);
    ASSERT_TRUE(FramesUntil([&] { return tab->view->page.title == "Second test page"; })) << tab->view->page.title;
    CefRefPtr<CefBrowser> browser = tab->view->Browser();
    ASSERT_TRUE(WaitUntil([&] { return browser->CanGoBack(); }));
    browser->GoBack();
    EXPECT_TRUE(FramesUntil([&] { return tab->view->page.address == ShortAddress(url); })) << tab->view->page.address;
    EXPECT_TRUE(FramesUntil([&] { return tab->view->page.title == "The real title"; }))
        << tab->view->page.title.size() << " bytes: " << tab->view->page.title.substr(0, 40);
    EXPECT_EQ(Evaluate("hostile-title.html", "window.kept === true"), "true") << "loaded again, not restored";
}

// The iframe navigates twice and retitles itself: the tab keeps the page's address and title,
// and the history has only the page.
TEST_F(HostilePages, AnIframeThatNavigatesChangesNeitherAddressNorTitle) {
    std::string url = TestPageUrl("hostile-iframe.html");
    BrowserTab* tab = OpenTab(url);
    ASSERT_TRUE(WaitUntil([&] { return Evaluate("hostile-iframe.html", "window.frameDone === true") == "true"; }));
    for (int frame = 0; frame < 20; ++frame) {
        Frame();
        Sleep(20);
    }
    EXPECT_EQ(ShortAddress(url), tab->view->page.address);
    EXPECT_EQ("Frame host", tab->view->page.title);
    EXPECT_FALSE(tab->view->Browser()->CanGoBack());
}

// A download link is clicked: the browser itself reports the download canceled (one it let
// through would end "completed"), and no tab opens for it.
TEST_F(HostilePages, ADownloadIsRefused) {
    OpenTab(TestPageUrl("hostile-download.html"));
    Click(40, 28);
    EXPECT_TRUE(WaitUntil([&] { return EngineLogText().find("the browser ended a download") != std::string::npos; }))
        << EngineLogText();
    EXPECT_NE(EngineLogText().find("the browser ended a download: canceled"), std::string::npos) << EngineLogText();
    EXPECT_EQ(EngineLogText().find("completed"), std::string::npos) << EngineLogText();
    EXPECT_EQ(1u, TabCount());
}

// The camera, the microphone, the location and notifications are refused at once, without a
// prompt that would wait for ever.
TEST_F(HostilePages, PermissionRequestsAreRefused) {
    OpenTab(TestPageUrl("hostile-permissions.html"));
    std::string outcomes;
    EXPECT_TRUE(WaitUntil([&] {
        outcomes = Evaluate("hostile-permissions.html", "JSON.stringify(window.outcomes)");
        return outcomes.find("camera") != std::string::npos && outcomes.find("microphone") != std::string::npos &&
               outcomes.find("location") != std::string::npos && outcomes.find("notifications") != std::string::npos;
    })) << outcomes;
    EXPECT_EQ(outcomes.find("granted"), std::string::npos) << outcomes;
    std::string states = Evaluate("hostile-permissions.html", "window.states");
    EXPECT_EQ(states, "\"camera=denied microphone=denied geolocation=denied notifications=denied\"") << outcomes;
}

// About the colour: the frames of a page that moves are JPEG.
bool ColourNear(uint32_t texel, uint32_t rgb) { return TexelNear(texel, rgb, 16); }

// Alerts and questions without end: the first few wait for the player, who then stops the
// page's dialogs; the rest are answered at once, the page still takes typing, and its frames
// keep coming.
TEST_F(HostilePages, AnAlertLoopStoppedByThePlayerLeavesThePageUsable) {
    // The page's load waits behind its first alert.
    manager_->OpenTab(TestPageUrl("hostile-alerts.html"));
    BrowserTab* tab = ActiveTab();
    PageDialog& dialog = tab->view->page.dialog;
    for (uint32_t n = 1; n <= DialogsBeforeBlockOffer + 1; ++n) {
        ASSERT_TRUE(FramesUntil([&] { return dialog.kind == PageDialog::Alert && dialog.serial == n; })) << "dialog " << n;
        EXPECT_EQ(dialog.message, "alert " + std::to_string(n - 1));
        EXPECT_EQ(dialog.offerBlock, n > DialogsBeforeBlockOffer);
        dialog.blockChosen = dialog.offerBlock;
        tab->view->AnswerDialog(true);
    }
    ASSERT_TRUE(WaitUntil([&] { return std::atoi(Evaluate("hostile-alerts.html", "window.alerts").c_str()) > 60; }));
    Frame();
    EXPECT_EQ(dialog.kind, PageDialog::None);
    tab->view->Focus(true);
    Click(100, 32);
    Type("still here");
    EXPECT_TRUE(WaitUntil([&] {
        return Evaluate("hostile-alerts.html", "document.getElementById('field').value") == "\"still here\"";
    })) << Evaluate("hostile-alerts.html", "document.getElementById('field').value");
    // Frames keep coming: the block the loop flips shows both its colours.
    for (uint32_t colour : {0xC82828u, 0x2850C8u})
        EXPECT_TRUE(FramesUntil([&] { return ColourNear(Texel(70, 230), colour); })) << std::hex << Texel(70, 230);
}

}  // namespace
}  // namespace devtoolstest

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>
#include <vector>

#include "protocol_connection.h"

namespace devtoolstest {
namespace {

// The engine launches a chromium of its own here, which the test then kills.
class HostileBrowser : public PageEngineTest {
protected:
    std::string DevToolsSettings() override {
        return "{\"browser\": \"Z:\\\\usr\\\\lib\\\\chromium\\\\chromium\", \"extra-arguments\": "
               "\"--no-sandbox --disable-background-networking --disable-component-update\"}";
    }
    // The launched browser's WebSocket address, from the port file in its profile.
    std::string LaunchedBrowserUrl() {
        std::string port, path;
        if (!testsupport::ReadDevToolsActivePort(CefDir() + L"Userdata\\", &port, &path)) return "";
        return "ws://127.0.0.1:" + port + path;
    }
};

// The engine's browser stops answering: every process of its profile is frozen with SIGSTOP.
// The liveness probe runs every ProbeIntervalMs and gives up after ProbeTimeoutMs (the
// players' 5 s and 30 s, shortened for the test).
class FrozenBrowser : public HostileBrowser {
protected:
    static constexpr unsigned ProbeIntervalMs = 1000, ProbeTimeoutMs = 4000;
    // Input and frames go on without waiting for the browser: a queue takes them or refuses
    // them at once. A loose bound, far below the probe's and the socket's waits, and above
    // what a loaded machine's scheduler alone costs a thread.
    static constexpr double NeverBlocksMs = 250;

    void SetUp() override {
        std::string bounds = std::to_string(ProbeIntervalMs) + "," + std::to_string(ProbeTimeoutMs);
        SetEnvironmentVariableA("ORV_LIVENESS_PROBE_MS", bounds.c_str());
        PageEngineTest::SetUp();
    }
    void TearDown() override {
        if (HasFailure()) std::printf("engine log:\n%s\n", EngineLogText().c_str());
        std::string profile = ProfilePattern();
        PageEngineTest::TearDown();
        SetEnvironmentVariableA("ORV_LIVENESS_PROBE_MS", nullptr);
        // Nothing of the frozen browser outlives the test, nor of the one started after it.
        if (!frozen_.empty()) {
            SignalUnixProcesses(frozen_, "CONT");
            SignalUnixProcesses(frozen_, "KILL");
        }
        EXPECT_TRUE(WaitUntil([&] { return UnixProcessTree(profile).empty(); }, 15000))
            << UnixProcessTree(profile).size() << " processes of the engine's browsers are left";
    }
    std::string ProfilePattern() const { return "--user-data-dir=" + testsupport::UnixPath(CefDir() + L"Userdata"); }
    void Freeze() {
        frozen_ = UnixProcessTree(ProfilePattern());
        ASSERT_FALSE(frozen_.empty()) << "no process of the engine's browser";
        ASSERT_TRUE(SignalUnixProcesses(frozen_, "STOP"));
        EXPECT_TRUE(WaitUntil([&] {
            for (int pid : frozen_)
                if (UnixProcessState(pid) != 'T' && UnixProcessState(pid) != 0) return false;
            return true;
        })) << frozen_.size() << " processes, not all stopped";
    }
    // How long one call took, in milliseconds.
    template <typename Call>
    static double Millis(Call call) {
        LARGE_INTEGER frequency, start, end;
        QueryPerformanceFrequency(&frequency);
        QueryPerformanceCounter(&start);
        call();
        QueryPerformanceCounter(&end);
        return double(end.QuadPart - start.QuadPart) * 1000.0 / double(frequency.QuadPart);
    }

    std::vector<int> frozen_;
};

TEST_F(FrozenBrowser, InputNeverWaitsItsPagesCloseAndANewTabStartsAgain) {
    BrowserTab* first = OpenTab(TestPageUrl("index.html"));
    BrowserTab* second = OpenTab(TestPageUrl("static.html"));
    ASSERT_NO_FATAL_FAILURE(Freeze());
    DWORD frozenAt = GetTickCount();

    // Input meanwhile, more than the command queue holds: every window message returns at
    // once, and so does every frame of the game.
    double slowestInput = 0, slowestFrame = 0;
    int sent = 0;
    auto timed = [&](UINT message, WPARAM wParam, LPARAM lParam) {
        slowestInput = std::max(slowestInput, Millis([&] { Message(message, wParam, lParam); }));
        ++sent;
    };
    for (int round = 0; round < 30 && second->view->HasBrowser(); ++round) {
        for (int move = 0; move < 80; ++move) timed(WM_MOUSEMOVE, 0, MAKELPARAM(area_.x + 100 + move, area_.y + 200));
        timed(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(area_.x + 300, area_.y + 300));
        timed(WM_LBUTTONUP, 0, MAKELPARAM(area_.x + 300, area_.y + 300));
        for (char c : std::string("frozen")) {
            timed(WM_KEYDOWN, static_cast<WPARAM>(toupper(c)), 1);
            timed(WM_CHAR, static_cast<WPARAM>(c), 1);
            timed(WM_KEYUP, static_cast<WPARAM>(toupper(c)), 0xC0000001);
        }
        slowestFrame = std::max(slowestFrame, Millis([&] { Frame(); }));
    }
    EXPECT_GT(sent, 2 * 1024) << "the browser was given up before the queue could fill";
    EXPECT_LT(slowestInput, NeverBlocksMs);
    EXPECT_LT(slowestFrame, NeverBlocksMs);

    // Both tabs' browsers are reported closed within the probe's bound (and a margin for a
    // loaded machine), and the engine says why.
    EXPECT_TRUE(FramesUntil([&] {
        slowestInput = std::max(slowestInput, Millis([&] { MouseMove(10, 10); }));
        return !first->view->HasBrowser() && !second->view->HasBrowser();
    }, ProbeIntervalMs + ProbeTimeoutMs + 10000));
    DWORD reportedAfter = GetTickCount() - frozenAt;
    EXPECT_NE(EngineLogText().find("stopped answering"), std::string::npos) << EngineLogText();
    EXPECT_LT(slowestInput, NeverBlocksMs);
    std::printf("%d window messages sent, the slowest took %.1f ms, the slowest frame %.1f ms; the pages were "
                "reported closed %lu ms after the freeze\n", sent, slowestInput, slowestFrame, reportedAfter);

    // The next tab starts a new browser, which shows its page, while the old one is still frozen.
    // A browser started beside the frozen one, which still holds the profile, takes longer
    // than the usual page load to show its first page.
    DWORD opening = GetTickCount();
    manager_->OpenTab(TestPageUrl("second.html"));
    BrowserTab* next = ActiveTab();
    EXPECT_TRUE(FramesUntil([&] { return next->view->HasBrowser() && next->view->page.title == "Second test page"; },
                            60000))
        << next->view->page.title;
    EXPECT_TRUE(FramesUntil([&] { return Texel(area_.width / 2, area_.height - 1) != 0; })) << "no page painted";
    std::printf("the new tab's page showed after %lu ms\n", GetTickCount() - opening);
    EXPECT_NE(EngineLogText().find("started the browser again"), std::string::npos) << EngineLogText();
}

// Sites see an ordinary browser, not one under remote control.
TEST_F(HostileBrowser, PagesDoNotSeeABrowserUnderRemoteControl) {
    OpenTab(TestPageUrl("index.html"));
    std::string url = LaunchedBrowserUrl();
    ASSERT_FALSE(url.empty());
    devtools::ProtocolConnection inspector;
    std::string error;
    ASSERT_TRUE(inspector.Open(url, devtools::Dispatcher(), 10000, &error)) << error;
    EXPECT_EQ(EvaluateInNewPage(inspector, "navigator.webdriver"), "false");
    inspector.Close();
}

TEST_F(HostileBrowser, ABrowserKilledMidSessionIsReportedAndTheNextTabStartsANewOne) {
    BrowserTab* first = OpenTab(TestPageUrl("index.html"));
    ASSERT_TRUE(first->view->HasBrowser());
    std::string url = LaunchedBrowserUrl();
    ASSERT_FALSE(url.empty());
    devtools::ProtocolConnection killer;
    std::string error;
    ASSERT_TRUE(killer.Open(url, devtools::Dispatcher(), 10000, &error)) << error;
    killer.Send("Browser.crash", nullptr);

    // The tab's browser is reported closed; the engine says why.
    EXPECT_TRUE(FramesUntil([&] { return !first->view->HasBrowser(); }));
    EXPECT_NE(EngineLogText().find("the browser closed the connection"), std::string::npos) << EngineLogText();
    killer.Close();

    // The next tab starts a new browser and shows its page.
    BrowserTab* second = OpenTab(TestPageUrl("second.html"));
    EXPECT_TRUE(second->view->HasBrowser());
    EXPECT_TRUE(FramesUntil([&] { return second->view->page.title == "Second test page"; })) << second->view->page.title;
    EXPECT_NE(EngineLogText().find("started the browser again"), std::string::npos) << EngineLogText();
    EXPECT_FALSE(first->view->HasBrowser());
}

// The engine's browser is the test bed's pipe_browser, which answers Target.createTarget only
// after a delay (late-pages) and writes down every command it gets.
class LateBrowser : public PageEngineTest {
protected:
    std::wstring JournalPath() const { return CefDir() + L"journal.txt"; }
    std::string Journal() const {
        std::string journal;
        testsupport::ReadFileBytes(JournalPath(), journal);
        return journal;
    }
    std::string DevToolsSettings() override {
        std::string program = testsupport::Narrow(testsupport::BinDir() + L"testbed\\pipe_browser\\pipe_browser.exe");
        std::string arguments = "--pipe-browser=late-pages --pipe-browser-journal=" + testsupport::Narrow(JournalPath());
        json_t* settings = json_pack("{s:s, s:s}", "browser", program.c_str(), "extra-arguments", arguments.c_str());
        char* text = json_dumps(settings, 0);
        std::string result = text ? text : "";
        free(text);
        json_decref(settings);
        return result;
    }
};

// The game quits while a tab's page is being made: the browser makes it after the engine's UI
// thread has ended, and the engine still closes it, so that no page of it outlives it.
TEST_F(LateBrowser, APageTheBrowserMakesAfterShutdownIsClosed) {
    manager_->OpenTab("http://127.0.0.1:9/late.html");
    ASSERT_TRUE(WaitUntil([&] { return Journal().find("\"Target.createTarget\"") != std::string::npos; })) << Journal();
    ShutDownEngine();
    ASSERT_TRUE(WaitUntil([] { return GetModuleHandleW(L"libcef.dll") == nullptr; }));
    std::istringstream journal(Journal());
    bool closed = false;
    for (std::string line; std::getline(journal, line);)
        closed = closed || (line.find("\"Target.closeTarget\"") != std::string::npos &&
                            line.find("\"late-page-1\"") != std::string::npos);
    EXPECT_TRUE(closed) << Journal();
}

}  // namespace
}  // namespace devtoolstest
