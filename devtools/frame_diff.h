#pragma once
// Which parts of a page changed between two screencast frames: a few rectangles that cover
// every differing pixel, so that an unchanged page copies nothing and a blinking caret copies
// a few rows instead of the whole view.
#include <cstdint>
#include <vector>

#include "engine/cef/cef_types.h"

namespace devtools {

// previous and current are width x height BGRA pixels, rows packed. An empty previous (null)
// or one of another size means everything changed.
std::vector<CefRect> ChangedRects(const uint32_t* previous, int previousWidth, int previousHeight,
                                  const uint32_t* current, int width, int height);

// The cover of two successive changes of a width x height frame, for a frame shown only after
// the next one replaced it: both lists, clipped to the frame, or their bounds once they are
// more than a few.
std::vector<CefRect> MergeRects(const std::vector<CefRect>& earlier, const std::vector<CefRect>& later, int width,
                                int height);

}  // namespace devtools
