#include "game_frames.h"

#include <sstream>

#include "bench_support.h"
#include "game_scenario.h"

namespace bench {
namespace {

// The last step's number grows with the run length so the report comes after the timed frames: 400
// frames puts it at 525.
std::string Script(const GamePage& page, int frames, const std::string& picture) {
    std::string x = std::to_string(page.hoverX), y = std::to_string(page.hoverY);
    return "1 waitready\n"
           "2 keydown 160\n3 key 9\n5 keyup 160\n"  // the hot key: Tab with left Shift held
           "6 waitpixel " + std::to_string(page.shownX) + " " + std::to_string(page.shownY) + " " + page.colour + "\n"
           "8 move " + x + " " + y + "\n"
           // Settled: what the pointer rests on reported and shown, the first frames of the page drawn.
           "120 frametimes run " + std::to_string(frames) + "\n"
           "121 png " + picture + "\n" +
           std::to_string(125 + frames) + " report done 1\n";
}

}  // namespace

void StartGameBed(const char* benchName) {
    if (!testsupport::RunControlScript(BinDir() + L"testbed\\chromium\\", L"chromium-ctl.sh", L"start"))
        Fail(benchName, "the test bed's chromium did not start");
    if (!testsupport::StartFileServer()) Fail(benchName, "the page server did not start");
}

void StopGameBed() {
    testsupport::StopFileServer();
    testsupport::RunControlScript(BinDir() + L"testbed\\chromium\\", L"chromium-ctl.sh", L"stop");
}

std::string GamePageUrl(const char* file) { return testsupport::FileServerUrl() + "/pages/" + file; }

std::vector<double> RunGameFrames(const char* benchName, const GamePage& page, int frames, int frameSleepMs) {
    std::wstring name = L"bench-" + Widen(benchName);
    testsupport::GameScenario game(name);
    game.InstallGame();
    game.InstallModule();
    if (!game.InstallEngine(L"devtools\\runtime\\libcef.dll")) Fail(benchName, "the DevTools engine is not built");
    std::string port, path;
    if (!ChromiumEndpoint(&port, &path)) Fail(benchName, "chromium wrote no DevTools port");
    // The engine attaches to the chromium that StartGameBed started, so every run renders in the
    // same browser.
    game.WriteFile(L"cef\\devtools.json", "{\"attach\": \"127.0.0.1:" + port + "\"}");
    game.WriteFile(L"orvelane.json", "{\"config\": {\"assets-checking\": false, \"homepage\": \"" +
                                         GamePageUrl(page.file) + "\"}}");
    game.WriteFile(L"script.txt", Script(page, frames, Narrow(name)));
    std::wstring options = L"--device-frame 1 --width 1280 --height 720 --frame-sleep " + std::to_wstring(frameSleepMs);
    if (game.Run(options, 600000) != 0) Fail(benchName, "the game did not end");
    // Any recorded wait timeout fails the whole benchmark rather than yielding frame times from a
    // page that never showed.
    if (!game.Value("wait_timeout").empty()) Fail(benchName, "a wait timed out: " + game.Value("wait_timeout"));
    CopyFileW(game.Path(name + L".png").c_str(),
              (testsupport::ArtifactsDir() + name + L"-" + Widen(page.file) + L".png").c_str(), FALSE);
    std::vector<double> millis;
    std::istringstream times(game.Value("frametimes_run"));
    // Microseconds become milliseconds, for example 16500 becomes 16.5.
    for (long long micros; times >> micros;) millis.push_back(micros / 1000.0);
    // A short count means the timed run did not finish, which would skew the percentiles.
    if (millis.size() != size_t(frames)) Fail(benchName, "the game timed " + std::to_string(millis.size()) + " frames");
    return millis;
}

}  // namespace bench
