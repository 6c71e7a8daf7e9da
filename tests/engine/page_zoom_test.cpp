// Zoom in a desktop browser's steps, kept for each site, through the engine stand-in.
#include "engine_fixture.h"

#include <cmath>

#include "config/config.h"
#include "engine/page_zoom.h"

namespace engine_test {
namespace {

TEST(PageZoom, StepsAsADesktopBrowserTakesThem) {
    struct Case {
        int from, direction, to;
    };
    const Case cases[] = {
        {100, 1, 110}, {110, 1, 125}, {125, -1, 110}, {100, -1, 90}, {90, -1, 80}, {33, -1, 25}, {25, -1, 25},
        {400, 1, 500}, {500, 1, 500}, {130, 1, 150}, {130, -1, 125}, {250, 0, 100}, {25, 0, 100},
    };
    for (const Case& c : cases) EXPECT_EQ(NextZoomPercent(c.from, c.direction), c.to) << c.from << " " << c.direction;
    EXPECT_NEAR(ZoomLevelOf(100), 0.0, 1e-9);
    EXPECT_NEAR(std::pow(1.2, ZoomLevelOf(125)), 1.25, 1e-9);
    EXPECT_NEAR(std::pow(1.2, ZoomLevelOf(25)), 0.25, 1e-9);
    EXPECT_EQ(SiteOf("https://user:pw@Example.com:8443/a?b#c"), "Example.com:8443");
    EXPECT_EQ(SiteOf("http://127.0.0.1:8080"), "127.0.0.1:8080");
    EXPECT_EQ(SiteOf("about:blank"), "");
}

class PageZoomTest : public EngineTest {
protected:
    void TearDown() override {
        EngineTest::TearDown();
        PluginConfig.SiteZoom.clear();
    }
    std::string Level(BrowserTab* tab) { return standIn_.Query("zoom " + Id(tab)); }
};

// The player's zoom goes to the browser and is kept for the site: another tab of the site, and
// the same tab back on it, open at that zoom; other sites stay at 100 %.
TEST_F(PageZoomTest, TheChosenZoomIsKeptForTheSite) {
    BrowserTab* first = OpenTab("http://zoom.test/one");
    first->view->SyncPageState();
    first->view->Zoom(1);
    first->view->Zoom(1);
    EXPECT_EQ(first->view->page.zoomPercent, 125);
    EXPECT_NEAR(std::atof(Level(first).c_str()), ZoomLevelOf(125), 1e-4);
    EXPECT_EQ(SiteZoomPercent("zoom.test"), 125);

    BrowserTab* second = OpenTab("http://zoom.test/two");
    second->view->SyncPageState();
    EXPECT_EQ(second->view->page.zoomPercent, 125);
    EXPECT_NEAR(std::atof(Level(second).c_str()), ZoomLevelOf(125), 1e-4);

    second->view->Browser()->GetMainFrame()->LoadURL("http://other.test/");
    ASSERT_TRUE(WaitUntil([&] { return standIn_.Query("url " + Id(second)) == "http://other.test/"; }));
    ASSERT_TRUE(WaitForLoaded(second));
    second->view->SyncPageState();
    EXPECT_EQ(second->view->page.zoomPercent, 100);
    EXPECT_NEAR(std::atof(Level(second).c_str()), 0.0, 1e-4);

    first->view->Zoom(0);
    EXPECT_EQ(SiteZoomPercent("zoom.test"), 100);
    EXPECT_TRUE(PluginConfig.SiteZoom.empty());
}

}  // namespace
}  // namespace engine_test
