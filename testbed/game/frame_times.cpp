/*
 * Records per-frame durations for the frametimes script command, all in one file-local record used
 * only on the game's thread. RegisterFrameTimes arms it; NoteFrameStart, called at each frame
 * start, stores the time since the previous start less what PaceFrame slept, and once enough
 * frames are stored reports them space-separated and disarms.
 */
#include "frame_times.h"

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace standin {
namespace {

// The game's thread only.
struct Recording {
    ScriptContext* context = nullptr;
    std::string label;
    size_t wanted = 0;
    std::vector<long long> micros;
    LARGE_INTEGER lastStart{};
    LONGLONG pacingTicks = 0;  // slept in the frame under way
    bool started = false;
} Frames;

// Truncates to whole microseconds: at a 10 MHz counter, 123456 ticks give 123456*1000000/10000000
// = 12345.
long long Micros(LONGLONG ticks) {
    static const LONGLONG perSecond = [] {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return frequency.QuadPart;
    }();
    return ticks * 1000000 / perSecond;
}

}  // namespace

void RegisterFrameTimes(ScriptContext& context) {
    context.extra["frametimes"] = [&context](const ScriptStep& step) {
        Frames.context = &context;
        Frames.label = step.args.empty() ? "now" : step.args[0];
        // A count that is missing or not a number parses to 0, which leaves the recording off.
        Frames.wanted = step.args.size() > 1 ? std::strtoul(step.args[1].c_str(), nullptr, 10) : 0;
        Frames.micros.clear();
        Frames.micros.reserve(Frames.wanted);
        Frames.started = false;  // the frame under way is not counted
    };
}

void NoteFrameStart() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    if (Frames.wanted == 0) return;
    // The first start after arming only sets the baseline, so N frames need N+1 starts.
    if (Frames.started) Frames.micros.push_back(Micros(now.QuadPart - Frames.lastStart.QuadPart - Frames.pacingTicks));
    Frames.started = true;
    Frames.lastStart = now;
    Frames.pacingTicks = 0;
    if (Frames.micros.size() < Frames.wanted) return;
    std::string text;
    for (long long micros : Frames.micros) text += (text.empty() ? "" : " ") + std::to_string(micros);
    Frames.context->report("frametimes_" + Frames.label, text);
    Frames.wanted = 0;
}

void PaceFrame(unsigned milliseconds) {
    if (milliseconds == 0) return;
    LARGE_INTEGER before, after;
    QueryPerformanceCounter(&before);
    Sleep(milliseconds);
    QueryPerformanceCounter(&after);
    Frames.pacingTicks += after.QuadPart - before.QuadPart;
}

}  // namespace standin
