#pragma once
// What the benchmarks share: a clock, repeated timing with the best and median of a series,
// Unix commands timed by their shell, and the printed result lines.
#include <windows.h>
#include <d3d9.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"
#include "windowed_device.h"

namespace bench {

// Seconds since an arbitrary start, from QueryPerformanceCounter.
double Now();

// Times `run` `count` times; the seconds of each run, in order.
std::vector<double> TimeRuns(int count, const std::function<void()>& run);
double Best(std::vector<double> samples);
double Median(std::vector<double> samples);
// The sample at the fraction (0.5, 0.9, 0.99) of the sorted samples, by nearest rank.
double Percentile(std::vector<double> samples, double fraction);

// The build tree's paths, scratch folders, files and the windowed device are the tests' own
// (tests/support), under the names the benchmarks know them by.
using testsupport::BinDir;
using testsupport::Narrow;
using testsupport::ScratchDir;
using testsupport::SourceDir;
using testsupport::Widen;
inline constexpr auto& ReadFileText = testsupport::ReadFileBytes;
inline constexpr auto& WriteFileText = testsupport::WriteFileBytes;

// The build tree as a Linux path, with a trailing "/".
std::string UnixBinDir();
// Runs a shell command line as a Linux program (Wine starts it but cannot wait for it: it
// reports its end in a file) and returns the seconds it took as the shell measured them, or a
// negative value when it failed or did not end within a minute. Its output is dropped.
double TimeUnixCommand(const std::string& command);

// "PORT" and the browser's WebSocket path, from the test bed chromium's DevToolsActivePort.
bool ChromiumEndpoint(std::string* port, std::string* path);

// A windowed Direct3D 9 device of that back-buffer size on the window, presenting at once
// (no wait for a refresh); null when there is none.
inline IDirect3DDevice9* CreateWindowedDevice(HWND window, UINT width, UINT height) {
    return testsupport::CreateWindowedDevice(window, width, height, D3DPRESENT_INTERVAL_IMMEDIATE);
}

// One result line: "<bench>: <text>". Also flushed at once, so a crash keeps what was said.
void Say(const char* bench, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The verdict line: "<bench>: target <what>: met" or "... MISSED".
void Verdict(const char* bench, const std::string& target, bool met);
// Stops with a message and exit code 2 when a precondition of the benchmark fails.
[[noreturn]] void Fail(const char* bench, const std::string& why);

}  // namespace bench
