// The dirty rectangles computed between two screencast frames.
#include <gtest/gtest.h>

#include <vector>

#include "frame_diff.h"

namespace {

using devtools::ChangedRects;

// Test picture with one 32-bit value per pixel, row-major, so pixel (col, row) sits at index row *
// width + col.
struct Frame {
    Frame(int width, int height, uint32_t color) : width(width), height(height), pixels(width * height, color) {}
    // Writes without bounds checks, so each caller keeps the block inside the frame.
    void Fill(int x, int y, int w, int h, uint32_t color) {
        for (int row = y; row < y + h; ++row)
            for (int col = x; col < x + w; ++col) pixels[row * width + col] = color;
    }
    int width, height;
    std::vector<uint32_t> pixels;
};

// Every pixel that differs lies in one of the rectangles, and the rectangles stay in the frame.
void ExpectCovered(const Frame& a, const Frame& b, const std::vector<CefRect>& rects) {
    for (const CefRect& r : rects) {
        EXPECT_GE(r.x, 0);
        EXPECT_GE(r.y, 0);
        EXPECT_LE(r.x + r.width, b.width);
        EXPECT_LE(r.y + r.height, b.height);
    }
    // Walks only b's size and indexes each frame with its own width, so a must be at least as
    // large; every call here passes frames of equal size.
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x) {
            if (a.pixels[y * a.width + x] == b.pixels[y * b.width + x]) continue;
            bool inside = false;
            for (const CefRect& r : rects)
                inside |= x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
            ASSERT_TRUE(inside) << "pixel " << x << "," << y;
        }
}

TEST(FrameDiff, AnUnchangedFrameYieldsNoRectangle) {
    Frame a(64, 48, 0xFFFFFFFF), b(64, 48, 0xFFFFFFFF);
    a.Fill(3, 4, 10, 10, 0xFF00A050);
    // Both frames get the same block, so their pixels are equal and no rectangle is expected.
    b.Fill(3, 4, 10, 10, 0xFF00A050);
    EXPECT_TRUE(ChangedRects(a.pixels.data(), 64, 48, b.pixels.data(), 64, 48).empty());
}

TEST(FrameDiff, TheFirstFrameAndANewSizeAreChangedWhole) {
    Frame a(64, 48, 0xFFFFFFFF), b(80, 48, 0xFFFFFFFF);
    // A null previous frame of size 0 x 0 stands for the first frame, and the whole new frame is
    // expected as one rectangle.
    std::vector<CefRect> first = ChangedRects(nullptr, 0, 0, a.pixels.data(), 64, 48);
    ASSERT_EQ(1u, first.size());
    EXPECT_EQ(CefRect(0, 0, 64, 48), first[0]);
    // Only the width differs (64 to 80) and every pixel is white, yet the whole 80 x 48 frame is
    // expected.
    std::vector<CefRect> resized = ChangedRects(a.pixels.data(), 64, 48, b.pixels.data(), 80, 48);
    ASSERT_EQ(1u, resized.size());
    EXPECT_EQ(CefRect(0, 0, 80, 48), resized[0]);
}

TEST(FrameDiff, OneChangedBlockGivesItsExactBounds) {
    Frame a(100, 80, 0xFFFFFFFF), b = a;
    b.Fill(20, 30, 7, 5, 0xFF112233);
    std::vector<CefRect> rects = ChangedRects(a.pixels.data(), 100, 80, b.pixels.data(), 100, 80);
    ASSERT_EQ(1u, rects.size());
    EXPECT_EQ(CefRect(20, 30, 7, 5), rects[0]);
}

TEST(FrameDiff, DistantChangesStaySeparateAndNearOnesJoin) {
    Frame a(100, 200, 0xFFFFFFFF), b = a;
    b.Fill(0, 0, 1, 1, 0xFF000000);      // top-left corner
    b.Fill(99, 199, 1, 1, 0xFF000000);   // bottom-right corner
    b.Fill(50, 100, 2, 1, 0xFF000000);   // two rows apart: one run with the next
    b.Fill(10, 103, 2, 1, 0xFF000000);
    std::vector<CefRect> rects = ChangedRects(a.pixels.data(), 100, 200, b.pixels.data(), 100, 200);
    ASSERT_EQ(3u, rects.size());
    EXPECT_EQ(CefRect(0, 0, 1, 1), rects[0]);
    // The runs at rows 100 and 103 join: x spans 10 to 51, giving width 42, and y spans 100 to
    // 103, giving height 4.
    EXPECT_EQ(CefRect(10, 100, 42, 4), rects[1]);
    EXPECT_EQ(CefRect(99, 199, 1, 1), rects[2]);
    ExpectCovered(a, b, rects);
}

TEST(FrameDiff, ManyScatteredChangesCollapseIntoOneBoundingRectangle) {
    Frame a(50, 400, 0xFFFFFFFF), b = a;
    // y takes 5, 25, ..., 385 (twenty rows) with x = y % 50; only one rectangle and coverage are
    // checked, not its exact bounds.
    for (int y = 5; y < 400; y += 20) b.Fill(y % 50, y, 1, 1, 0xFF000000);  // 20 runs, far apart
    std::vector<CefRect> rects = ChangedRects(a.pixels.data(), 50, 400, b.pixels.data(), 50, 400);
    ASSERT_EQ(1u, rects.size());
    ExpectCovered(a, b, rects);
}

}  // namespace
