// The memory the module adds to the game: the game stand-in at 1920 x 1080 with the engine
// stand-in in <game>\cef\ and "assets-checking": false, once with orvelane.asi and once without,
// each reporting GetProcessMemoryInfo (private bytes, working set) at two points of a scripted
// run: idle (engine ready, overlay hidden, no tab), with one tab, and with twenty tabs open, each
// of which was shown on the screen. Target: each hidden tab adds at most 2 MB of private bytes.
// The module runs again with CJK glyphs ("cjk-glyphs": the common simplified set, then the full
// traditional one) from a Chinese font in the prefix's fonts folder, for what they add.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "../testbed/engine/standin_control.h"
#include "bench_support.h"
#include "cjk_font.h"
#include "game_script.h"

namespace {

const char Bench[] = "memory";
const int Tabs = 20;  // the most a page can open: MaxTabs
const double HiddenTabTargetMB = 2.0;
// A point inside the page area of the browser window as it first opens on a 1920 x 1080 screen
// (1280 x 770, centred).
const int PageX = 960, PageY = 600;

using testsupport::GameScript;

std::string TabUrl(int tab) { return tab == 1 ? "http://home.bench/" : "http://tab" + std::to_string(tab) + ".bench/"; }

std::string PageColour(const std::string& url) {
    if (!testsupport::FileExists(testsupport::EngineStandInPath())) bench::Fail(Bench, "no engine stand-in");
    return testsupport::Hex(testsupport::PageColour(url));
}

std::string ScriptWithModule() {
    GameScript script;
    script.Then(1, "waitengine").Then(30, "memory idle");
    // The hot key (Shift+Tab) opens the window with the homepage tab.
    script.HotKey().Then(1, "waitquery ge 1 browsers");
    script.Then(1, "waitpixel " + std::to_string(PageX) + " " + std::to_string(PageY) + " " + PageColour(TabUrl(1)));
    script.Then(30, "memory onetab");
    // Each further tab is opened by the first page (a link to a new tab) and shown.
    for (int tab = 2; tab <= Tabs; ++tab) {
        script.Then(1, "drive popup 1 3 " + TabUrl(tab));
        script.Then(1, "waitquery ge " + std::to_string(tab) + " browsers");
        script.Then(1, "waitpixel " + std::to_string(PageX) + " " + std::to_string(PageY) + " " + PageColour(TabUrl(tab)));
    }
    script.Then(30, "memory tabs").Then(0, "query size 1");
    return script.Text();
}

std::string ScriptWithoutModule() {
    return GameScript().Then(31, "memory idle").Then(60, "memory onetab").Then(60, "memory tabs").Text();
}

struct Memory {
    double privateMB = 0, workingSetMB = 0;
};

struct GameRun {
    Memory idle, oneTab, tabs;
    std::string pageSize;  // "WxH" of a tab's page, as the engine was told
};

std::vector<std::string> ReportValues(const std::string& report, const std::string& key) {
    std::vector<std::string> values;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);)
        if (line.compare(0, key.size() + 1, key + "=") == 0) values.push_back(line.substr(key.size() + 1));
    return values;
}

// "private=N workingset=N" (bytes) as the game's memory probe reports it.
Memory ParseMemory(const std::string& report, const std::string& key) {
    std::vector<std::string> values = ReportValues(report, key);
    if (values.empty()) bench::Fail(Bench, "the game reported no " + key);
    Memory memory;
    bool complete = false;
    std::istringstream fields(values[0]);
    for (std::string field; fields >> field;) {
        size_t equals = field.find('=');
        if (equals == std::string::npos) continue;
        std::string name = field.substr(0, equals);
        double megabytes = std::strtoull(field.c_str() + equals + 1, nullptr, 10) / 1e6;
        if (name == "private") memory.privateMB = megabytes;
        else if (name == "workingset") memory.workingSetMB = megabytes, complete = true;
    }
    if (!complete) bench::Fail(Bench, "the game's " + key + " is not a memory report: " + values[0]);
    return memory;
}

bool CopyInto(const std::wstring& from, const std::wstring& to) { return CopyFileW(from.c_str(), to.c_str(), FALSE) != 0; }

// withModule false: the game alone; cjkGlyphs: the module's "cjk-glyphs" setting.
GameRun RunGame(bool withModule, const std::string& cjkGlyphs = "auto") {
    bench::ScratchDir game(!withModule ? L"memory-without-module" : cjkGlyphs == "auto" ? L"memory-with-module"
                                                                                        : L"memory-with-cjk");
    const std::wstring bin = bench::BinDir();
    std::wstring cef = game.Path() + L"cef\\";
    CreateDirectoryW(cef.c_str(), nullptr);
    bool copied = CopyInto(bin + L"testbed\\game\\game.exe", game.Path() + L"game.exe") &&
                  CopyInto(bin + L"testbed\\engine\\standin\\libcef.dll", cef + L"libcef.dll");
    if (withModule) copied = copied && CopyInto(bin + L"src\\orvelane.asi", game.Path() + L"orvelane.asi");
    if (!copied) bench::Fail(Bench, "the game stand-in, the module or the engine stand-in is not built");
    bench::WriteFileText(game.Path() + L"orvelane.json",
                         "{\"config\": {\"assets-checking\": false, \"homepage\": \"" + TabUrl(1) +
                             "\", \"cjk-glyphs\": \"" + cjkGlyphs + "\"}}");
    bench::WriteFileText(game.Path() + L"script.txt", withModule ? ScriptWithModule() : ScriptWithoutModule());

    std::wstring exe = game.Path() + L"game.exe";
    std::wstring line = L"\"" + exe + L"\" --device-frame 1 --width 1920 --height 1080";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(exe.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, game.Path().c_str(), &startup, &process))
        bench::Fail(Bench, "the game stand-in did not start");
    DWORD waited = WaitForSingleObject(process.hProcess, 300000);
    if (waited != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (waited != WAIT_OBJECT_0) bench::Fail(Bench, "the game stand-in did not end");

    std::string report;
    bench::ReadFileText(game.Path() + L"report.txt", report);
    if (!ReportValues(report, "wait_timeout").empty() && withModule)
        bench::Fail(Bench, "a wait of the scenario timed out: " + ReportValues(report, "wait_timeout")[0]);
    if (ReportValues(report, "exit").empty()) bench::Fail(Bench, "the game stand-in did not end cleanly");
    GameRun run{ParseMemory(report, "memory_idle"), ParseMemory(report, "memory_onetab"), ParseMemory(report, "memory_tabs"),
                ""};
    std::vector<std::string> size = ReportValues(report, "query");
    if (!size.empty()) run.pageSize = size[0].substr(size[0].find(':') + 1);
    return run;
}

void SayAdded(const char* state, const Memory& with, const Memory& without) {
    bench::Say(Bench, "%s: private bytes %.1f MB with the module, %.1f MB without: +%.1f MB (%.2f x); working set "
               "%.1f MB against %.1f MB: +%.1f MB (%.2f x)",
               state, with.privateMB, without.privateMB, with.privateMB - without.privateMB,
               with.privateMB / without.privateMB, with.workingSetMB, without.workingSetMB,
               with.workingSetMB - without.workingSetMB, with.workingSetMB / without.workingSetMB);
}

}  // namespace

int main() {
    GameRun without = RunGame(false);
    GameRun with = RunGame(true);
    SayAdded("idle (engine ready, overlay hidden, no tab)", with.idle, without.idle);
    SayAdded("one tab open (browser window shown)", with.oneTab, without.oneTab);
    SayAdded("twenty tabs open (browser window shown)", with.tabs, without.tabs);

    // The system's own language decides "auto"; here Wine's is not a CJK one.
    if (!testsupport::InstallCjkTestFont()) bench::Fail(Bench, "no Chinese font to copy (fonts-wqy-microhei)");
    const char* const sets[][2] = {{"chinese-simplified", "about 2,500 common simplified characters"},
                                   {"chinese-traditional", "the full set of about 21,000 characters"}};
    for (const auto& set : sets) {
        GameRun cjk = RunGame(true, set[0]);
        bench::Say(Bench, "CJK glyphs (%s, %s), one tab open: private bytes %.1f MB with them, %.1f MB without: "
                   "+%.1f MB; the overlay's private bytes (with the module minus without it): %.1f MB against %.1f MB",
                   set[0], set[1], cjk.oneTab.privateMB, with.oneTab.privateMB, cjk.oneTab.privateMB - with.oneTab.privateMB,
                   cjk.oneTab.privateMB - without.oneTab.privateMB, with.oneTab.privateMB - without.oneTab.privateMB);
        bench::Say(Bench, "CJK glyphs (%s), idle: private bytes %.1f MB with them, %.1f MB without: +%.1f MB", set[0],
                   cjk.idle.privateMB, with.idle.privateMB, cjk.idle.privateMB - with.idle.privateMB);
    }

    // By design only the shown tab keeps a screen-sized pixel buffer, beside the one page
    // texture; the engine stand-in, like the real engine, keeps a page image for the shown
    // page only. A hidden tab keeps its page state and its engine client.
    const double screenBuffer = 1920.0 * 1080 * 4 / 1e6;
    int pageWidth = 0, pageHeight = 0;
    sscanf(with.pageSize.c_str(), "%dx%d", &pageWidth, &pageHeight);
    bench::Say(Bench, "twenty tabs against idle: +%.1f MB private; by design one pixel buffer of %.1f MB, the texture "
               "%.1f MB (plus Wine's copies of it), and the engine stand-in's one page image of %s = %.1f MB",
               with.tabs.privateMB - with.idle.privateMB, screenBuffer, screenBuffer, with.pageSize.c_str(),
               pageWidth * double(pageHeight) * 4 / 1e6);
    const double perHiddenTab = (with.tabs.privateMB - with.oneTab.privateMB) / (Tabs - 1);
    bench::Say(Bench, "each hidden tab: +%.2f MB private, +%.2f MB working set", perHiddenTab,
               (with.tabs.workingSetMB - with.oneTab.workingSetMB) / (Tabs - 1));
    bench::Say(Bench, "target at most %.1f MB private per hidden tab: %s", HiddenTabTargetMB,
               perHiddenTab <= HiddenTabTargetMB ? "met" : "MISSED");
    return 0;
}
