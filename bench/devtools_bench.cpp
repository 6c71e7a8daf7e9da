// The DevTools engine on Debian's headless chromium, as the module runs it (a browser manager
// with one tab and the page texture of a real Direct3D 9 device, one frame per 16 ms):
// - frames per second that reach the texture, for the animated test page, against the 60 a
//   frame loop can show;
// - the time from a click to the first changed frame in the texture, for the animated and the
//   static test page (both flip their background on mousedown), against one 60 Hz frame;
// - the CPU this process spends per second while the static page is shown and nothing
//   changes, against the frame loop alone without the engine.
// The test bed's chromium and page server are started and stopped here.
#include <d3d9.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/overlay.h"
#include "engine/browser_manager.h"
#include "engine/engine_bootstrap.h"
#include "engine/engine_library.h"
#include "engine/version_check.h"
#include "engine/web_view.h"

namespace {

const char Bench[] = "devtools";
constexpr int Width = 800, Height = 600;
constexpr double FrameSeconds = 1.0 / 60;
constexpr double TargetIdleCpuMsPerSecond = 5.0;
constexpr int LatencyRounds = 15;

IDirect3DDevice9* BenchDevice = nullptr;
IDirect3DDevice9* CurrentBenchDevice() { return BenchDevice; }
uint32_t Screen[2] = {Width, Height};

double ProcessCpuSeconds() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto seconds = [](FILETIME t) { return (double(t.dwHighDateTime) * 4294967296.0 + t.dwLowDateTime) / 1e7; };
    return seconds(kernel) + seconds(user);
}

std::string ControlScript(const std::string& folder, const std::string& script, const std::string& command) {
    return "sh " + bench::UnixBinDir() + folder + "/" + script + " " + command;
}

class Engine {
public:
    ~Engine() { Stop(); }

    void Start() {
        if (bench::TimeUnixCommand(ControlScript("testbed/chromium", "chromium-ctl.sh", "start")) < 0)
            bench::Fail(Bench, "the test bed's chromium did not start");
        chromium_ = true;
        if (bench::TimeUnixCommand(ControlScript("testbed/server", "server-ctl.sh", "start")) < 0)
            bench::Fail(Bench, "the page server did not start");
        server_ = true;
        if (!bench::ReadFileText(bench::BinDir() + L"testbed\\server\\server-url", serverUrl_))
            bench::Fail(Bench, "the page server wrote no address");
        serverUrl_ = serverUrl_.substr(0, serverUrl_.find('\n'));
        std::string portFile;
        if (!bench::ReadFileText(bench::BinDir() + L"testbed\\chromium\\profile\\DevToolsActivePort", portFile))
            bench::Fail(Bench, "chromium wrote no DevTools port");
        std::wstring cef = plugin_.Path() + L"cef\\";
        CreateDirectoryW(cef.c_str(), nullptr);
        if (!CopyFileW((bench::BinDir() + L"devtools\\runtime\\libcef.dll").c_str(), (cef + L"libcef.dll").c_str(), FALSE))
            bench::Fail(Bench, "the DevTools engine is not built");
        bench::WriteFileText(cef + L"devtools.json",
                             "{\"attach\": \"127.0.0.1:" + std::to_string(std::atoi(portFile.c_str())) + "\"}");
        SetPluginDir(plugin_.Path());
        if (!LoadEngineLibraryFrom(cef)) bench::Fail(Bench, "the engine library does not load");
        VersionCheckPending = false;
        CefSettings settings;
        FillEngineSettings(settings);
        if (!CefInitialize(CefMainArgs(GetModuleHandleW(nullptr)), settings, new DxCefApp, nullptr))
            bench::Fail(Bench, "CefInitialize failed");
        window_ = CreateWindowExW(0, L"STATIC", L"devtools bench", WS_OVERLAPPEDWINDOW, 0, 0, Width, Height, nullptr,
                                  nullptr, nullptr, nullptr);
        BenchDevice = bench::CreateWindowedDevice(window_, Width, Height);
        if (!BenchDevice) bench::Fail(Bench, "no Direct3D 9 device");
        PageTextureDevice = CurrentBenchDevice;
        manager_ = new CBrowserManager(Screen);
    }

    void Stop() {
        if (manager_) manager_->Destroy();
        manager_ = nullptr;
        if (EngineLibraryLoaded()) {
            CefShutdown();
            UnloadEngineLibrary();
        }
        if (BenchDevice) BenchDevice->Release();
        BenchDevice = nullptr;
        if (window_) DestroyWindow(window_);
        window_ = nullptr;
        if (server_) bench::TimeUnixCommand(ControlScript("testbed/server", "server-ctl.sh", "stop"));
        if (chromium_) bench::TimeUnixCommand(ControlScript("testbed/chromium", "chromium-ctl.sh", "stop"));
        server_ = chromium_ = false;
    }

    // One frame of the browser window; true when it uploaded new pixels.
    bool Frame() {
        BrowserTab* tab = manager_->ActiveTab();
        bool pending = tab && tab->view->PaintPending();
        manager_->SetContentArea(0, 0, Width, Height);
        manager_->SyncPageStates();
        manager_->UpdateFrame();
        return pending && !tab->view->PaintPending();
    }

    // Frames at 60 Hz until the condition holds; false after the limit.
    bool FramesUntil(const std::function<bool()>& condition, double limitSeconds = 30) {
        double end = bench::Now() + limitSeconds;
        while (bench::Now() < end) {
            double next = bench::Now() + FrameSeconds;
            Frame();
            if (condition()) return true;
            WaitFor(next);
        }
        return false;
    }

    static void WaitFor(double when) {
        double left = when - bench::Now();
        if (left > 0) Sleep(DWORD(left * 1000));
    }

    void Open(const std::string& page) {
        if (manager_->ActiveTab()) manager_->CloseTab(0);
        std::string url = serverUrl_ + "/pages/" + page;
        manager_->OpenTab(url);
        BrowserTab* tab = manager_->ActiveTab();
        if (!FramesUntil([&] { return tab->view->HasBrowser() && tab->view->page.progress == 1.0f && Texel(Width / 2, Height - 1) != 0; }))
            bench::Fail(Bench, page + " did not load");
        // Settled: a few frames for the first full repaint.
        FramesUntil([] { return false; }, 0.5);
    }

    uint32_t Texel(int x, int y) {
        D3DLOCKED_RECT locked;
        if (!manager_->pageTexture || FAILED(manager_->pageTexture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY)))
            return 0;
        uint32_t texel = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch)[x];
        manager_->pageTexture->UnlockRect(0);
        return texel;
    }

    void Click(int x, int y) {
        BrowserTab* tab = manager_->ActiveTab();
        tab->HandleWindowMessage(WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
        tab->HandleWindowMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
        tab->HandleWindowMessage(WM_LBUTTONUP, 0, MAKELPARAM(x, y));
    }

private:
    bench::ScratchDir plugin_{L"devtools"};
    CBrowserManager* manager_ = nullptr;
    HWND window_ = nullptr;
    bool chromium_ = false, server_ = false;
    std::string serverUrl_;
};

// Uploaded frames per second over a few seconds of the frame loop.
double FramesPerSecond(Engine& engine, double seconds) {
    int frames = 0;
    double start = bench::Now(), end = start + seconds;
    while (bench::Now() < end) {
        double next = bench::Now() + FrameSeconds;
        if (engine.Frame()) ++frames;
        Engine::WaitFor(next);
    }
    return frames / (bench::Now() - start);
}

// Seconds from a click to the frame whose background pixel changed, one sample per round.
std::vector<double> ClickLatencies(Engine& engine, int x, int y) {
    std::vector<double> samples;
    for (int round = 0; round < LatencyRounds; ++round) {
        uint32_t before = engine.Texel(x, y);
        double clicked = bench::Now();
        engine.Click(x, y);
        double changed = -1;
        double end = clicked + 5;
        while (bench::Now() < end) {
            engine.Frame();
            if (engine.Texel(x, y) != before) {
                changed = bench::Now();
                break;
            }
            Sleep(1);  // polled finer than a frame, so the figure is the engine's, not the loop's
        }
        if (changed < 0) bench::Fail(Bench, "a click changed nothing in the texture");
        samples.push_back(changed - clicked);
        engine.FramesUntil([] { return false; }, 0.2);
    }
    return samples;
}

// CPU seconds per second of this process while the frame loop runs.
double CpuPerSecond(Engine* engine, double seconds) {
    double cpuStart = ProcessCpuSeconds(), start = bench::Now(), end = start + seconds;
    while (bench::Now() < end) {
        double next = bench::Now() + FrameSeconds;
        if (engine) engine->Frame();
        Engine::WaitFor(next);
    }
    return (ProcessCpuSeconds() - cpuStart) / (bench::Now() - start);
}

}  // namespace

int main() {
    // The frame loop alone, before any engine exists: the reference for the idle cost.
    double loopCpu = CpuPerSecond(nullptr, 10);

    Engine engine;
    engine.Start();

    engine.Open("animation.html");
    double fps = FramesPerSecond(engine, 5);
    bench::Say(Bench, "animated page: %.1f frames/s reach the texture (%.2f of 60)", fps, fps / 60);
    // Below the moving block: only the background flips there.
    std::vector<double> animated = ClickLatencies(engine, 620, 400);
    bench::Say(Bench, "animated page: click to changed frame: median %.1f ms, best %.1f ms (%.1f frames of 60 Hz)",
               bench::Median(animated) * 1000, bench::Best(animated) * 1000, bench::Median(animated) / FrameSeconds);

    engine.Open("static.html");
    std::vector<double> still = ClickLatencies(engine, 400, 400);
    bench::Say(Bench, "static page: click to changed frame: median %.1f ms, best %.1f ms (%.1f frames of 60 Hz)",
               bench::Median(still) * 1000, bench::Best(still) * 1000, bench::Median(still) / FrameSeconds);
    double idleFps = FramesPerSecond(engine, 3);
    double idleCpu = CpuPerSecond(&engine, 10);
    double added = (idleCpu - loopCpu) * 1000;
    bench::Say(Bench, "static page: %.1f frames/s; process CPU %.1f ms/s against %.1f ms/s for the frame loop alone: "
               "the engine adds %.1f ms/s",
               idleFps, idleCpu * 1000, loopCpu * 1000, added);
    bench::Verdict(Bench, "CPU added while the page is static below " + std::to_string(int(TargetIdleCpuMsPerSecond)) + " ms/s",
                   added < TargetIdleCpuMsPerSecond);
    engine.Stop();
    return 0;
}
