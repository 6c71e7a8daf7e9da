// The browser manager over the engine stand-in: which tab is active after each operation, what
// each operation asks of the browsers, the page area's size, and the tab list under concurrent
// OpenTab calls.
#include <atomic>
#include <map>
#include <thread>

#include "engine_fixture.h"

namespace {

using engine_test::EngineTest;
using engine_test::RecordBrowser;
using engine_test::WaitUntil;

std::vector<std::string> Split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    for (size_t start = 0; !text.empty();) {
        size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + separator.size();
    }
    return parts;
}

// One sequence of manager operations, with the state after it and what its last step asked of
// the browsers that existed before that step.
struct TabCase {
    const char* name;
    // "open X" (a tab named X), "select N", "close N", "hide" (HideAllTabs), "hold" (browsers
    // created from now on do not arrive), "refuse" (the next creation is refused).
    const char* steps;
    const char* tabs;  // names in list order
    const char* active;
    const char* previous;
    // "hide X": unfocus and hide; "show X": focus, show, full repaint; "close X": hide, then a
    // normal close.
    const char* calls;
};

const TabCase TabCases[] = {
    {"opening while A is active", "open A, open B", "A B", "B", "-", "hide A"},
    {"select B then close B", "open A, open B, select 0, select 1, close 1", "A", "A", "A", "close B, show A"},
    {"closing the only tab", "open A, close 0", "", "-", "-", "close A"},
    {"T3 active, closing T2", "open A, open B, open C, close 1", "A C", "C", "-", "close B"},
    {"T3 active, closing T3", "open A, open B, open C, close 2", "A B", "A", "-", "close C, show A"},
    {"clicking the active tab", "open A, open B, select 1", "A B", "B", "B", "hide A, hide B, show B"},
    {"closing previousTab", "open A, open B, select 0, close 1", "A", "A", "-", "close B"},
    {"closing previousTab that is also active", "open A, open B, open C, select 2, close 2", "A B", "A", "-",
     "close C, show A"},
    {"closing past the end", "open A, close 3", "A", "A", "-", ""},
    {"hiding while a browser is being created", "open A, hold, open B, hide", "A B", "B", "-", "hide A"},
    {"selecting a tab the engine refused", "open A, refuse, open B, select 0, select 1", "A B", "B", "A",
     "hide A"},
    {"closing a tab the engine refused", "open A, refuse, open B, close 1", "A", "A", "-", "show A"},
};

void PrintTo(const TabCase& c, std::ostream* out) { *out << c.name; }

class BrowserManagerTest : public EngineTest {
protected:
    std::string Name(BrowserTab* tab) {
        for (auto& entry : named_)
            if (entry.second == tab) return entry.first;
        return tab ? "?" : "-";
    }

    void Run(const std::string& step) {
        std::vector<std::string> words = Split(step, " ");
        if (words[0] == "open") {
            manager_->OpenTab("http://" + words[1] + ".test/");
            BrowserTab* tab = manager_->ActiveTab();
            named_[words[1]] = tab;
            if (creationsHeld_ || refuseNext_) {
                refuseNext_ = false;
            } else {
                ASSERT_TRUE(WaitForLoaded(tab)) << step;
                ids_[words[1]] = Id(tab);
            }
        } else if (words[0] == "select") {
            manager_->SelectTab(std::stoul(words[1]));
        } else if (words[0] == "close") {
            manager_->CloseTab(std::stoul(words[1]));
        } else if (words[0] == "hide") {
            manager_->HideAllTabs();
        } else if (words[0] == "hold") {
            HoldCreations(true);
        } else if (words[0] == "refuse") {
            ASSERT_TRUE(standIn_.Drive("refuse-create 1"));
            refuseNext_ = true;
        } else {
            FAIL() << "unknown step " << step;
        }
    }

    std::vector<std::string> ExpectedCalls(const std::string& calls) {
        std::vector<std::string> lines;
        for (const std::string& call : Split(calls, ", ")) {
            std::vector<std::string> words = Split(call, " ");
            const std::string b = " browser=" + ids_[words[1]];
            if (words[0] == "hide")
                lines.insert(lines.end(), {"SetFocus" + b + " focus=0", "SendFocusEvent" + b + " focus=0",
                                           "WasHidden" + b + " hidden=1"});
            else if (words[0] == "show")
                lines.insert(lines.end(), {"SetFocus" + b + " focus=1", "SendFocusEvent" + b + " focus=1",
                                           "WasHidden" + b + " hidden=0", "Invalidate" + b + " type=0"});
            else if (words[0] == "close")
                lines.insert(lines.end(), {"WasHidden" + b + " hidden=1", "CloseBrowser" + b + " force=0"});
        }
        return lines;
    }

    std::map<std::string, BrowserTab*> named_;
    std::map<std::string, std::string> ids_;  // names of tabs with a browser -> browser id
    bool refuseNext_ = false;
};

class TabOperationTest : public BrowserManagerTest, public ::testing::WithParamInterface<TabCase> {};

TEST_P(TabOperationTest, LeavesTheActiveAndPreviousTabAndAsksTheBrowsers) {
    const TabCase& c = GetParam();
    SCOPED_TRACE(c.name);
    std::vector<std::string> steps = Split(c.steps, ", ");
    for (size_t i = 0; i + 1 < steps.size(); ++i) ASSERT_NO_FATAL_FAILURE(Run(steps[i]));
    std::set<int> before;
    for (auto& entry : ids_) before.insert(std::stoi(entry.second));
    standIn_.ClearRecords();
    ASSERT_NO_FATAL_FAILURE(Run(steps.back()));

    std::string tabs;
    for (BrowserTab* tab : Tabs()) tabs += (tabs.empty() ? "" : " ") + Name(tab);
    EXPECT_EQ(tabs, c.tabs);
    EXPECT_EQ(Name(manager_->ActiveTab()), c.active);
    EXPECT_EQ(Name(manager_->PreviousTab()), c.previous);
    std::vector<std::string> calls;
    std::istringstream records(standIn_.Records());
    for (std::string line; std::getline(records, line);)
        if (before.count(RecordBrowser(line))) calls.push_back(line);
    EXPECT_EQ(calls, ExpectedCalls(c.calls));
}

INSTANTIATE_TEST_SUITE_P(Table, TabOperationTest, ::testing::ValuesIn(TabCases));

TEST_F(BrowserManagerTest, ContentAreaIsTruncatedAndResizesTheBrowserOnlyWhenItsSizeChanges) {
    BrowserTab* tab = OpenTab("http://area.test/");
    const std::string id = Id(tab);
    const CefRect& view = tab->view->viewRect;

    manager_->SetContentArea(10.9f, 20.2f, 799.7f, 599.9f);
    EXPECT_EQ(view, CefRect(10, 20, 799, 599));
    EXPECT_EQ(manager_->contentWidth, 799);
    EXPECT_EQ(manager_->contentHeight, 599);
    EXPECT_TRUE(WaitUntil([&] { return standIn_.Query("size " + id) == "799x599"; }));
    // The same truncated size moves the page area but does not resize the browser.
    manager_->SetContentArea(30.0f, 40.5f, 799.2f, 599.0f);
    EXPECT_EQ(view, CefRect(30, 40, 799, 599));
    EXPECT_EQ(standIn_.Lines("WasResized").size(), 1u);
    manager_->SetContentArea(30.0f, 40.0f, 640.0f, 599.0f);
    EXPECT_EQ(standIn_.Lines("WasResized").size(), 2u);

    // A new tab starts at the last content size; without a browser it is never resized.
    HoldCreations(true);
    BrowserTab* waiting = OpenTab("http://waiting.test/");
    EXPECT_EQ(waiting->view->viewRect, CefRect(0, 0, 640, 599));
    manager_->SetContentArea(0.0f, 0.0f, 500.0f, 400.0f);
    EXPECT_EQ(waiting->view->viewRect, CefRect(0, 0, 500, 400));
    EXPECT_EQ(view, CefRect(30, 40, 640, 599)) << "inactive tabs keep their size";
    EXPECT_EQ(standIn_.Lines("WasResized").size(), 2u);
}

// Pop-ups open tabs on the engine's thread and other plug-ins on theirs, while the render thread
// walks the list every frame.
TEST_F(BrowserManagerTest, TabListStaysConsistentWhileOtherThreadsOpenTabs) {
    manager_->contentWidth = 32;
    manager_->contentHeight = 16;
    const int threads = 4, tabsEach = 12;
    std::atomic<int> running{threads};
    std::vector<std::thread> openers;
    for (int t = 0; t < threads; ++t)
        openers.emplace_back([&, t] {
            for (int i = 0; i < tabsEach; ++i) manager_->OpenTab("http://t" + std::to_string(t) + "-" + std::to_string(i) + ".test/");
            --running;
        });

    size_t walks = 0, inconsistent = 0;
    while (running > 0 || walks == 0) {
        {
            TabListLock hold(manager_);
            const std::vector<BrowserTab*>& tabs = manager_->Tabs();
            // OpenTab appends and activates in one step under the lock.
            if (!tabs.empty() && manager_->ActiveTab() != tabs.back()) ++inconsistent;
            for (BrowserTab* tab : tabs)
                if (!tab || !tab->view || tab->owner != manager_) ++inconsistent;
        }
        // What the browser window reads without the lock.
        if (BrowserTab* active = manager_->ActiveTab()) {
            if (active->addressMode != Url) ++inconsistent;
        }
        ++walks;
    }
    for (std::thread& opener : openers) opener.join();

    std::vector<BrowserTab*> tabs = Tabs();
    EXPECT_EQ(inconsistent, 0u);
    EXPECT_EQ(tabs.size(), size_t(threads * tabsEach));
    EXPECT_EQ(std::set<BrowserTab*>(tabs.begin(), tabs.end()).size(), tabs.size());
    EXPECT_EQ(manager_->ActiveTab(), tabs.back());
    // One browser asked for per tab.
    EXPECT_EQ(standIn_.Lines("CreateBrowser").size(), tabs.size());
}

}  // namespace
