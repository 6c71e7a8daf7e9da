// Where the browser window opens on a screen that may be smaller than the one its place was
// saved on: wholly on the screen, as large as the screen allows.
#include <gtest/gtest.h>

#include "ui/window_place.h"

namespace {

TEST(WindowPlace, TheWholeWindowOpensOnTheScreen) {
    struct Case {
        WindowPlace saved;
        float screenWidth, screenHeight;
        WindowPlace opened;
    };
    const Case cases[] = {
        {{5000, 5000, 1000, 700}, 1280, 720, {280, 20, 1000, 700}},   // saved at a larger resolution
        {{100, 50, 1000, 700}, 1280, 720, {100, 20, 1000, 700}},      // its bottom below the edge
        {{-300, -40, 800, 600}, 1280, 720, {0, 0, 800, 600}},         // above and left of the screen
        {{5000, 5000, 1920, 1080}, 1280, 720, {0, 0, 1280, 720}},     // larger than the screen
        {{300, 10, 1920, 500}, 1280, 720, {0, 10, 1280, 500}},        // only too wide
        {{200, 100, 800, 600}, 1280, 720, {200, 100, 800, 600}},      // on the screen: as saved
        {{200, 100, 100, 100}, 1280, 720, {200, 100, 500, 333}},      // below the minimum
        {{50, 50, 800, 600}, 400, 300, {0, 0, 500, 333}},             // a screen below the minimum
    };
    for (const Case& c : cases) {
        WindowPlace opened = FitWindowOnScreen(c.saved, c.screenWidth, c.screenHeight, 500, 333);
        EXPECT_FLOAT_EQ(opened.x, c.opened.x) << c.saved.x << "," << c.saved.y << " " << c.saved.w << "x" << c.saved.h;
        EXPECT_FLOAT_EQ(opened.y, c.opened.y) << c.saved.x << "," << c.saved.y << " " << c.saved.w << "x" << c.saved.h;
        EXPECT_FLOAT_EQ(opened.w, c.opened.w) << c.saved.x << "," << c.saved.y << " " << c.saved.w << "x" << c.saved.h;
        EXPECT_FLOAT_EQ(opened.h, c.opened.h) << c.saved.x << "," << c.saved.y << " " << c.saved.w << "x" << c.saved.h;
    }
}

}  // namespace
