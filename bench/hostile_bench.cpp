// The game's frame time while the overlay shows a page with a 10 MB title and a 10 MB tooltip
// (testbed/pages/hostile-texts.html, the pointer resting on the element with the tooltip),
// against an ordinary page (index.html, the pointer on its short tooltip): the game stand-in at
// 1280 x 720 with the module and the DevTools engine attached to the test bed's chromium, the
// two pages in turns, each run's frames timed by the stand-in itself. Prints the 50th and 99th
// percentile of the frame time for both and their ratio.
#include <string>
#include <vector>

#include "bench_support.h"
#include "game_frames.h"

namespace {

const char Bench[] = "hostile";
const int Rounds = 3;             // runs of each page, in turns
const int FramesPerRun = 400;

const bench::GamePage Ordinary = {"ordinary page", "index.html", 70, 101, "00A050", 100, 293};
const bench::GamePage Hostile = {"10 MB title and tooltip", "hostile-texts.html", 120, 101, "C87800", 120, 101};

}  // namespace

int main() {
    bench::StartGameBed(Bench);
    std::vector<double> ordinary, hostile;
    for (int round = 0; round < Rounds; ++round) {
        for (const bench::GamePage* page : {&Ordinary, &Hostile}) {
            std::vector<double> run = bench::RunGameFrames(Bench, *page, FramesPerRun, 0);
            bench::Say(Bench, "round %d, %s: frame time p50 %.2f ms, p99 %.2f ms", round + 1, page->name,
                       bench::Percentile(run, 0.5), bench::Percentile(run, 0.99));
            std::vector<double>& all = page == &Ordinary ? ordinary : hostile;
            all.insert(all.end(), run.begin(), run.end());
        }
    }
    bench::StopGameBed();

    double p50Before = bench::Percentile(ordinary, 0.5), p99Before = bench::Percentile(ordinary, 0.99);
    double p50After = bench::Percentile(hostile, 0.5), p99After = bench::Percentile(hostile, 0.99);
    bench::Say(Bench, "%s (%d frames): p50 %.2f ms, p99 %.2f ms", Ordinary.name, int(ordinary.size()), p50Before, p99Before);
    bench::Say(Bench, "%s (%d frames): p50 %.2f ms, p99 %.2f ms", Hostile.name, int(hostile.size()), p50After, p99After);
    bench::Say(Bench, "ratio hostile / ordinary: p50 %.2f, p99 %.2f", p50After / p50Before, p99After / p99Before);
    return 0;
}
