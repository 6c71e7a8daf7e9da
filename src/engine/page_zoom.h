#pragma once
// A page's zoom in a desktop browser's steps, and the level the engine takes for a step.
#include <string>

// The smallest and largest zoom, in percent.
constexpr int MinZoomPercent = 25;
constexpr int MaxZoomPercent = 500;

// The step after `percent` towards larger (direction > 0) or smaller (< 0) pages; 100 for 0.
// A value between steps goes to the nearest step that way.
int NextZoomPercent(int percent, int direction);
// The nearest step to a value (a saved setting someone edited); 100 for nonsense.
int NearestZoomPercent(long long percent);
// The engine's zoom level for a percentage: 0 at 100, one level per factor 1.2.
double ZoomLevelOf(int percent);

// The site a page belongs to for its zoom and its dialogs: the host and port of its address
// ("" for addresses without one, such as about:blank).
std::string SiteOf(const std::string& url);
