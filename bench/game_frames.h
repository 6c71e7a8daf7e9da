#pragma once
// The game stand-in at 1280 x 720 with the module and the DevTools engine attached to the test
// bed's chromium, its browser window opened on a page by the hot key, and then its own frames
// timed by the stand-in (testbed/game/frame_times.h): what the game-frame benchmarks share.
#include <string>
#include <vector>

namespace bench {

struct GamePage {
    const char* name;
    const char* file;  // below the page server's /pages/
    // A pixel of the page's own colour that shows the page is in the window, in screen
    // coordinates of the browser window as it opens on a 1280 x 720 screen (its page area
    // from (0, 51)), and where the pointer then rests.
    int shownX, shownY;
    const char* colour;
    int hoverX, hoverY;
};

// Starts and stops the test bed's chromium and page server.
void StartGameBed(const char* benchName);
void StopGameBed();
std::string GamePageUrl(const char* file);

// One run of the game on the page: the milliseconds of `frames` frames, less the game's pacing
// sleep of frameSleepMs after each Present. The last frame's picture is kept as an artifact.
std::vector<double> RunGameFrames(const char* benchName, const GamePage& page, int frames, int frameSleepMs);

}  // namespace bench
