/*
 * Finds the changed parts of a frame by comparing it with the previous one row by row. Changed
 * rows close together are joined into one rectangle, as wide as the columns that changed in any of
 * its rows. MergeRects clips two such lists to the frame and joins them. Both functions collapse a
 * list longer than MaxRects into its bounding rectangle.
 */
#include "frame_diff.h"

#include <algorithm>
#include <cstring>

namespace devtools {
namespace {

// Unchanged rows between two changed runs that still join them into one rectangle: a few
// wasted rows cost less than another rectangle to copy and upload.
const int JoinGap = 8;
// Beyond this many rectangles the cover is one bounding rectangle.
const size_t MaxRects = 16;

struct RowChange {
    int left;
    int right;  // one past the last changed pixel
};

// memcmp settles the common unchanged case. Once a row is known to differ, both scans find a
// differing pixel before leaving the row, so left < right.
bool RowDiffers(const uint32_t* a, const uint32_t* b, int width, RowChange* change) {
    if (std::memcmp(a, b, static_cast<size_t>(width) * 4) == 0) return false;
    int left = 0;
    while (a[left] == b[left]) ++left;
    int right = width;
    while (a[right - 1] == b[right - 1]) --right;
    *change = {left, right};
    return true;
}

// rects must not be empty. Both callers reach this only with more than MaxRects entries.
CefRect Bounds(const std::vector<CefRect>& rects) {
    int left = rects[0].x, top = rects[0].y;
    int right = left + rects[0].width, bottom = top + rects[0].height;
    for (const CefRect& r : rects) {
        left = std::min(left, r.x);
        top = std::min(top, r.y);
        right = std::max(right, r.x + r.width);
        bottom = std::max(bottom, r.y + r.height);
    }
    return CefRect(left, top, right - left, bottom - top);
}

}  // namespace

std::vector<CefRect> ChangedRects(const uint32_t* previous, int previousWidth, int previousHeight,
                                  const uint32_t* current, int width, int height) {
    std::vector<CefRect> rects;
    // A frame with no area yields no rectangles, even when the previous frame had some.
    if (width <= 0 || height <= 0) return rects;
    if (!previous || previousWidth != width || previousHeight != height) {
        rects.emplace_back(0, 0, width, height);
        return rects;
    }
    // Runs of changed rows, each widened to the columns that changed in any of its rows.
    int runTop = -1, runBottom = -1, runLeft = 0, runRight = 0;
    for (int y = 0; y < height; ++y) {
        RowChange change;
        size_t offset = static_cast<size_t>(y) * static_cast<size_t>(width);
        if (!RowDiffers(previous + offset, current + offset, width, &change)) continue;
        // runBottom is one past the run's last changed row, so y - runBottom counts the unchanged
        // rows between them. For example, a run ending at row 10 has runBottom 11. A change at row
        // 19 gives 8 and is joined to the run, while a change at row 20 gives 9 and starts a new
        // rectangle.
        if (runTop >= 0 && y - runBottom <= JoinGap) {
            runBottom = y + 1;
            runLeft = std::min(runLeft, change.left);
            runRight = std::max(runRight, change.right);
            continue;
        }
        if (runTop >= 0) rects.emplace_back(runLeft, runTop, runRight - runLeft, runBottom - runTop);
        runTop = y;
        runBottom = y + 1;
        runLeft = change.left;
        runRight = change.right;
    }
    if (runTop >= 0) rects.emplace_back(runLeft, runTop, runRight - runLeft, runBottom - runTop);
    if (rects.size() > MaxRects) {
        CefRect all = Bounds(rects);
        rects.assign(1, all);
    }
    return rects;
}

std::vector<CefRect> MergeRects(const std::vector<CefRect>& earlier, const std::vector<CefRect>& later, int width,
                                int height) {
    std::vector<CefRect> rects;
    for (const std::vector<CefRect>* list : {&earlier, &later}) {
        for (const CefRect& r : *list) {
            // Each rectangle is clipped to the frame. One lying wholly outside it ends with no
            // area and is dropped.
            int left = std::max(r.x, 0), top = std::max(r.y, 0);
            int right = std::min(r.x + r.width, width), bottom = std::min(r.y + r.height, height);
            if (right > left && bottom > top) rects.emplace_back(left, top, right - left, bottom - top);
        }
    }
    if (rects.size() > MaxRects) {
        CefRect all = Bounds(rects);
        rects.assign(1, all);
    }
    return rects;
}

}  // namespace devtools
