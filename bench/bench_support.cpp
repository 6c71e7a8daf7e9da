/*
 * Shared timing and reporting helpers. Now turns performance-counter ticks into seconds, and
 * TimeRuns, Best, Median and Percentile build and reduce series of those seconds. TimeUnixCommand
 * writes a shell script to a scratch folder, starts it through Wine and polls for the result file
 * that script writes. Say, Verdict and Fail all print one flushed line each, and Fail ends the
 * process.
 */
#include "bench_support.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace bench {

double Now() {
    // The counter's frequency is read once, on the first call.
    static const double ticksPerSecond = [] {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return static_cast<double>(frequency.QuadPart);
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / ticksPerSecond;
}

std::vector<double> TimeRuns(int count, const std::function<void()>& run) {
    std::vector<double> samples;
    for (int i = 0; i < count; ++i) {
        double start = Now();
        run();
        samples.push_back(Now() - start);
    }
    return samples;
}

double Best(std::vector<double> samples) { return *std::min_element(samples.begin(), samples.end()); }

double Median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    size_t n = samples.size();
    // Even counts average the middle pair: 1, 2, 3, 4 gives (2 + 3) / 2 = 2.5.
    return n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
}

double Percentile(std::vector<double> samples, double fraction) {
    std::sort(samples.begin(), samples.end());
    // Nearest rank by rounding: 20 samples at 0.9 give 0.9 * 19 + 0.5 = 17.6, index 17; the min
    // keeps fractions above 1 on the last sample.
    size_t at = size_t(fraction * double(samples.size() - 1) + 0.5);
    return samples[std::min(at, samples.size() - 1)];
}

bool ChromiumEndpoint(std::string* port, std::string* path) {
    return testsupport::ReadDevToolsActivePort(BinDir() + L"testbed\\chromium\\profile\\", port, path);
}

std::string UnixBinDir() { return std::string(ORV_BIN_DIR) + "/"; }

double TimeUnixCommand(const std::string& command) {
    static int count = 0;
    std::wstring dir = BinDir() + L"bench-scratch\\";
    CreateDirectoryW(dir.c_str(), nullptr);
    // The process id keeps runs apart across processes and the counter keeps calls apart within
    // one.
    std::string name = "unix-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++count);
    std::string unixDir = UnixBinDir() + "bench-scratch/";
    std::wstring result = dir + Widen(name) + L".result";
    // The script writes a .part file and renames it to .result, so the poller never reads a
    // half-written line.
    std::string script =
        "PATH=/usr/sbin:/usr/bin:/sbin:/bin\n"
        "start=$(date +%s%N)\n"
        "( " + command + " ) >/dev/null 2>&1 </dev/null\n"
        "status=$?\n"
        "end=$(date +%s%N)\n"
        "echo \"$status $((end - start))\" >" + unixDir + name + ".part && mv " + unixDir + name + ".part " +
        unixDir + name + ".result\n";
    std::wstring scriptPath = dir + Widen(name) + L".sh";
    if (!WriteFileText(scriptPath, script)) return -1;
    std::wstring line = L"sh " + Widen(unixDir + name + ".sh");
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // Z: is Wine's drive for the Linux root, so this starts the Linux shell on the script's Unix
    // path.
    if (!CreateProcessW(L"Z:\\bin\\sh", &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return -1;
    // The handles are closed at once because the program's end is learned from the result file,
    // not from the process.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    std::string text;
    double waited = Now();
    while (!ReadFileText(result, text)) {
        if (Now() - waited > 60) return -1;
        Sleep(2);
    }
    DeleteFileW(result.c_str());
    DeleteFileW(scriptPath.c_str());
    int status = -1;
    long long nanoseconds = 0;
    // The line is "status nanoseconds" from date +%s%N; a non-zero status or a malformed line
    // yields -1.
    if (sscanf(text.c_str(), "%d %lld", &status, &nanoseconds) != 2 || status != 0) return -1;
    return nanoseconds / 1e9;
}

void Say(const char* bench, const char* format, ...) {
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    // Longer text is cut to 1023 characters.
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    printf("%s: %s\n", bench, text);
    fflush(stdout);
}

void Verdict(const char* bench, const std::string& target, bool met) {
    Say(bench, "target %s: %s", target.c_str(), met ? "met" : "MISSED");
}

void Fail(const char* bench, const std::string& why) {
    Say(bench, "cannot run: %s", why.c_str());
    exit(2);
}

}  // namespace bench
