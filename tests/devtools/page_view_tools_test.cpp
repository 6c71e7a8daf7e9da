// Find, zoom and fullscreen through the module's tabs and the DevTools engine on the test bed's
// chromium, checked from the page's side (the test's own protocol connection).
#include "page_engine_fixture.h"

#include <cstdlib>

#include "devtools_fixture.h"

namespace devtoolstest {
namespace {

class PageViewTools : public PageEngineTest {
protected:
    std::string Selection() { return Evaluate("find.html", "getSelection().toString()"); }
};

// find.html holds "orvelane" three times where the page shows it (once in capitals, once far
// below) and once hidden. Matches are found as the player types, stepped both ways round the
// ends, and the selection goes with the search when it closes.
TEST_F(PageViewTools, FindCountsSelectsAndStepsThroughTheMatches) {
    BrowserTab* tab = OpenTab(TestPageUrl("find.html"));
    CWebView& view = *tab->view;
    view.OpenFind();
    view.page.find.text = "orvel";
    view.FindInPage(true, false);
    view.page.find.text = "orvelane";
    view.FindInPage(true, false);
    ASSERT_TRUE(FramesUntil([&] { return view.page.find.count == 3 && view.page.find.active == 1; }))
        << view.page.find.count << " " << view.page.find.active;
    EXPECT_TRUE(WaitUntil([&] { return Selection() == "\"orvelane\""; })) << Selection();

    struct Step {
        bool forward;
        int active;
        const char* selected;
    };
    const Step steps[] = {{true, 2, "\"ORVELANE\""}, {true, 3, "\"orvelane\""}, {true, 1, "\"orvelane\""},
                          {false, 3, "\"orvelane\""}};
    for (const Step& step : steps) {
        view.FindInPage(step.forward, true);
        EXPECT_TRUE(FramesUntil([&] { return view.page.find.active == step.active; })) << view.page.find.active;
        EXPECT_TRUE(WaitUntil([&] { return Selection() == step.selected; })) << Selection();
    }
    // The third lies far below: the page scrolled to it.
    EXPECT_GT(std::atoi(Evaluate("find.html", "scrollY").c_str()), 1500);

    view.page.find.text = "no such words";
    view.FindInPage(true, false);
    EXPECT_TRUE(FramesUntil([&] { return view.page.find.count == 0 && view.page.find.active == 0; }));
    view.page.find.text = "orvelane";
    view.FindInPage(true, false);
    ASSERT_TRUE(FramesUntil([&] { return view.page.find.count == 3; }));
    EXPECT_TRUE(view.CloseFind());
    EXPECT_FALSE(view.CloseFind());
    EXPECT_TRUE(WaitUntil([&] { return Selection() == "\"\""; })) << Selection();
}

// Zoom in the desktop steps: the page lays out narrower and sees the scale as its
// devicePixelRatio, draws larger, and the mouse still lands where the player points.
TEST_F(PageViewTools, ZoomScalesThePageAndItsInput) {
    BrowserTab* tab = OpenTab(TestPageUrl("index.html"));
    EXPECT_EQ(Evaluate("index.html", "devicePixelRatio"), "1");
    tab->view->Zoom(1);
    EXPECT_EQ(tab->view->page.zoomPercent, 110);
    tab->view->Zoom(1);
    EXPECT_EQ(tab->view->page.zoomPercent, 125);
    EXPECT_TRUE(WaitUntil([&] { return Evaluate("index.html", "devicePixelRatio") == "1.25"; }))
        << Evaluate("index.html", "devicePixelRatio");
    // The page lays out again for the narrower width, at times a moment after the ratio changed.
    EXPECT_TRUE(WaitUntil([&] { return Evaluate("index.html", "innerWidth") == std::to_string(area_.width * 4 / 5); }))
        << Evaluate("index.html", "innerWidth");
    // The block (20,20)-(120,80) of the page now reaches (150,100) of the view.
    EXPECT_TRUE(FramesUntil([&] { return (Texel(140, 95) & 0xFFFFFF) == 0x00A050; })) << std::hex << Texel(140, 95);
    // The text field at (20,180) of the page is at (25..275, 225..255) of the view.
    Click(150, 240);
    Type("zoomed");
    EXPECT_TRUE(WaitUntil([&] { return Evaluate("index.html", "document.getElementById('field').value") == "\"zoomed\""; }))
        << Evaluate("index.html", "document.getElementById('field').value");

    tab->view->Zoom(0);
    EXPECT_EQ(tab->view->page.zoomPercent, 100);
    EXPECT_TRUE(WaitUntil([&] { return Evaluate("index.html", "devicePixelRatio") == "1"; }));
}

// A page's fullscreen request reaches the tab; leaving it (the player's Escape) reaches the page.
TEST_F(PageViewTools, FullscreenIsReportedAndLeftOnRequest) {
    BrowserTab* tab = OpenTab(TestPageUrl("fullscreen.html"));
    tab->view->Focus(true);
    Click(100, 115);
    ASSERT_TRUE(FramesUntil([&] { return tab->view->page.fullscreen; }));
    EXPECT_EQ(Evaluate("fullscreen.html", "document.fullscreenElement && document.fullscreenElement.id"), "\"player\"");
    EXPECT_TRUE(tab->view->LeaveFullscreen());
    EXPECT_FALSE(tab->view->page.fullscreen);
    EXPECT_TRUE(WaitUntil([&] { return Evaluate("fullscreen.html", "document.fullscreenElement") == "null"; }));
    EXPECT_TRUE(WaitUntil([&] { return Evaluate("fullscreen.html", "window.changes") == "2"; }));
    // A page that only fires the event does not count as fullscreen.
    Evaluate("fullscreen.html", "document.dispatchEvent(new Event('fullscreenchange')), 1");
    for (int frame = 0; frame < 20; ++frame) Frame();
    EXPECT_FALSE(tab->view->page.fullscreen);
}

}  // namespace
}  // namespace devtoolstest
