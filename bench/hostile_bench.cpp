// The game's frame time while the overlay shows a page with a 10 MB title and a 10 MB tooltip
// (testbed/pages/hostile-texts.html, the pointer resting on the element with the tooltip),
// against an ordinary page (index.html, the pointer on its short tooltip): the game stand-in at
// 1280 x 720 with the module and the DevTools engine attached to the test bed's chromium, the
// two pages in turns, each run's frames timed by the stand-in itself. Prints the 50th and 99th
// percentile of the frame time for both and their ratio.
#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "game_scenario.h"
#include "test_support.h"

namespace {

const char Bench[] = "hostile";
const int Rounds = 3;             // runs of each page, in turns
const int FramesPerRun = 400;

struct Page {
    const char* name;
    const char* file;
    // A pixel of the page's own colour, and where the pointer rests: screen coordinates of the
    // browser window as it opens on a 1280 x 720 screen (its page area from (0, 51)).
    int shownX, shownY;
    const char* colour;
    int hoverX, hoverY;
};
const Page Ordinary = {"ordinary page", "index.html", 70, 101, "00A050", 100, 293};
const Page Hostile = {"10 MB title and tooltip", "hostile-texts.html", 120, 101, "C87800", 120, 101};

std::string ChromiumAttachAddress() {
    std::string portFile;
    testsupport::ReadFileBytes(testsupport::BinDir() + L"testbed\\chromium\\profile\\DevToolsActivePort", portFile);
    return "127.0.0.1:" + portFile.substr(0, portFile.find('\n'));
}

std::string Script(const Page& page) {
    std::string x = std::to_string(page.hoverX), y = std::to_string(page.hoverY);
    return "1 waitready\n"
           "2 keydown 160\n3 key 9\n5 keyup 160\n"  // the hot key: Tab with left Shift held
           "6 waitpixel " + std::to_string(page.shownX) + " " + std::to_string(page.shownY) + " " + page.colour + "\n"
           "8 move " + x + " " + y + "\n"
           // Settled: the tooltip reported and shown, the first frames of the page drawn.
           "120 frametimes run " + std::to_string(FramesPerRun) + "\n"
           "121 png hostile-bench\n" +
           std::to_string(125 + FramesPerRun) + " report done 1\n";
}

std::vector<double> RunGame(const Page& page) {
    testsupport::GameScenario game(L"bench-hostile");
    game.InstallGame();
    game.InstallModule();
    std::wstring cef = game.Path(L"cef\\");
    CreateDirectoryW(cef.c_str(), nullptr);
    if (!CopyFileW((testsupport::BinDir() + L"devtools\\runtime\\libcef.dll").c_str(), (cef + L"libcef.dll").c_str(), FALSE))
        bench::Fail(Bench, "the DevTools engine is not built");
    game.WriteFile(L"cef\\devtools.json", "{\"attach\": \"" + ChromiumAttachAddress() + "\"}");
    game.WriteFile(L"orvelane.json", "{\"config\": {\"assets-checking\": false, \"homepage\": \"" +
                                         testsupport::FileServerUrl() + "/pages/" + page.file + "\"}}");
    game.WriteFile(L"script.txt", Script(page));
    if (game.Run(L"--device-frame 1 --width 1280 --height 720", 600000) != 0) bench::Fail(Bench, "the game did not end");
    if (!game.Value("wait_timeout").empty()) bench::Fail(Bench, "a wait timed out: " + game.Value("wait_timeout"));
    CopyFileW(game.Path(L"hostile-bench.png").c_str(),
              (testsupport::ArtifactsDir() + L"hostile-bench-" + testsupport::Widen(page.file) + L".png").c_str(), FALSE);
    std::vector<double> millis;
    std::istringstream times(game.Value("frametimes_run"));
    for (long long micros; times >> micros;) millis.push_back(micros / 1000.0);
    if (millis.size() != size_t(FramesPerRun)) bench::Fail(Bench, "the game timed " + std::to_string(millis.size()) + " frames");
    return millis;
}

double Percentile(std::vector<double> samples, double fraction) {
    std::sort(samples.begin(), samples.end());
    size_t at = std::min(samples.size() - 1, size_t(fraction * double(samples.size())));
    return samples[at];
}

}  // namespace

int main() {
    if (!testsupport::RunControlScript(testsupport::BinDir() + L"testbed\\chromium\\", L"chromium-ctl.sh", L"start"))
        bench::Fail(Bench, "the test bed's chromium did not start");
    if (!testsupport::StartFileServer()) bench::Fail(Bench, "the page server did not start");
    std::vector<double> ordinary, hostile;
    for (int round = 0; round < Rounds; ++round) {
        for (const Page* page : {&Ordinary, &Hostile}) {
            std::vector<double> run = RunGame(*page);
            bench::Say(Bench, "round %d, %s: frame time p50 %.2f ms, p99 %.2f ms", round + 1, page->name,
                       Percentile(run, 0.5), Percentile(run, 0.99));
            (page == &Ordinary ? ordinary : hostile).insert((page == &Ordinary ? ordinary : hostile).end(), run.begin(),
                                                            run.end());
        }
    }
    testsupport::StopFileServer();
    testsupport::RunControlScript(testsupport::BinDir() + L"testbed\\chromium\\", L"chromium-ctl.sh", L"stop");

    double p50Before = Percentile(ordinary, 0.5), p99Before = Percentile(ordinary, 0.99);
    double p50After = Percentile(hostile, 0.5), p99After = Percentile(hostile, 0.99);
    bench::Say(Bench, "%s (%d frames): p50 %.2f ms, p99 %.2f ms", Ordinary.name, int(ordinary.size()), p50Before, p99Before);
    bench::Say(Bench, "%s (%d frames): p50 %.2f ms, p99 %.2f ms", Hostile.name, int(hostile.size()), p50After, p99After);
    bench::Say(Bench, "ratio hostile / ordinary: p50 %.2f, p99 %.2f", p50After / p50Before, p99After / p99Before);
    return 0;
}
