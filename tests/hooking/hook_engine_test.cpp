// The engine on live code: x86-64 functions written as machine code into executable memory,
// so their first instructions are exactly the ones under test, and a real Direct3D 9 device.
#include <gtest/gtest.h>

#include <windows.h>
#include <d3d9.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "hooking/hook_engine.h"

#if defined(__x86_64__)

namespace {

using IntFunction = int (*)(int);

// One page of code and data, filled with int3.
class CodePage {
public:
    // Reserves and commits one page as read-write-execute, so the tests can write machine code and
    // data into it, call into it, and let the engine patch it.
    CodePage() {
        base_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
        std::memset(base_, 0xCC, 4096);
    }
    // Size 0 with MEM_RELEASE frees the whole reservation. Copying is deleted so that only one
    // object ever releases the page.
    ~CodePage() { VirtualFree(base_, 0, MEM_RELEASE); }
    CodePage(const CodePage&) = delete;
    CodePage& operator=(const CodePage&) = delete;

    // All three views add the offset to the page base, so callers must keep offsets and their
    // widths inside the 4096 bytes.
    uint8_t* At(size_t offset) const { return base_ + offset; }
    IntFunction Function(size_t offset) const { return reinterpret_cast<IntFunction>(base_ + offset); }
    int32_t& Data(size_t offset) const { return *reinterpret_cast<int32_t*>(base_ + offset); }

    void Put(size_t offset, std::initializer_list<uint8_t> bytes) { std::copy(bytes.begin(), bytes.end(), base_ + offset); }
    // The rel32 field at `field`, relative to the end of the field, pointing at `dest`.
    void PutRel32(size_t field, size_t dest) {
        // The displacement is measured from the end of the four-byte field. For example, the call
        // at kCallFirst has its field at 0x41 and points at kAddTen (0): 0 - 0x45 = -0x45. Offsets
        // inside one page keep the difference within int32.
        int32_t rel = static_cast<int32_t>(dest) - static_cast<int32_t>(field + 4);
        std::memcpy(base_ + field, &rel, 4);
    }

private:
    uint8_t* base_;
};

// Detours add this to the original result, so a caller can tell which path ran: 19 means the
// original code ran, and 5019 means the call went through the detour.
constexpr int kDetourBonus = 5000;
// Set from the trampoline that HookCreate returns. The detour calls it to run the target's own
// code without re-entering the detour.
IntFunction Original = nullptr;
// Atomic because worker threads in the toggling test increment it concurrently.
std::atomic<int> DetourCalls{0};

int AddBonusDetour(int x) {
    // Calls made directly through Original do not pass through here, so this counts only calls
    // that entered via the patched target.
    ++DetourCalls;
    return Original(x) + kDetourBonus;
}

class HookEngineTest : public testing::Test {
protected:
    void SetUp() override {
        // Every fixture test starts from a fresh engine. The globals are reset so that trampolines
        // and counts from an earlier test cannot leak into this one.
        ASSERT_EQ(HookInitialize(), HookStatus::Ok);
        Original = nullptr;
        DetourCalls = 0;
    }
    // Member destructors run after TearDown, so every hook is removed before page_ frees the code
    // it patched.
    void TearDown() override { HookUninitialize(); }

    // Functions of one int argument (ecx) returning eax, each starting with a different kind
    // of instruction.
    enum : size_t {
        // Each function gets its own 0x40-byte slot, and the data sits at 0x400, past all the
        // code.
        kAddTen = 0x000,       // lea eax, [rcx+10]; ret
        kCallFirst = 0x040,    // call AddTen; add eax, 2; ret
        kJccFirst = 0x080,     // test ecx, ecx; je zero; lea eax, [rcx+1]; ret; zero: mov eax, 999; ret
        kRipFirst = 0x0C0,     // mov eax, [rip -> kRipData]; add eax, ecx; ret
        kJumpFirst = 0x100,    // jmp AddTen (as a function hooked by someone else starts)
        kRetPadding = 0x140,   // xor eax, eax; ret; int3 padding
        // The second argument arrives in rdx under the Windows x64 calling convention. That is the
        // counter pointer passed by the workers.
        kCounted = 0x180,      // (x, counter): lock inc dword [rdx]; nop; lea eax, [rcx+1]; ret
        kRipData = 0x400,
        kCounter = 0x408,
    };

    void WriteFunctions() {
        // Same bytes as the comment on kAddTen, so AddTen(x) returns x + 10.
        page_.Put(kAddTen, {0x8D, 0x41, 0x0A, 0xC3});
        page_.Put(kCallFirst, {0xE8, 0, 0, 0, 0, 0x83, 0xC0, 0x02, 0xC3});
        // The call is five bytes and its field ends the instruction, so the field's end is the
        // return address.
        page_.PutRel32(kCallFirst + 1, kAddTen);
        // je +4 skips the four bytes of lea and ret, so an input of 0 lands on mov eax, 999.
        page_.Put(kJccFirst, {0x85, 0xC9, 0x74, 0x04, 0x8D, 0x41, 0x01, 0xC3, 0xB8, 0xE7, 0x03, 0x00, 0x00, 0xC3});
        page_.Put(kRipFirst, {0x8B, 0x05, 0, 0, 0, 0, 0x01, 0xC8, 0xC3});
        // No immediate follows the displacement, so the field ends with the instruction and RIP
        // there is kRipFirst + 6.
        page_.PutRel32(kRipFirst + 2, kRipData);
        page_.Data(kRipData) = 1000;
        page_.Put(kJumpFirst, {0xE9, 0, 0, 0, 0});
        page_.PutRel32(kJumpFirst + 1, kAddTen);
        page_.Put(kRetPadding, {0x31, 0xC0, 0xC3, 0xCC, 0xCC, 0xCC});
        // The contended locked increment is where a thread is most often stopped, and the
        // instruction after it starts inside the patch.
        page_.Put(kCounted, {0xF0, 0xFF, 0x02, 0x90, 0x8D, 0x41, 0x01, 0xC3});
        page_.Data(kCounter) = 0;
        // Required after writing instructions, so that the processor executes the new bytes and
        // not stale ones.
        FlushInstructionCache(GetCurrentProcess(), page_.At(0), 4096);
    }

    // A copy of the bytes, so a snapshot stays fixed while the engine patches the page.
    std::vector<uint8_t> Bytes(size_t offset, size_t count) const {
        return std::vector<uint8_t>(page_.At(offset), page_.At(offset) + count);
    }

    CodePage page_;
};

TEST_F(HookEngineTest, HooksFunctionsWithVariedFirstInstructions) {
    WriteFunctions();
    struct Case {
        const char* name;
        size_t offset;
        int inputs[2];
        int originals[2];
    };
    // Expected originals, traced through the code: call adds 10 then 2 (7→19, -3→9); jcc gives 999
    // for 0 and x+1 otherwise; the load adds 1000; the jump reaches AddTen (4→14); xor/ret returns
    // 0.
    const Case cases[] = {
        {"call rel32", kCallFirst, {7, -3}, {19, 9}},
        {"jcc rel8", kJccFirst, {0, 5}, {999, 6}},
        {"rip-relative load", kRipFirst, {3, 0}, {1003, 1000}},
        {"jmp rel32", kJumpFirst, {4, 0}, {14, 10}},
        {"ret then padding", kRetPadding, {4, 9}, {0, 0}},
    };
    // Kept so that the moved RIP-relative load can be called after the loop, once every hook is
    // disabled but its trampoline still exists.
    IntFunction ripTrampoline = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IntFunction target = page_.Function(c.offset);
        void* address = page_.At(c.offset);
        // Snapshot of the first five bytes, used to observe that enabling changes the entry and
        // that disabling restores it exactly.
        std::vector<uint8_t> before = Bytes(c.offset, 5);
        void* trampoline = nullptr;
        HookStatus created = HookCreate(address, reinterpret_cast<void*>(&AddBonusDetour), &trampoline);
        ASSERT_EQ(created, HookStatus::Ok) << HookStatusName(created);
        Original = reinterpret_cast<IntFunction>(trampoline);
        if (c.offset == kRipFirst) ripTrampoline = Original;
        // Creating a hook must not yet change how the target runs.
        for (int i = 0; i < 2; ++i) EXPECT_EQ(target(c.inputs[i]), c.originals[i]) << "created, not yet enabled";

        ASSERT_EQ(HookEnable(address), HookStatus::Ok);
        EXPECT_NE(Bytes(c.offset, 5), before);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(target(c.inputs[i]), c.originals[i] + kDetourBonus);
            // The trampoline reproduces the original result from its relocated copy of the moved
            // instructions.
            EXPECT_EQ(Original(c.inputs[i]), c.originals[i]);
        }

        ASSERT_EQ(HookDisable(address), HookStatus::Ok);
        // Disabling puts back the exact original bytes, not just equivalent code.
        EXPECT_EQ(Bytes(c.offset, 5), before);
        EXPECT_EQ(target(c.inputs[0]), c.originals[0]);

        // A hook toggles repeatedly and keeps the same trampoline.
        ASSERT_EQ(HookEnable(address), HookStatus::Ok);
        EXPECT_EQ(target(c.inputs[1]), c.originals[1] + kDetourBonus);
        ASSERT_EQ(HookDisable(address), HookStatus::Ok);
    }
    // The moved load reads the original location, not a copy of the value.
    page_.Data(kRipData) = 2000;
    ASSERT_NE(ripTrampoline, nullptr);
    EXPECT_EQ(ripTrampoline(1), 2001);
    // Each case enters the detour twice while first enabled and once after re-enabling: 3 × 5
    // cases = 15. Calls made through Original and ripTrampoline are not counted.
    EXPECT_EQ(DetourCalls.load(), 15);
}

TEST_F(HookEngineTest, AnswersMisuseWithStatusesAndNoEffect) {
    WriteFunctions();
    void* target = page_.At(kCallFirst);
    void* detour = reinterpret_cast<void*>(&AddBonusDetour);
    std::vector<uint8_t> before = Bytes(kCallFirst, 5);
    int data = 0;

    // SetUp already initialized the engine.
    EXPECT_EQ(HookInitialize(), HookStatus::AlreadyInitialized);
    EXPECT_EQ(HookDisable(target), HookStatus::NotCreated);
    EXPECT_EQ(HookEnable(target), HookStatus::NotCreated);
    // A stack variable and a null pointer are not executable code, and neither is a detour that
    // points at data.
    EXPECT_EQ(HookCreate(&data, detour, nullptr), HookStatus::NotExecutable);
    EXPECT_EQ(HookCreate(nullptr, detour, nullptr), HookStatus::NotExecutable);
    EXPECT_EQ(HookCreate(target, &data, nullptr), HookStatus::NotExecutable);
    // None of the refused calls may touch the target.
    EXPECT_EQ(Bytes(kCallFirst, 5), before);

    void* trampoline = nullptr;
    ASSERT_EQ(HookCreate(target, detour, &trampoline), HookStatus::Ok);
    Original = reinterpret_cast<IntFunction>(trampoline);
    EXPECT_EQ(HookCreate(target, detour, &trampoline), HookStatus::AlreadyCreated);
    // A freshly created hook starts out disabled.
    EXPECT_EQ(HookDisable(target), HookStatus::AlreadyDisabled);
    EXPECT_EQ(Bytes(kCallFirst, 5), before);
    ASSERT_EQ(HookEnable(target), HookStatus::Ok);
    EXPECT_EQ(HookEnable(target), HookStatus::AlreadyEnabled);
    // 1 + 10 + 2 = 13 from the original, plus the bonus from the detour.
    EXPECT_EQ(page_.Function(kCallFirst)(1), 13 + kDetourBonus);
    EXPECT_EQ(DetourCalls.load(), 1);
}

// Plain TEST, not the fixture, so the engine is never initialized here.
TEST(HookEngineLifecycle, EverythingFailsHarmlesslyBeforeInitialize) {
    CodePage page;
    // The same lea as kAddTen, followed by padding, so 1 gives 11.
    page.Put(0, {0x8D, 0x41, 0x0A, 0x90, 0x90, 0xC3});
    void* target = page.At(0);
    EXPECT_EQ(HookDisable(target), HookStatus::NotInitialized);
    EXPECT_EQ(HookEnable(target), HookStatus::NotInitialized);
    void* trampoline = nullptr;
    EXPECT_EQ(HookCreate(target, reinterpret_cast<void*>(&AddBonusDetour), &trampoline), HookStatus::NotInitialized);
    // A failed create leaves the trampoline output untouched.
    EXPECT_EQ(trampoline, nullptr);
    EXPECT_EQ(HookUninitialize(), HookStatus::NotInitialized);
    EXPECT_EQ(page.Function(0)(1), 11);
}

TEST_F(HookEngineTest, UninitializeTakesOutEveryHook) {
    WriteFunctions();
    const size_t targets[] = {kCallFirst, kJccFirst, kRipFirst};
    // Covers every function slot up to the data at 0x400.
    std::vector<uint8_t> before = Bytes(0, 0x400);
    for (size_t offset : targets)
        ASSERT_EQ(HookCreate(page_.At(offset), reinterpret_cast<void*>(&AddBonusDetour), nullptr), HookStatus::Ok);
    // kJccFirst stays created but disabled, so uninitializing must handle both enabled and merely
    // created hooks.
    ASSERT_EQ(HookEnable(page_.At(kCallFirst)), HookStatus::Ok);
    ASSERT_EQ(HookEnable(page_.At(kRipFirst)), HookStatus::Ok);
    EXPECT_NE(Bytes(0, 0x400), before);

    ASSERT_EQ(HookUninitialize(), HookStatus::Ok);
    EXPECT_EQ(Bytes(0, 0x400), before);
    // Both targets return their original values again: 1 + 12 = 13 and 1 + 1000 = 1001.
    EXPECT_EQ(page_.Function(kCallFirst)(1), 13);
    EXPECT_EQ(page_.Function(kRipFirst)(1), 1001);
    EXPECT_EQ(HookEnable(page_.At(kCallFirst)), HookStatus::NotInitialized);
    EXPECT_EQ(HookUninitialize(), HookStatus::NotInitialized);

    // The engine starts afresh.
    ASSERT_EQ(HookInitialize(), HookStatus::Ok);
    void* trampoline = nullptr;
    ASSERT_EQ(HookCreate(page_.At(kCallFirst), reinterpret_cast<void*>(&AddBonusDetour), &trampoline), HookStatus::Ok);
    Original = reinterpret_cast<IntFunction>(trampoline);
    ASSERT_EQ(HookEnable(page_.At(kCallFirst)), HookStatus::Ok);
    EXPECT_EQ(page_.Function(kCallFirst)(1), 13 + kDetourBonus);
}

TEST_F(HookEngineTest, RefusesTargetsThatCannotBeMoved) {
    struct Case {
        const char* name;
        std::initializer_list<uint8_t> code;
    };
    // Each case fails for its own reason. jrcxz has only an 8-bit offset. A ret is followed by
    // more code inside the patch. A jump lands in the middle of the mov. The opcode is invalid in
    // 64-bit mode. The call pushes its own next address, which pop rax then reads, so a moved copy
    // would push the trampoline's address instead.
    const Case cases[] = {
        {"jrcxz", {0xE3, 0x10, 0x8D, 0x41, 0x01, 0xC3}},
        {"ret before code", {0x31, 0xC0, 0xC3, 0x48, 0x89, 0xC8, 0xC3}},
        {"jmp into a moved instruction", {0xEB, 0x01, 0xB8, 0x01, 0x00, 0x00, 0x00, 0xC3}},
        {"invalid on x86-64", {0x06, 0x90, 0x90, 0x90, 0x90, 0xC3}},
        {"call to the next instruction", {0xE8, 0, 0, 0, 0, 0x58, 0xC3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh page, so bytes from a previous case cannot follow the code.
        CodePage page;
        page.Put(0, c.code);
        std::vector<uint8_t> before(page.At(0), page.At(0) + c.code.size());
        void* trampoline = nullptr;
        EXPECT_EQ(HookCreate(page.At(0), reinterpret_cast<void*>(&AddBonusDetour), &trampoline),
                  HookStatus::UnsupportedFunction);
        EXPECT_EQ(trampoline, nullptr);
        // A refused create registers nothing that could later be enabled.
        EXPECT_EQ(HookEnable(page.At(0)), HookStatus::NotCreated);
        EXPECT_EQ(std::vector<uint8_t>(page.At(0), page.At(0) + c.code.size()), before);
    }
}

// Workers call a function whose first instructions count every run, while the main thread
// enables and disables its hook: every call must run the function's code exactly once (through
// the trampoline or not) and return the right value, also for threads stopped inside the patch.
using CountedFunction = int (*)(int, volatile int32_t*);
CountedFunction OriginalCounted = nullptr;

int CountedDetour(int x, volatile int32_t* counter) {
    ++DetourCalls;
    return OriginalCounted(x, counter) + kDetourBonus;
}

TEST_F(HookEngineTest, TogglesHookWhileOtherThreadsRunTheTarget) {
    WriteFunctions();
    auto target = reinterpret_cast<CountedFunction>(page_.At(kCounted));
    // The pointer is volatile so that every read goes back to memory that the workers' lock inc
    // updates.
    volatile int32_t* counter = &page_.Data(kCounter);
    void* trampoline = nullptr;
    ASSERT_EQ(HookCreate(page_.At(kCounted), reinterpret_cast<void*>(&CountedDetour), &trampoline), HookStatus::Ok);
    OriginalCounted = reinterpret_cast<CountedFunction>(trampoline);

    constexpr int kWorkers = 3;
    constexpr int kRounds = 150;
    std::atomic<bool> stop{false};
    std::atomic<long long> calls{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([&, w] {
            long long made = 0;
            // x stays below 0x10000, so x + 1 + kDetourBonus cannot overflow.
            for (int x = w; !stop; x = (x + 7) & 0xFFFF, ++made) {
                int result = target(x, counter);
                // Any result other than the original value or the detoured value means a call ran
                // a broken mix of code.
                if (result != x + 1 && result != x + 1 + kDetourBonus) ++wrong;
            }
            // Each worker adds its total once, after stop, so the final comparison sees every call
            // made.
            calls += made;
        });

    // Each phase lasts until the workers have been seen running in it, within a bound of wall
    // clock so that a hook that stops the workers fails the test instead of hanging it.
    auto waitUntil = [](auto done) {
        // 30 seconds of wall clock per phase.
        ULONGLONG deadline = GetTickCount64() + 30000;
        while (!done()) {
            if (GetTickCount64() > deadline) return false;
            SwitchToThread();
        }
        return true;
    };
    // The target counts in 32 bits and wraps on a long run: compare in that width.
    auto countedSince = [&](uint32_t start) { return static_cast<uint32_t>(*counter) - start; };
    bool running = true;
    for (int round = 0; round < kRounds && running; ++round) {
        ASSERT_EQ(HookEnable(page_.At(kCounted)), HookStatus::Ok);
        int detoured = DetourCalls;
        // More than ten new detour calls show that workers really ran through the enabled hook in
        // this round.
        running = waitUntil([&] { return DetourCalls > detoured + 10; });
        EXPECT_TRUE(running) << "no worker reached the detour in round " << round;
        // Disabled before any break, so that a failed round does not leave the patch in place
        // while the workers keep running.
        ASSERT_EQ(HookDisable(page_.At(kCounted)), HookStatus::Ok);
        if (!running) break;
        int detouredAtDisable = DetourCalls;
        uint32_t counted = static_cast<uint32_t>(*counter);
        running = waitUntil([&] { return countedSince(counted) > 10; });
        EXPECT_TRUE(running) << "no worker ran the target's own code in round " << round;
        // Each of the kWorkers threads can be inside at most one detour call at the moment of
        // disabling, so at most that many may finish afterwards.
        EXPECT_LE(DetourCalls - detouredAtDisable, kWorkers) << "only calls already inside the detour may end there";
    }
    stop = true;
    for (std::thread& worker : workers) worker.join();

    EXPECT_EQ(wrong, 0);
    // Every call runs the lock inc exactly once, whether it goes directly or through the
    // trampoline, so the counter must equal the number of calls, compared in 32 bits.
    EXPECT_EQ(static_cast<uint32_t>(*counter), static_cast<uint32_t>(calls.load()));
    EXPECT_LE(DetourCalls.load(), calls.load());
}

// Present (slot 17) of a real device, as the overlay hooks it.
IDirect3DDevice9* PresentDevice = nullptr;
// Starts as a failure code, so a detour that never ran cannot leave it equal to D3D_OK.
HRESULT PresentResult = E_FAIL;
using PresentFunction = HRESULT(STDMETHODCALLTYPE*)(IDirect3DDevice9*, const RECT*, const RECT*, HWND, const RGNDATA*);
PresentFunction OriginalPresent = nullptr;

// Records the device and the result, so the test can check that the detour saw the real
// this-pointer and passed back Present's own answer.
HRESULT STDMETHODCALLTYPE PresentDetour(IDirect3DDevice9* device, const RECT* source, const RECT* dest, HWND window,
                                        const RGNDATA* dirty) {
    ++DetourCalls;
    PresentDevice = device;
    PresentResult = OriginalPresent(device, source, dest, window, dirty);
    return PresentResult;
}

TEST_F(HookEngineTest, HooksPresentOfRealDirect3D9Device) {
    // The predefined STATIC class needs no registration.
    HWND window = CreateWindowExW(0, L"STATIC", L"hooking", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 320, 240,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    D3DPRESENT_PARAMETERS parameters = {};
    parameters.Windowed = TRUE;
    parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    // In windowed mode, D3DFMT_UNKNOWN takes the current display format.
    parameters.BackBufferFormat = D3DFMT_UNKNOWN;
    parameters.hDeviceWindow = window;
    IDirect3DDevice9* device = nullptr;
    HRESULT created = d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                        D3DCREATE_SOFTWARE_VERTEXPROCESSING, &parameters, &device);
    ASSERT_EQ(created, D3D_OK);

    // The first pointer-sized field of a COM object is its vtable pointer.
    void** vtable = *reinterpret_cast<void***>(device);
    // In the IDirect3DDevice9 vtable, slot 17 is Present and slot 16 is Reset.
    void* present = vtable[17];
    void* reset = vtable[16];
    void* trampoline = nullptr;
    ASSERT_EQ(HookCreate(present, reinterpret_cast<void*>(&PresentDetour), &trampoline), HookStatus::Ok);
    OriginalPresent = reinterpret_cast<PresentFunction>(trampoline);
    ASSERT_EQ(HookEnable(present), HookStatus::Ok);
    // Reset's entry takes a hook as well; it is not called here.
    EXPECT_EQ(HookCreate(reset, reinterpret_cast<void*>(&PresentDetour), nullptr), HookStatus::Ok);
    EXPECT_EQ(HookEnable(reset), HookStatus::Ok);
    EXPECT_EQ(HookDisable(reset), HookStatus::Ok);

    device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 128, 255), 1.0f, 0);
    HRESULT result = device->Present(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(DetourCalls.load(), 1);
    EXPECT_EQ(PresentDevice, device);
    // The detour passes through whatever the original Present returned.
    EXPECT_EQ(result, PresentResult);
    EXPECT_EQ(result, D3D_OK);

    ASSERT_EQ(HookDisable(present), HookStatus::Ok);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    // With the hook disabled, Present runs directly and the count stays at 1.
    EXPECT_EQ(DetourCalls.load(), 1);

    device->Release();
    d3d->Release();
    DestroyWindow(window);
}

}  // namespace

#endif  // __x86_64__
