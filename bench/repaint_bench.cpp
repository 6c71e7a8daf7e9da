// The page's way to the screen: a full 1920 x 1080 repaint through CWebView::OnPaint and the
// frame's upload (CBrowserManager::UpdateFrame into the dynamic page texture of a real
// Direct3D 9 device) against two memcpys of the same bytes; and the per-frame cost of a page
// that does not change (UpdateFrame with nothing pending).
//
// The tab is a real one of the engine stand-in, slowed to one paint a second so that its own
// paints stay out of the measured frames; the full repaints are handed to OnPaint here.
#include <d3d9.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../testbed/engine/standin_control.h"
#include "bench_support.h"
#include "core/overlay.h"
#include "engine/browser_manager.h"
#include "engine/engine_bootstrap.h"
#include "engine/engine_library.h"
#include "engine/version_check.h"
#include "engine/web_view.h"

namespace {

const char Bench[] = "repaint";
constexpr UINT Width = 1920, Height = 1080;
constexpr size_t FrameBytes = size_t(Width) * Height * 4;
constexpr double TargetRatio = 1.5;
constexpr double TargetStaticUs = 20.0;

IDirect3DDevice9* BenchDevice = nullptr;
IDirect3DDevice9* CurrentBenchDevice() { return BenchDevice; }

// A hang guard polled every millisecond, so that a wait adds little to what follows it.
bool WaitUntil(const std::function<bool()>& condition) { return testsupport::WaitUntil(condition, 20000, 1); }

// The engine stand-in's extra exports.
struct StandIn {
    StandInClearRecordsFunction clear = nullptr;
    StandInQueryFunction query = nullptr;

    bool Bind() {
        HMODULE engine = EngineLibraryModule();
        clear = reinterpret_cast<StandInClearRecordsFunction>(GetProcAddress(engine, "StandIn_ClearRecords"));
        query = reinterpret_cast<StandInQueryFunction>(GetProcAddress(engine, "StandIn_Query"));
        return clear && query;
    }
    std::string Query(const std::string& question) const {
        char answer[256] = {};
        query(question.c_str(), answer, sizeof answer);
        return answer;
    }
};

// A page image with something in every pixel.
std::vector<uint32_t> PageImage() {
    std::vector<uint32_t> image(size_t(Width) * Height);
    for (UINT y = 0; y < Height; ++y)
        for (UINT x = 0; x < Width; ++x) image[size_t(y) * Width + x] = 0xFF000000u | (y << 12) | x;
    return image;
}

struct Timing {
    double median, best;  // seconds
};

Timing Summary(const std::vector<double>& samples) { return {bench::Median(samples), bench::Best(samples)}; }

class RepaintBench {
public:
    bool Start(std::string& why) {
        window_ = CreateWindowExW(0, L"STATIC", L"repaint bench", WS_POPUP | WS_VISIBLE, 0, 0, Width, Height, nullptr,
                                  nullptr, nullptr, nullptr);
        if (!window_ || !(BenchDevice = bench::CreateWindowedDevice(window_, Width, Height))) return Failed(why, "no Direct3D 9 device");
        PageTextureDevice = CurrentBenchDevice;

        SetPluginDir(plugin_.Path());
        VersionCheckPending = false;
        if (!LoadEngineLibraryFrom(bench::BinDir() + L"testbed\\engine\\standin\\")) return Failed(why, "no engine stand-in");
        if (!standIn_.Bind()) return Failed(why, "the engine stand-in lacks its extra exports");
        CefSettings settings;
        FillEngineSettings(settings);
        if (!CefInitialize(CefMainArgs(GetModuleHandleW(nullptr)), settings, new DxCefApp, nullptr))
            return Failed(why, "the engine did not start");
        engineStarted_ = true;

        manager_ = new CBrowserManager(screen_);
        manager_->contentWidth = Width;
        manager_->contentHeight = Height;
        manager_->OpenTab(std::string("http://repaint.bench/"));
        view_ = manager_->ActiveTab()->view;
        if (!WaitUntil([&] { return view_->HasBrowser(); })) return Failed(why, "the tab's browser was not created");
        browserId_ = std::to_string(view_->Browser()->GetIdentifier());
        if (!WaitUntil([&] { return standIn_.Query("loading " + browserId_) == "0"; }))
            return Failed(why, "the page did not load");
        view_->Host()->SetWindowlessFrameRate(1);

        // First frames: the texture is made, the buffer sized to it, the page painted in full.
        manager_->SetContentArea(0, 0, Width, Height);
        bool ready = WaitUntil([&] {
            manager_->UpdateFrame();
            return manager_->pageTexture && view_->PixelWidth() == Width && view_->HasPainted();
        });
        if (!ready) return Failed(why, "the page never reached the texture");
        D3DSURFACE_DESC desc;
        manager_->pageTexture->GetLevelDesc(0, &desc);
        if (desc.Width != Width || desc.Height != Height || desc.Pool != D3DPOOL_DEFAULT || desc.Usage != D3DUSAGE_DYNAMIC)
            return Failed(why, "the page texture is not the screen-sized dynamic texture");
        return true;
    }

    void Stop() {
        if (manager_) manager_->Destroy();
        if (engineStarted_) CefShutdown();
        UnloadEngineLibrary();
        if (BenchDevice) BenchDevice->Release();
        if (window_) DestroyWindow(window_);
    }

    // The engine's full repaint, then the frame that uploads it.
    void FullRepaintFrame() {
        CefRect all(0, 0, Width, Height);
        view_->OnPaint(view_->Browser(), PET_VIEW, CefRectList(&all, 1), image_.data(), Width, Height);
        manager_->UpdateFrame();
    }

    void TwoCopies() {
        std::memcpy(first_.data(), image_.data(), FrameBytes);
        std::memcpy(second_.data(), first_.data(), FrameBytes);
    }

    void RunRepaint() {
        const int rounds = 41;
        for (int i = 0; i < 3; ++i) {  // every page of every buffer touched once
            FullRepaintFrame();
            TwoCopies();
        }
        std::vector<double> repaint, copies, ratios, paintOnly, uploadOnly, lockOnly;
        CpuTimes before = Cpu();
        double start = bench::Now();
        for (int round = 0; round < rounds; ++round) {
            // Each repaint is paired with the copies next to it, in alternating order, so that
            // a change of the machine's load falls on both alike.
            double r, c;
            if (round % 2) {
                r = bench::TimeRuns(1, [&] { FullRepaintFrame(); })[0];
                c = bench::TimeRuns(1, [&] { TwoCopies(); })[0];
            } else {
                c = bench::TimeRuns(1, [&] { TwoCopies(); })[0];
                r = bench::TimeRuns(1, [&] { FullRepaintFrame(); })[0];
            }
            repaint.push_back(r);
            copies.push_back(c);
            ratios.push_back(r / c);
        }
        double wall = bench::Now() - start;
        CpuTimes after = Cpu();
        // The parts, for where the time goes.
        CefRect all(0, 0, Width, Height);
        for (int round = 0; round < rounds; ++round) {
            paintOnly.push_back(bench::TimeRuns(1, [&] {
                view_->OnPaint(view_->Browser(), PET_VIEW, CefRectList(&all, 1), image_.data(), Width, Height);
            })[0]);
            uploadOnly.push_back(bench::TimeRuns(1, [&] { manager_->UpdateFrame(); })[0]);
            lockOnly.push_back(bench::TimeRuns(1, [&] { LockAndUnlock(); })[0]);
        }
        Timing r = Summary(repaint), c = Summary(copies);
        fullRepaint_ = r.median;
        bench::Say(Bench, "full %ux%u repaint (OnPaint + UpdateFrame upload): median %.2f ms, best %.2f ms (%d frames)",
                   Width, Height, r.median * 1e3, r.best * 1e3, rounds);
        bench::Say(Bench, "two memcpys of %llu bytes: median %.2f ms, best %.2f ms",
                   static_cast<unsigned long long>(FrameBytes), c.median * 1e3,
                   c.best * 1e3);
        double ratio = bench::Median(ratios);
        bench::Say(Bench, "ratio %.2f x the two copies (median of the paired rounds; best against best %.2f x)", ratio,
                   r.best / c.best);
        bench::Say(Bench, "parts (median): OnPaint %.2f ms, UpdateFrame upload %.2f ms, LockRect+UnlockRect alone %.3f ms",
                   Summary(paintOnly).median * 1e3, Summary(uploadOnly).median * 1e3, Summary(lockOnly).median * 1e3);
        bench::Say(Bench, "CPU while measuring: this thread %.0f ms, the process's other threads %.0f ms, in %.0f ms",
                   (after.thread - before.thread) * 1e3, (after.process - before.process - after.thread + before.thread) * 1e3,
                   wall * 1e3);
        char target[64];
        snprintf(target, sizeof target, "full repaint within %.1f x the two copies", TargetRatio);
        bench::Verdict(Bench, target, ratio <= TargetRatio);
    }

    // Frames of a page that does not change. A batch that the stand-in's slow paint fell into
    // is measured again.
    void RunStatic() {
        const int batches = 60, frames = 2000;
        std::vector<double> update, wasHidden;
        CefRefPtr<CefBrowserHost> host = view_->Host();
        for (int kept = 0, tries = 0; kept < batches && tries < batches * 3; ++tries) {
            manager_->UpdateFrame();  // whatever the stand-in painted meanwhile
            standIn_.clear();
            std::string paintsBefore = standIn_.Query("frames " + browserId_);
            double start = bench::Now();
            for (int i = 0; i < frames; ++i) manager_->UpdateFrame();
            double seconds = bench::Now() - start;
            // The engine's part of it: the stand-in's WasHidden, the call every frame makes.
            standIn_.clear();
            start = bench::Now();
            for (int i = 0; i < frames; ++i) host->WasHidden(false);
            double engineSeconds = bench::Now() - start;
            if (standIn_.Query("frames " + browserId_) != paintsBefore) continue;
            update.push_back(seconds / frames);
            wasHidden.push_back(engineSeconds / frames);
            ++kept;
        }
        if (update.empty()) bench::Fail(Bench, "every batch met a paint of the stand-in");
        double perFrame = bench::Median(update), engine = bench::Median(wasHidden);
        bench::Say(Bench, "static page, UpdateFrame with nothing pending: median %.3f us/frame, best %.3f us/frame "
                   "(%d batches of %d frames)",
                   perFrame * 1e6, bench::Best(update) * 1e6, static_cast<int>(update.size()), frames);
        bench::Say(Bench, "of which the engine stand-in's WasHidden(false): %.3f us; the module's own part: %.3f us",
                   engine * 1e6, (perFrame - engine) * 1e6);
        bench::Say(Bench, "static frame against one full repaint: %.5f x", perFrame / fullRepaint_);
        char target[64];
        snprintf(target, sizeof target, "static page under %.0f us per frame", TargetStaticUs);
        bench::Verdict(Bench, target, perFrame * 1e6 < TargetStaticUs);
    }

private:
    bool Failed(std::string& why, const char* text) {
        why = text;
        return false;
    }

    struct CpuTimes {
        double thread, process;  // seconds of user and kernel time
    };
    static double Seconds(const FILETIME& kernel, const FILETIME& user) {
        auto ticks = [](const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
        return double(ticks(kernel) + ticks(user)) / 1e7;
    }
    static CpuTimes Cpu() {
        FILETIME created, exited, kernel, user;
        CpuTimes times{};
        GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
        times.thread = Seconds(kernel, user);
        GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
        times.process = Seconds(kernel, user);
        return times;
    }

    void LockAndUnlock() {
        D3DLOCKED_RECT locked;
        if (SUCCEEDED(manager_->pageTexture->LockRect(0, &locked, nullptr, D3DLOCK_NO_DIRTY_UPDATE | D3DLOCK_NOSYSLOCK)))
            manager_->pageTexture->UnlockRect(0);
    }

    bench::ScratchDir plugin_{L"repaint-plugin"};
    HWND window_ = nullptr;
    uint32_t screen_[2] = {Width, Height};
    CBrowserManager* manager_ = nullptr;
    CWebView* view_ = nullptr;
    bool engineStarted_ = false;
    StandIn standIn_;
    std::string browserId_;
    double fullRepaint_ = 0;  // seconds, median
    std::vector<uint32_t> image_ = PageImage();
    std::vector<uint8_t> first_ = std::vector<uint8_t>(FrameBytes), second_ = std::vector<uint8_t>(FrameBytes);
};

// Under Wine, whether Direct3D runs its command-stream thread (CSMT, on unless the registry
// turns it off for this program or for all): it shares the machine's cores with the frame.
void SayWineCommandStream() {
    if (!GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) return;
    bool on = true;
    for (const wchar_t* key : {L"Software\\Wine\\Direct3D", L"Software\\Wine\\AppDefaults\\bench_repaint.exe\\Direct3D"}) {
        DWORD value = 1, size = sizeof value;
        if (RegGetValueW(HKEY_CURRENT_USER, key, L"csmt", RRF_RT_REG_DWORD, nullptr, &value, &size) == ERROR_SUCCESS)
            on = value != 0;
    }
    bench::Say(Bench, "Wine's Direct3D command-stream thread (CSMT): %s", on ? "on (Wine's default)" : "off");
}

}  // namespace

int main() {
    SayWineCommandStream();
    RepaintBench run;
    std::string why;
    if (!run.Start(why)) {
        run.Stop();
        bench::Fail(Bench, why);
    }
    run.RunRepaint();
    run.RunStatic();
    run.Stop();
    return 0;
}
