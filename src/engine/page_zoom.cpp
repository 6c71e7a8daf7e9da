/*
 * Steps a page's zoom through a fixed ascending table of percentages, snaps stored values to the
 * nearest entry, turns a percentage into the engine's logarithmic level and takes the host part of
 * an address for per-site zoom.
 */
#include "engine/page_zoom.h"

#include <cmath>
#include <cstdlib>

namespace {

// Chrome's and Firefox's steps.
const int ZoomSteps[] = {25, 33, 50, 67, 75, 80, 90, 100, 110, 125, 150, 175, 200, 250, 300, 400, 500};

}  // namespace

// Values between entries move to the next entry that way: 105 goes up to 110 and down to 100. Past
// either end the result is clamped.
int NextZoomPercent(int percent, int direction) {
    if (direction == 0) return 100;
    if (direction > 0) {
        for (int step : ZoomSteps)
            if (step > percent) return step;
        return MaxZoomPercent;
    }
    for (int at = static_cast<int>(sizeof ZoomSteps / sizeof ZoomSteps[0]) - 1; at >= 0; --at)
        if (ZoomSteps[at] < percent) return ZoomSteps[at];
    return MinZoomPercent;
}

int NearestZoomPercent(long long percent) {
    if (percent < MinZoomPercent || percent > MaxZoomPercent) return 100;
    int nearest = 100;
    for (int step : ZoomSteps)
        if (std::llabs(step - percent) < std::llabs(nearest - percent)) nearest = step;
    return nearest;
}

// 150 gives ln 1.5 / ln 1.2, about 2.22; 25 gives about -7.6.
double ZoomLevelOf(int percent) { return std::log(percent / 100.0) / std::log(1.2); }

std::string SiteOf(const std::string& url) {
    size_t start = url.find("://");
    if (start == std::string::npos) return std::string();
    start += 3;
    size_t end = url.find_first_of("/?#", start);
    std::string site = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t credentials = site.rfind('@');
    return credentials == std::string::npos ? site : site.substr(credentials + 1);
}
