// The DevTools engine on Debian's headless chromium, as the module runs it (a browser manager
// with one tab of 1280 x 720 and the page texture of a real Direct3D 9 device, one frame per
// 16 ms). Every comparison runs in turns (A, B, A, B, ...) in this one run, each printing the
// median and the best of its rounds and the ratio against its reference:
// - decoding one 1280 x 720 screencast frame (JPEG, as chromium sends it to a bare client, of the
//   animated page and of a busy one), the engine's decoder (libjpeg-turbo) against Wine's WIC
//   on the same frames: medians and 90th percentiles; beside it what else a frame costs (its
//   base64, the comparison with the frame before) and the PNG frame at rest, libspng against WIC;
// - frames per second that reach the texture for the animated test page, against the frames
//   chromium's screencast sends to a bare protocol client that only acknowledges them (same
//   page, same size, the JPEG the engine asks for while a page moves), with the engine's
//   counters of where a frame's time goes;
// - the time from a click to the first changed texel on the static and the animated page (both
//   flip their background on mousedown), the engine against the bare client, which decodes
//   every frame after the click with the same decoder: medians and 90th percentiles;
// - the CPU time per second of chromium's processes and this one while the static page is shown
//   and nothing changes, against the same with no page open.
// The test bed's chromium and page server are started and stopped here.
#include <d3d9.h>
#include <jansson.h>
#include <objbase.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bare_client.h"
#include "bench_support.h"
#include "frame_diff.h"
#include "image_decoder.h"
#include "core/overlay.h"
#include "engine/browser_manager.h"
#include "engine/engine_bootstrap.h"
#include "engine/engine_library.h"
#include "engine/version_check.h"
#include "engine/web_view.h"
#include "protocol_connection.h"

namespace {

const char Bench[] = "devtools";
constexpr int Width = 1280, Height = 720;
constexpr double FrameSeconds = 1.0 / 60;
constexpr int PairedRounds = 4;       // of each side, in turns
constexpr double RateSeconds = 4;     // one frame rate round
constexpr int ClicksPerRound = 6;
constexpr int CpuRounds = 3;
constexpr double CpuSeconds = 5;
constexpr int JpegQuality = 85;       // as the engine asks while a page moves
constexpr double TargetOfBareClient = 0.9;
constexpr double TargetOfWic = 5.0;
constexpr size_t DecodedFrames = 20;   // of the animated page, each decoded once a round
constexpr int DecodeRounds = 3;
// The browser composites 60 frames a second: a click may show one of its frames later.
constexpr double BrowserFrameSeconds = 1.0 / 60;

IDirect3DDevice9* BenchDevice = nullptr;
IDirect3DDevice9* CurrentBenchDevice() { return BenchDevice; }
uint32_t Screen[2] = {Width, Height};

std::string ControlScript(const std::string& folder, const std::string& script, const std::string& command) {
    return "sh " + bench::UnixBinDir() + folder + "/" + script + " " + command;
}

// CPU seconds of the test bed's chromium (every process whose command line names its profile,
// and their children) and of this process, from /proc.
class ProcessCpu {
public:
    // Finds chromium's processes as they are now (the page's renderer included).
    void FindChromium() {
        pids_.clear();
        std::string profile = "--user-data-dir=" + bench::UnixBinDir() + "testbed/chromium/profile";
        std::vector<std::pair<long, long>> parents;  // pid, parent
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW(L"Z:\\proc\\*", &data);
        if (find == INVALID_HANDLE_VALUE) bench::Fail(Bench, "cannot read /proc");
        do {
            long pid = std::wcstol(data.cFileName, nullptr, 10);
            if (pid <= 0) continue;
            std::wstring dir = L"Z:\\proc\\" + std::to_wstring(pid) + L"\\";
            std::string cmdline, stat;
            if (!bench::ReadFileText(dir + L"stat", stat)) continue;
            long parent = 0;
            size_t close = stat.rfind(')');
            if (close != std::string::npos) sscanf(stat.c_str() + close + 2, "%*c %ld", &parent);
            parents.push_back({pid, parent});
            if (bench::ReadFileText(dir + L"cmdline", cmdline)) {
                std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
                if (cmdline.find(profile) != std::string::npos) pids_.insert(pid);
            }
        } while (FindNextFileW(find, &data));
        FindClose(find);
        for (bool grew = true; grew;) {
            grew = false;
            for (auto& entry : parents)
                if (pids_.count(entry.second) && pids_.insert(entry.first).second) grew = true;
        }
        if (pids_.empty()) bench::Fail(Bench, "no process of the test bed's chromium in /proc");
    }
    size_t ChromiumProcesses() const { return pids_.size(); }
    double ChromiumSeconds() const {
        double total = 0;
        for (long pid : pids_) total += Seconds(L"Z:\\proc\\" + std::to_wstring(pid) + L"\\stat");
        return total;
    }
    static double SelfSeconds() { return Seconds(L"Z:\\proc\\self\\stat"); }

private:
    // utime + stime of a /proc/<pid>/stat, in clock ticks of 1/100 s.
    static double Seconds(const std::wstring& path) {
        std::string stat;
        if (!bench::ReadFileText(path, stat)) return 0;
        size_t close = stat.rfind(')');
        if (close == std::string::npos) return 0;
        unsigned long long user = 0, system = 0;
        if (sscanf(stat.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user, &system) != 2)
            return 0;
        return (user + system) / 100.0;
    }
    std::set<long> pids_;
};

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
        if (!testsupport::ReadFileServerUrl(serverUrl_)) bench::Fail(Bench, "the page server wrote no address");
        std::string port, path;
        if (!bench::ChromiumEndpoint(&port, &path)) bench::Fail(Bench, "chromium wrote no DevTools port");
        std::wstring cef = plugin_.Path() + L"cef\\";
        CreateDirectoryW(cef.c_str(), nullptr);
        if (!CopyFileW((bench::BinDir() + L"devtools\\runtime\\libcef.dll").c_str(), (cef + L"libcef.dll").c_str(), FALSE))
            bench::Fail(Bench, "the DevTools engine is not built");
        bench::WriteFileText(cef + L"devtools.json", "{\"attach\": \"127.0.0.1:" + port + "\"}");
        SetPluginDir(plugin_.Path());
        if (!LoadEngineLibraryFrom(cef)) bench::Fail(Bench, "the engine library does not load");
        HMODULE library = GetModuleHandleW(L"libcef.dll");
        useFrameWorker_ = reinterpret_cast<void(ORV_CDECL*)(int)>(
            reinterpret_cast<void*>(GetProcAddress(library, "orv_devtools_use_frame_worker")));
        frameCounter_ = reinterpret_cast<long long(ORV_CDECL*)(const char*)>(
            reinterpret_cast<void*>(GetProcAddress(library, "orv_devtools_frame_counter")));
        if (!useFrameWorker_ || !frameCounter_) bench::Fail(Bench, "the engine has no frame worker switch");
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

    std::string PageUrl(const std::string& page) const { return serverUrl_ + "/pages/" + page; }
    long long Counter(const char* name) const { return frameCounter_(name); }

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

    // Opens the page in the only tab, its frames decoded by the frame worker or on the UI thread.
    void Open(const std::string& page, bool frameWorker) {
        Close();
        useFrameWorker_(frameWorker ? 1 : 0);
        manager_->OpenTab(PageUrl(page));
        BrowserTab* tab = manager_->ActiveTab();
        if (!FramesUntil([&] { return tab->view->HasBrowser() && tab->view->page.progress == 1.0f && Texel(Width / 2, Height - 1) != 0; }))
            bench::Fail(Bench, page + " did not load");
        // Settled: the first full repaint, and at rest the lossless frame.
        FramesUntil([] { return false; }, 1.0);
    }

    void Close() {
        if (!manager_->ActiveTab()) return;
        manager_->CloseTab(0);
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
    void(ORV_CDECL* useFrameWorker_)(int) = nullptr;
    long long(ORV_CDECL* frameCounter_)(const char*) = nullptr;
};

// Uploaded frames per second over the seconds of the frame loop.
double TextureFramesPerSecond(Engine& engine, double seconds) {
    int frames = 0;
    double start = bench::Now(), end = start + seconds;
    while (bench::Now() < end) {
        double next = bench::Now() + FrameSeconds;
        if (engine.Frame()) ++frames;
        Engine::WaitFor(next);
    }
    return frames / (bench::Now() - start);
}

// Seconds from a click to the frame whose background texel changed, one sample per click.
// Clicks whose change did not show within ClickLimitSeconds are counted, not timed.
int ClickLatencies(Engine& engine, int x, int y, std::vector<double>* samples) {
    int missed = 0;
    for (int click = 0; click < ClicksPerRound; ++click) {
        uint32_t before = engine.Texel(x, y);
        double clicked = bench::Now();
        engine.Click(x, y);
        double changed = -1;
        double end = clicked + bench::ClickLimitSeconds;
        while (bench::Now() < end) {
            engine.Frame();
            if (bench::FarApartColours(engine.Texel(x, y), before)) {
                changed = bench::Now();
                break;
            }
            Sleep(1);  // polled finer than a frame, so the figure is the engine's, not the loop's
        }
        if (changed < 0)
            ++missed;
        else
            samples->push_back(changed - clicked);
        engine.FramesUntil([] { return false; }, 0.3);
    }
    return missed;
}

double Highest(const std::vector<double>& samples) { return *std::max_element(samples.begin(), samples.end()); }

void SayRates(const char* what, const std::vector<double>& rates) {
    std::string rounds;
    char one[32];
    for (double rate : rates) {
        snprintf(one, sizeof one, " %.1f", rate);
        rounds += one;
    }
    bench::Say(Bench, "%s: median %.1f frames/s, best %.1f (rounds:%s)", what, bench::Median(rates), Highest(rates),
               rounds.c_str());
}

void CompareWithBareClient(Engine& engine, bench::BareClient& bare) {
    std::vector<double> engineRates, bareRates;
    // The engine's counters, summed over its rounds only.
    std::map<std::string, long long> during = {{"frames-dropped", 0},       {"lossy-frames-taken", 0},
                                               {"lossless-frames-taken", 0}, {"screencast-starts", 0},
                                               {"decode-microseconds", 0},  {"compare-microseconds", 0},
                                               {"frames-decoded", 0},       {"frames-undecodable", 0}};
    for (int round = 0; round < PairedRounds; ++round) {
        engine.Open("animation.html", true);
        for (auto& counter : during) counter.second -= engine.Counter(counter.first.c_str());
        engineRates.push_back(TextureFramesPerSecond(engine, RateSeconds));
        for (auto& counter : during) counter.second += engine.Counter(counter.first.c_str());
        engine.Close();
        bareRates.push_back(bare.FramesPerSecond(engine.PageUrl("animation.html"), Width, Height, JpegQuality, RateSeconds));
    }
    SayRates("animated page, frames into the page texture", engineRates);
    SayRates("animated page, frames the screencast sends a bare client (JPEG)", bareRates);
    double frames = double(std::max(1LL, during["frames-decoded"]));
    bench::Say(Bench, "engine rounds: %lld JPEG and %lld PNG frames taken, %lld replaced before decoding, %lld "
               "undecodable, %lld screencast starts", during["lossy-frames-taken"], during["lossless-frames-taken"],
               during["frames-dropped"], during["frames-undecodable"], during["screencast-starts"]);
    bench::Say(Bench, "engine rounds: %lld frames decoded, %.1f ms decoding (base64 and image) and %.1f ms comparing each",
               during["frames-decoded"], during["decode-microseconds"] / 1000.0 / frames,
               during["compare-microseconds"] / 1000.0 / frames);
    double median = bench::Median(engineRates) / bench::Median(bareRates);
    double best = Highest(engineRates) / Highest(bareRates);
    bench::Say(Bench, "texture against bare client: %.2f x by medians, %.2f x best against best", median, best);
    char target[96];
    snprintf(target, sizeof target, "texture frames at least %.1f x the bare client's (medians)", TargetOfBareClient);
    bench::Verdict(Bench, target, median >= TargetOfBareClient);
}

void SayLatencies(const char* page, const char* who, const std::vector<double>& samples, int missed) {
    if (samples.empty()) return bench::Say(Bench, "%s, click to changed pixel, %s: no click showed", page, who);
    bench::Say(Bench, "%s, click to changed pixel, %s: median %.1f ms, 90th percentile %.1f ms, best %.1f ms (%d clicks; "
               "%d more showed nothing within %.0f s)", page, who, bench::Median(samples) * 1000,
               bench::Percentile(samples, 0.9) * 1000, bench::Best(samples) * 1000, int(samples.size()), missed,
               bench::ClickLimitSeconds);
}

void CompareLatencies(Engine& engine, bench::BareClient& bare, const char* page, int x, int y) {
    std::vector<double> engineSamples, bareSamples;
    int engineMissed = 0, bareMissed = 0;
    for (int round = 0; round < PairedRounds / 2; ++round) {
        engine.Open(page, true);
        engineMissed += ClickLatencies(engine, x, y, &engineSamples);
        engine.Close();
        bare.Start(engine.PageUrl(page), Width, Height, JpegQuality);
        bareMissed += bare.ClickLatencies(x, y, ClicksPerRound, &bareSamples);
        bare.Stop();
    }
    SayLatencies(page, "engine into the texture", engineSamples, engineMissed);
    SayLatencies(page, "bare client decoding its JPEG frames", bareSamples, bareMissed);
    if (engineSamples.empty() || bareSamples.empty()) return;
    double added = bench::Median(engineSamples) - bench::Median(bareSamples);
    bench::Say(Bench, "%s, click latency engine against bare client: %.2f x by medians (%+.1f ms), %.2f x by 90th "
               "percentiles", page, bench::Median(engineSamples) / bench::Median(bareSamples), added * 1000,
               bench::Percentile(engineSamples, 0.9) / bench::Percentile(bareSamples, 0.9));
    char target[128];
    snprintf(target, sizeof target, "%s: the engine's median click latency within %.1f ms (a browser frame) of the bare "
             "client's", page, BrowserFrameSeconds * 1000);
    bench::Verdict(Bench, target, added <= BrowserFrameSeconds);
}

// CPU seconds per second of chromium and of this process while the frame loop runs.
void CpuPerSecond(Engine& engine, ProcessCpu& cpu, std::vector<double>* chromium, std::vector<double>* self) {
    cpu.FindChromium();
    double chromiumStart = cpu.ChromiumSeconds(), selfStart = ProcessCpu::SelfSeconds();
    double start = bench::Now(), end = start + CpuSeconds;
    while (bench::Now() < end) {
        double next = bench::Now() + FrameSeconds;
        engine.Frame();
        Engine::WaitFor(next);
    }
    double elapsed = bench::Now() - start;
    chromium->push_back((cpu.ChromiumSeconds() - chromiumStart) / elapsed);
    self->push_back((ProcessCpu::SelfSeconds() - selfStart) / elapsed);
}

void CompareIdleCpu(Engine& engine) {
    ProcessCpu cpu;
    std::vector<double> pageChromium, pageSelf, noneChromium, noneSelf, pageTotal, noneTotal;
    for (int round = 0; round < CpuRounds; ++round) {
        engine.Open("static.html", true);
        CpuPerSecond(engine, cpu, &pageChromium, &pageSelf);
        pageTotal.push_back(pageChromium.back() + pageSelf.back());
        engine.Close();
        engine.FramesUntil([] { return false; }, 1.0);
        CpuPerSecond(engine, cpu, &noneChromium, &noneSelf);
        noneTotal.push_back(noneChromium.back() + noneSelf.back());
    }
    bench::Say(Bench, "static page shown: chromium %.1f ms/s + this process %.1f ms/s = %.1f ms/s (median; best %.1f)",
               bench::Median(pageChromium) * 1000, bench::Median(pageSelf) * 1000, bench::Median(pageTotal) * 1000,
               bench::Best(pageTotal) * 1000);
    bench::Say(Bench, "no page open:      chromium %.1f ms/s + this process %.1f ms/s = %.1f ms/s (median; best %.1f)",
               bench::Median(noneChromium) * 1000, bench::Median(noneSelf) * 1000, bench::Median(noneTotal) * 1000,
               bench::Best(noneTotal) * 1000);
    bench::Say(Bench, "a static page costs %.1f ms/s of CPU over none open (medians), %.2f x; %d chromium processes",
               (bench::Median(pageTotal) - bench::Median(noneTotal)) * 1000,
               bench::Median(pageTotal) / bench::Median(noneTotal), int(cpu.ChromiumProcesses()));
}

struct FrameBytes {
    std::string base64;
    std::string bytes;
};

std::vector<FrameBytes> DecodedBase64(const std::vector<std::string>& frames) {
    std::vector<FrameBytes> decoded;
    for (const std::string& frame : frames) {
        decoded.push_back({frame, {}});
        if (!devtools::DecodeBase64(frame.data(), frame.size(), &decoded.back().bytes))
            bench::Fail(Bench, "a screencast frame is not base64");
    }
    return decoded;
}

double TimeDecode(bool (*decode)(const void*, size_t, devtools::DecodedImage*, std::string*), const std::string& bytes,
                  devtools::DecodedImage* image) {
    std::string error;
    double start = bench::Now();
    if (!decode(bytes.data(), bytes.size(), image, &error)) bench::Fail(Bench, "a frame does not decode: " + error);
    return bench::Now() - start;
}

void SayTimes(const char* what, const std::vector<double>& samples) {
    bench::Say(Bench, "%s: median %.2f ms, 90th percentile %.2f ms, best %.2f ms (%d decodes)", what,
               bench::Median(samples) * 1000, bench::Percentile(samples, 0.9) * 1000, bench::Best(samples) * 1000,
               int(samples.size()));
}

struct DecodeTimes {
    std::vector<double> turbo, reused, wic, base64, compare;
    size_t bytes = 0;
};

// libjpeg-turbo into a buffer decoded into before: what the engine's decoding costs beyond the
// library's own work (a new 3.6 MB buffer for every frame).
double TimeDecodeIntoReusedBuffer(const std::string& bytes, std::vector<uint32_t>* pixels) {
    static tjhandle jpeg = tjInitDecompress();
    pixels->resize(size_t(Width) * Height);
    double start = bench::Now();
    if (tjDecompress2(jpeg, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()),
                      reinterpret_cast<unsigned char*>(pixels->data()), Width, Width * 4, Height, TJPF_BGRA,
                      TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0)
        bench::Fail(Bench, "a frame does not decode into the reused buffer");
    return bench::Now() - start;
}

// One page's JPEG frames through both decoders, frame by frame in turns.
void DecodeInTurns(const std::vector<FrameBytes>& jpegs, DecodeTimes* times) {
    devtools::DecodedImage ours, theirs, previous;
    std::vector<uint32_t> reused;
    for (const FrameBytes& frame : jpegs) {
        // As the engine does: into the buffer of the frame before last, which it has let go.
        std::swap(previous, ours);
        times->turbo.push_back(TimeDecode(devtools::DecodeJpeg, frame.bytes, &ours));
        times->reused.push_back(TimeDecodeIntoReusedBuffer(frame.bytes, &reused));
        times->wic.push_back(TimeDecode(devtools::DecodeWithWic, frame.bytes, &theirs));
        if (ours.width != Width || ours.height != Height || theirs.width != Width || theirs.height != Height)
            bench::Fail(Bench, "a frame is not 1280 x 720");
        std::string scratch;
        double start = bench::Now();
        devtools::DecodeBase64(frame.base64.data(), frame.base64.size(), &scratch);
        times->base64.push_back(bench::Now() - start);
        if (!previous.pixels.empty()) {
            start = bench::Now();
            devtools::ChangedRects(previous.pixels.data(), Width, Height, ours.pixels.data(), Width, Height);
            times->compare.push_back(bench::Now() - start);
        }
        times->bytes += frame.bytes.size();
    }
}

void SayDecodeTimes(const char* page, const DecodeTimes& times) {
    bench::Say(Bench, "%s: %d JPEG frames, %d KB each on average, quality %d", page, int(times.turbo.size()),
               int(times.bytes / times.turbo.size() / 1024), JpegQuality);
    std::string what = std::string(page) + ", JPEG frame, libjpeg-turbo to BGRA (now)";
    SayTimes(what.c_str(), times.turbo);
    what = std::string(page) + ", JPEG frame, libjpeg-turbo into a reused buffer";
    SayTimes(what.c_str(), times.reused);
    what = std::string(page) + ", JPEG frame, WIC to BGRA (before)";
    SayTimes(what.c_str(), times.wic);
    what = std::string(page) + ", the frame's base64 text to bytes";
    SayTimes(what.c_str(), times.base64);
    what = std::string(page) + ", the frame compared with the one before";
    SayTimes(what.c_str(), times.compare);
    bench::Say(Bench, "%s: libjpeg-turbo against WIC: %.1f x faster by medians, %.1f x by 90th percentiles", page,
               bench::Median(times.wic) / bench::Median(times.turbo),
               bench::Percentile(times.wic, 0.9) / bench::Percentile(times.turbo, 0.9));
}

std::vector<FrameBytes> PageFrames(Engine& engine, bench::BareClient& bare, const char* page, int quality, size_t count) {
    bare.Start(engine.PageUrl(page), Width, Height, quality);
    std::vector<FrameBytes> frames = DecodedBase64(bare.CollectFrames(count));
    bare.Stop();
    return frames;
}

// The same frames through the engine's decoders and WIC: JPEG of the animated page (mostly
// white) and of a busy one (text, a gradient, a noisy picture), and the still page's PNG.
void CompareDecoders(Engine& engine, bench::BareClient& bare) {
    std::vector<FrameBytes> animated = PageFrames(engine, bare, "animation.html", JpegQuality, DecodedFrames);
    std::vector<FrameBytes> busy = PageFrames(engine, bare, "busy.html", JpegQuality, DecodedFrames);
    std::vector<FrameBytes> still = PageFrames(engine, bare, "static.html", 0, 1);

    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    DecodeTimes animatedTimes, busyTimes;
    std::vector<double> spng, wicPng;
    devtools::DecodedImage ours, theirs;
    for (int round = 0; round < DecodeRounds; ++round) {
        DecodeInTurns(animated, &animatedTimes);
        DecodeInTurns(busy, &busyTimes);
        for (size_t i = 0; i < DecodedFrames / 2; ++i) {
            spng.push_back(TimeDecode(devtools::DecodePng, still[0].bytes, &ours));
            wicPng.push_back(TimeDecode(devtools::DecodeWithWic, still[0].bytes, &theirs));
            if (ours.pixels != theirs.pixels) bench::Fail(Bench, "libspng and WIC read the PNG frame differently");
        }
    }
    devtools::ReleaseImageDecoder();
    CoUninitialize();

    bench::Say(Bench, "decoders: %s, libspng with zlib; against Wine's WIC", devtools::JpegDecoderVersion());
    SayDecodeTimes("animated page", animatedTimes);
    SayDecodeTimes("busy page", busyTimes);
    bench::Say(Bench, "still page: one PNG frame of %d KB", int(still[0].bytes.size() / 1024));
    SayTimes("still page, PNG frame, libspng to BGRA (now)", spng);
    SayTimes("still page, PNG frame, WIC to BGRA (before)", wicPng);
    bench::Say(Bench, "still page: libspng against WIC: %.1f x faster by medians, %.1f x by 90th percentiles",
               bench::Median(wicPng) / bench::Median(spng), bench::Percentile(wicPng, 0.9) / bench::Percentile(spng, 0.9));
    std::vector<double> allTurbo = animatedTimes.turbo, allWic = animatedTimes.wic;
    allTurbo.insert(allTurbo.end(), busyTimes.turbo.begin(), busyTimes.turbo.end());
    allWic.insert(allWic.end(), busyTimes.wic.begin(), busyTimes.wic.end());
    double median = bench::Median(allWic) / bench::Median(allTurbo);
    bench::Say(Bench, "both pages' JPEG frames: libjpeg-turbo against WIC: %.1f x faster by medians (%.2f against %.2f "
               "ms), %.1f x by 90th percentiles", median, bench::Median(allTurbo) * 1000, bench::Median(allWic) * 1000,
               bench::Percentile(allWic, 0.9) / bench::Percentile(allTurbo, 0.9));
    char target[96];
    snprintf(target, sizeof target, "JPEG decoding at least %.0f x faster than WIC (medians)", TargetOfWic);
    bench::Verdict(Bench, target, median >= TargetOfWic);
}

}  // namespace

int main() {
    Engine engine;
    engine.Start();
    bench::BareClient bare(Bench);
    bare.Open();

    CompareDecoders(engine, bare);
    CompareWithBareClient(engine, bare);
    // Below the moving block: only the background flips there.
    CompareLatencies(engine, bare, "animation.html", 620, 400);
    CompareLatencies(engine, bare, "static.html", 400, 400);
    CompareIdleCpu(engine);

    bare.Close();
    engine.Stop();
    return 0;
}
