// What the Present hook costs the game while the overlay is Hidden: calls through the hooked
// entry (jump, relay, PresentHook, trampoline) against calls straight through the trampoline.
//
// The hook is the module's own: the project's detour engine on the Present entry of a real
// Direct3D 9 device (Wine's), PresentHook as the detour, the overlay set up by its first call
// with the module's fonts. Wine's Present itself takes tens of microseconds and varies by more
// than the hook costs, so the figure is taken on a function of the same signature hooked the same
// way, through the same PresentHook: only what the two paths do differently is measured. The
// real device's figures follow for scale.
#include <d3d9.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/host_interface.h"
#include "core/overlay.h"
#include "core/overlay.h"
#include "hooking/hook_engine.h"
#include "host/render_hook.h"

namespace {

const char Bench[] = "present";
constexpr double TargetNs = 3.0;

// The host's globals that the overlay's set-up reads (the game window, the screen size) live in
// this zeroed array: the program is linked at the host's image base, like the game stand-in, so
// the array covers their addresses.
__attribute__((aligned(4096))) uint8_t HostArena[0xA00000];

bool PrepareHostGlobals(HWND window, UINT width, UINT height) {
    auto begin = reinterpret_cast<uintptr_t>(HostArena);
    if (begin > host::WindowHandle || begin + sizeof HostArena < host::ScreenSize + 8) return false;
    host::At<HWND>(host::WindowHandle) = window;
    host::At<uint32_t>(host::ScreenSize) = width;
    host::At<uint32_t>(host::ScreenSize + 4) = height;
    return true;
}

// A function shaped like Present, with a body the compiler cannot drop.
volatile LONG StubPresentCalls = 0;
__attribute__((noinline)) HRESULT STDMETHODCALLTYPE StubPresent(IDirect3DDevice9*, const RECT*, const RECT*, HWND,
                                                                const RGNDATA*) {
    StubPresentCalls = StubPresentCalls + 1;
    return S_OK;
}

// An entry that jumps straight to PresentHook (jmp rel32), as the patch does on i686, where no
// relay is needed: the x86-64 test build's relay left out. Null if no memory within reach.
PresentType DirectlyPatchedEntry() {
    auto detour = reinterpret_cast<uintptr_t>(&PresentHook);
    for (uintptr_t at = 0x10000000; at < 0x70000000; at += 0x1000000) {
        auto* code = static_cast<uint8_t*>(
            VirtualAlloc(reinterpret_cast<void*>(at), 4096, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE));
        if (!code) continue;
        int64_t distance = static_cast<int64_t>(detour) - static_cast<int64_t>(reinterpret_cast<uintptr_t>(code) + 5);
        if (distance != static_cast<int32_t>(distance)) return nullptr;
        int32_t rel = static_cast<int32_t>(distance);
        code[0] = 0xE9;
        memcpy(code + 1, &rel, 4);
        FlushInstructionCache(GetCurrentProcess(), code, 5);
        return reinterpret_cast<PresentType>(code);
    }
    return nullptr;
}

// Seconds for `calls` calls of `present`, called through a pointer the compiler must reload.
double TimeCalls(PresentType volatile* present, IDirect3DDevice9* device, int calls) {
    double start = bench::Now();
    for (int i = 0; i < calls; ++i) (*present)(device, nullptr, nullptr, nullptr, nullptr);
    return bench::Now() - start;
}

struct Comparison {
    double hookedNs, directNs;   // median per call of each path
    double addedNs;              // median of the per-round differences
    double spreadNs;             // half the distance between the differences' quartiles
    double bestAddedNs;          // fastest round of one path against the fastest of the other:
                                 // the machine's other work only ever adds time
};

// Rounds of `calls` calls through each path, the order swapped every round so that a change of
// machine load falls on both alike.
Comparison Compare(PresentType hooked, PresentType direct, IDirect3DDevice9* device, int rounds, int calls) {
    PresentType volatile hookedPointer = hooked;
    PresentType volatile directPointer = direct;
    std::vector<double> hookedTimes, directTimes, differences;
    TimeCalls(&hookedPointer, device, calls / 10 + 1);  // warm caches and predictors
    TimeCalls(&directPointer, device, calls / 10 + 1);
    for (int round = 0; round < rounds; ++round) {
        double h, d;
        if (round % 2) {
            h = TimeCalls(&hookedPointer, device, calls);
            d = TimeCalls(&directPointer, device, calls);
        } else {
            d = TimeCalls(&directPointer, device, calls);
            h = TimeCalls(&hookedPointer, device, calls);
        }
        hookedTimes.push_back(h / calls * 1e9);
        directTimes.push_back(d / calls * 1e9);
        differences.push_back((h - d) / calls * 1e9);
    }
    std::vector<double> sorted = differences;
    std::sort(sorted.begin(), sorted.end());
    double spread = (sorted[sorted.size() * 3 / 4] - sorted[sorted.size() / 4]) / 2;
    return {bench::Median(hookedTimes), bench::Median(directTimes), bench::Median(differences), spread,
            bench::Best(hookedTimes) - bench::Best(directTimes)};
}

PresentType VtablePresent(IDirect3DDevice9* device) {
    return reinterpret_cast<PresentType>((*reinterpret_cast<void***>(device))[17]);
}

}  // namespace

int main() {
    const UINT width = 64, height = 64;
    HWND window = CreateWindowExW(0, L"STATIC", L"present bench", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 200,
                                  nullptr, nullptr, nullptr, nullptr);
    if (!window) bench::Fail(Bench, "no window");
    if (!PrepareHostGlobals(window, width, height)) bench::Fail(Bench, "the host's addresses cannot be mapped");
    // The overlay's fonts are the module's resources 101 and 102.
    std::wstring module = bench::BinDir() + L"src\\orvelane.asi";
    Overlay().moduleHandle = LoadLibraryExW(module.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!Overlay().moduleHandle) bench::Fail(Bench, "cannot open " + bench::Narrow(module));
    IDirect3DDevice9* device = bench::CreateWindowedDevice(window, width, height);
    if (!device) bench::Fail(Bench, "no Direct3D 9 device");

    void* presentEntry = reinterpret_cast<void*>(VtablePresent(device));
    if (HookInitialize() != HookStatus::Ok ||
        HookCreate(presentEntry, reinterpret_cast<void*>(&PresentHook), reinterpret_cast<void**>(&PresentTrampoline)) !=
            HookStatus::Ok ||
        HookEnable(presentEntry) != HookStatus::Ok)
        bench::Fail(Bench, "the Present entry cannot be hooked");
    // The first call sets the overlay up, as in the game.
    OverlaySetRaw(Hidden);
    if (FAILED(device->Present(nullptr, nullptr, nullptr, nullptr)) || OverlayUnavailable())
        bench::Fail(Bench, "the overlay did not set up (fonts?)");

    // The hook's cost on a Present-shaped function, through the same PresentHook.
    PresentType realTrampoline = PresentTrampoline;
    PresentType stubTrampoline = nullptr;
    if (HookCreate(reinterpret_cast<void*>(&StubPresent), reinterpret_cast<void*>(&PresentHook),
                   reinterpret_cast<void**>(&stubTrampoline)) != HookStatus::Ok ||
        HookEnable(reinterpret_cast<void*>(&StubPresent)) != HookStatus::Ok)
        bench::Fail(Bench, "the Present-shaped function cannot be hooked");
    PresentTrampoline = stubTrampoline;
    const int rounds = 41, calls = 2000000;
    Comparison isolated = Compare(&StubPresent, stubTrampoline, device, rounds, calls);
    long long expected = 2LL * rounds * calls + 2LL * (calls / 10 + 1);
    if (StubPresentCalls != static_cast<LONG>(expected)) bench::Fail(Bench, "calls went astray");
    // The same, with PresentHook called straight (no patched entry, no relay): what the
    // detour's body costs on its own.
    Comparison body = Compare(&PresentHook, stubTrampoline, device, rounds, calls);
    // And through an entry patched with a direct jump, the patch's shape on i686 (the x86_64 body).
    PresentType directEntry = DirectlyPatchedEntry();
    if (!directEntry) bench::Fail(Bench, "no memory within a jump's reach of PresentHook");
    Comparison direct = Compare(directEntry, stubTrampoline, device, rounds, calls);
    PresentTrampoline = realTrampoline;

    bench::Say(Bench, "hooked Present (Hidden) %.2f ns/call, through the trampoline %.2f ns/call (medians of %d x %d calls)",
               isolated.hookedNs, isolated.directNs, rounds, calls);
    bench::Say(Bench, "added by the hook: %.2f ns/call fastest against fastest; median of the paired rounds %.2f ns/call "
               "(+-%.2f); ratio %.2f x the direct call",
               isolated.bestAddedNs, isolated.addedNs, isolated.spreadNs, isolated.hookedNs / isolated.directNs);
    bench::Say(Bench, "parts (fastest against fastest): PresentHook's body %.2f ns/call, the patched entry and its relay "
               "%.2f ns/call",
               body.bestAddedNs, isolated.bestAddedNs - body.bestAddedNs);
    bench::Say(Bench, "the x86_64 body behind an entry jumping straight to it (the i686 patch's shape, not the i686 "
               "code, which scripts/bench reads from its disassembly): added %.2f ns/call fastest against fastest, "
               "median %.2f ns/call (+-%.2f)",
               direct.bestAddedNs, direct.addedNs, direct.spreadNs);

    // For scale: the same comparison on Wine's Present of a 64 x 64 back buffer.
    Comparison real = Compare(VtablePresent(device), realTrampoline, device, 10, 50);
    bench::Say(Bench, "real device: hooked %.1f us/call, through the trampoline %.1f us/call, difference %.0f ns (+-%.0f)",
               real.hookedNs / 1000, real.directNs / 1000, real.addedNs, real.spreadNs);

    char target[64];
    snprintf(target, sizeof target, "at most %.0f ns added per hidden Present", TargetNs);
    // The median of the paired rounds: the fastest round alone flatters a busy machine.
    bench::Verdict(Bench, std::string(target) + ", x86_64 build (relay), median of paired rounds",
                   isolated.addedNs <= TargetNs);

    HookUninitialize();
    ShutdownOverlay();
    device->Release();
    DestroyWindow(window);
    return 0;
}
