// What a moving page costs the game's own frame: the game stand-in at 1280 x 720, pacing itself
// with a 16 ms sleep after every Present, its frames timed from one to the next less that sleep,
// with the module's browser window showing the animated test page, against a control in the
// same run that puts the same load on the machine without the module receiving frames: the
// window shows the static test page while a bare protocol client makes the same chromium render
// the same animation at the same size. The two in turns; prints the 50th and 99th percentile of
// each and the 99th percentile's growth over the control.
#include <string>
#include <vector>

#include "bare_client.h"
#include "bench_support.h"
#include "game_frames.h"

namespace {

const char Bench[] = "gameframe";
const int Rounds = 3;  // runs of each side, in turns
const int FramesPerRun = 400;
const int FrameSleepMs = 16;
const int Width = 1280, Height = 720;
const int JpegQuality = 85;  // as the engine asks while a page moves
const double TargetGrowthMs = 1.0;

// The page area opens at (0, 51) on the screen; the pointer rests outside both pages' input.
const bench::GamePage Animated = {"animated page in the window", "animation.html", 300, 451, "FFFFFF", 900, 600};
const bench::GamePage Static = {"static page in the window, the animation rendered for a bare client", "static.html",
                                70, 181, "00A050", 900, 600};

void SayRun(int round, const bench::GamePage& page, const std::vector<double>& run) {
    bench::Say(Bench, "round %d, %s: p50 %.2f ms, p99 %.2f ms", round, page.name, bench::Percentile(run, 0.5),
               bench::Percentile(run, 0.99));
}

}  // namespace

int main() {
    bench::StartGameBed(Bench);
    bench::BareClient bare(Bench);
    bare.Open();
    std::vector<double> animated, control;
    for (int round = 1; round <= Rounds; ++round) {
        std::vector<double> run = bench::RunGameFrames(Bench, Animated, FramesPerRun, FrameSleepMs);
        SayRun(round, Animated, run);
        animated.insert(animated.end(), run.begin(), run.end());

        bare.Start(bench::GamePageUrl("animation.html"), Width, Height, JpegQuality);
        int framesBefore = bare.Frames();
        double started = bench::Now();
        run = bench::RunGameFrames(Bench, Static, FramesPerRun, FrameSleepMs);
        double bareRate = (bare.Frames() - framesBefore) / (bench::Now() - started);
        bare.Stop();
        SayRun(round, Static, run);
        bench::Say(Bench, "round %d, the bare client meanwhile: %.1f frames/s", round, bareRate);
        control.insert(control.end(), run.begin(), run.end());
    }
    bare.Close();
    bench::StopGameBed();

    double p50 = bench::Percentile(animated, 0.5), p99 = bench::Percentile(animated, 0.99);
    double controlP50 = bench::Percentile(control, 0.5), controlP99 = bench::Percentile(control, 0.99);
    bench::Say(Bench, "%s (%d frames): p50 %.2f ms, p99 %.2f ms", Animated.name, int(animated.size()), p50, p99);
    bench::Say(Bench, "control, %s (%d frames): p50 %.2f ms, p99 %.2f ms", Static.name, int(control.size()), controlP50,
               controlP99);
    bench::Say(Bench, "growth over the control: p50 %+.2f ms, p99 %+.2f ms", p50 - controlP50, p99 - controlP99);
    char target[96];
    snprintf(target, sizeof target, "the 99th percentile grows at most %.0f ms over the control", TargetGrowthMs);
    bench::Verdict(Bench, target, p99 - controlP99 <= TargetGrowthMs);
    return 0;
}
