/*
 * Runs the page engine tests against the test bed's chromium. SetUp gives each test its own plugin
 * directory holding a copied libcef.dll and a devtools.json that attaches to that chromium, opens
 * a separate inspector connection for the test's own view of the pages, initializes the engine,
 * creates a windowed D3D9 device and then the browser manager. Tests drive the manager one frame
 * at a time, feed window messages to the active tab, read pixels from the manager's page texture,
 * and query or change pages through the inspector's protocol calls. TearDown undoes this in
 * reverse: engine shutdown, a wait for its pages and its library to go, then the device and the
 * window.
 */
#include "page_engine_fixture.h"

#include <cstring>

#include "../../testbed/game/png_file.h"
#include "browser_process.h"
#include "devtools_fixture.h"
#include "engine/engine_bootstrap.h"
#include "engine/engine_library.h"
#include "engine/version_check.h"
#include "core/overlay.h"
#include "ui/address_bar.h"
#include "windowed_device.h"

using testsupport::ArtifactsDir;
using testsupport::BinDir;

namespace devtoolstest {
namespace {

// Returned by TestDevice, which CreateDevice installs as PageTextureDevice so that page textures
// are made on this test's device; TearDown clears it.
IDirect3DDevice9* CurrentDevice = nullptr;
IDirect3DDevice9* TestDevice() { return CurrentDevice; }

// Serializes any JSON value, not only objects, so string results keep their quotes: a page's
// "Ivan" comes back as "\"Ivan\"" and the number 30 as "30". A null value or a failed dump gives
// "".
std::string Text(json_t* value) {
    char* dumped = json_dumps(value, JSON_ENCODE_ANY | JSON_COMPACT);
    std::string text = dumped ? dumped : "";
    free(dumped);
    return text;
}

}  // namespace

void PageEngineTest::SetUpTestSuite() {
    RequireChromium();
    RequirePageServer();
}

// Stops here if the suite's requirements already failed fatally, before any files, engine or
// device are made.
void PageEngineTest::SetUp() {
    ASSERT_FALSE(HasFatalFailure());
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Named after the test, so each test's engine works in its own directory.
    plugin_ = std::make_unique<testsupport::ScratchDir>(L"devtools_" + testsupport::Widen(info->name()));
    std::wstring cef = plugin_->Path() + L"cef\\";
    ASSERT_TRUE(CreateDirectoryW(cef.c_str(), nullptr));
    ASSERT_TRUE(CopyFileW((BinDir() + L"devtools\\runtime\\libcef.dll").c_str(), (cef + L"libcef.dll").c_str(), FALSE));
    ASSERT_TRUE(testsupport::WriteFileBytes(cef + L"devtools.json", DevToolsSettings()));

    // The test's own view of the pages.
    devtools::BrowserSettings attach;
    // This BrowserProcess only attaches to the running chromium to learn its WebSocket URL for the
    // inspector; the engine itself is set up separately below.
    attach.attach = ChromiumAttachAddress();
    devtools::BrowserProcess browser;
    std::string error;
    ASSERT_TRUE(browser.Start(attach, L"", 10000, &error)) << error;
    inspector_ = std::make_unique<devtools::ProtocolConnection>();
    ASSERT_TRUE(inspector_->Open(browser.WebSocketUrl(), devtools::Dispatcher(), 10000, &error)) << error;

    SetPluginDir(plugin_->Path());
    ASSERT_TRUE(LoadEngineLibraryFrom(cef));
    VersionCheckPending = false;
    CefSettings settings;
    FillEngineSettings(settings);
    ASSERT_TRUE(CefInitialize(CefMainArgs(GetModuleHandleW(nullptr)), settings, new DxCefApp, nullptr));
    // The device comes first because the manager is constructed with screen_, the size the device
    // was made at.
    ASSERT_NO_FATAL_FAILURE(CreateDevice());
    manager_ = new CBrowserManager(screen_);
}

std::string PageEngineTest::DevToolsSettings() { return "{\"attach\": \"" + ChromiumAttachAddress() + "\"}"; }

std::wstring PageEngineTest::CefDir() const { return plugin_->Path() + L"cef\\"; }

std::string PageEngineTest::EngineLogText() const {
    std::string log;
    testsupport::ReadFileBytes(CefDir() + L"debug.txt", log);
    return log;
}

// The manager is destroyed while the engine is still up, and only then is CEF shut down and the
// library unloaded. Because manager_ is nulled and the library's state is checked, a second call
// does nothing.
void PageEngineTest::ShutDownEngine() {
    if (manager_) manager_->Destroy();
    manager_ = nullptr;
    if (EngineLibraryLoaded()) {
        CefShutdown();
        UnloadEngineLibrary();
    }
}

void PageEngineTest::TearDown() {
    ShutDownEngine();
    // The engine's pages end with it.
    if (inspector_) {
        // Only page targets whose URL contains "/pages/" count, so chromium's other tabs don't
        // hold the test up.
        bool closed = WaitUntil([&] { return PageTargets("/pages/") == 0; });
        EXPECT_TRUE(closed) << "left open: " << testing::PrintToString(PageTargetUrls("/pages/")) << "\nengine log:\n"
                            << EngineLogText();
        CloseTargets("/pages/");  // what a failed test left, so that the next one starts clean
    }
    // The engine's own thread ends its connection and then lets the library go.
    EXPECT_TRUE(WaitUntil([] { return GetModuleHandleW(L"libcef.dll") == nullptr; }));
    if (inspector_) inspector_->Close();
    // Puts back the PageTextureDevice that CreateDevice saved, when one was saved.
    PageTextureDevice = gameDevice_ ? gameDevice_ : PageTextureDevice;
    if (device_) device_->Release();
    if (window_) DestroyWindow(window_);
    CurrentDevice = nullptr;
}

void PageEngineTest::CreateDevice() {
    window_ = CreateWindowExW(0, L"STATIC", L"page engine", WS_OVERLAPPEDWINDOW, 0, 0, int(screen_[0]), int(screen_[1]),
                              nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    device_ = testsupport::CreateWindowedDevice(window_, screen_[0], screen_[1]);
    ASSERT_NE(device_, nullptr);
    CurrentDevice = device_;
    gameDevice_ = PageTextureDevice;
    PageTextureDevice = TestDevice;
}

// Waits for the tab's address to equal the URL in its display form, for loading to end at progress
// 1.0, and then for a non-zero texel at the bottom middle of the content area as a sign the page
// has painted. The tab is returned even if these waits time out.
BrowserTab* PageEngineTest::OpenTab(const std::string& url) {
    manager_->OpenTab(url);
    BrowserTab* tab = manager_->ActiveTab();
    std::string address = url;
    NormalizeDisplayUrl(address);
    EXPECT_TRUE(FramesUntil([&] {
        return tab->view->HasBrowser() && tab->view->page.address == address && !tab->view->page.loading &&
               tab->view->page.progress == 1.0f;
    })) << url << " did not load";
    EXPECT_TRUE(FramesUntil([&] { return Texel(area_.width / 2, area_.height - 1) != 0; })) << url << " did not paint";
    return tab;
}

// One frame of the game: the content area is set again on every frame before the page states are
// synced and the frame updated.
void PageEngineTest::Frame() {
    manager_->SetContentArea(float(area_.x), float(area_.y), float(area_.width), float(area_.height));
    manager_->SyncPageStates();
    manager_->UpdateFrame();
}

// The condition is checked after each frame, so it always sees the state of the newest frame.
bool PageEngineTest::FramesUntil(const std::function<bool()>& condition, unsigned limitMs) {
    return WaitUntil(
        [&] {
            Frame();
            return condition();
        },
        limitMs);
}

// The tab list is read under the manager's lock.
size_t PageEngineTest::TabCount() {
    manager_->Lock();
    size_t count = manager_->Tabs().size();
    manager_->Unlock();
    return count;
}

void PageEngineTest::Message(UINT message, WPARAM wParam, LPARAM lParam) {
    ActiveTab()->HandleWindowMessage(message, wParam, lParam);
}

// Coordinates are page coordinates; adding area_.x and area_.y turns them into the window
// coordinates the tab expects.
void PageEngineTest::MouseMove(int x, int y) { Message(WM_MOUSEMOVE, 0, MAKELPARAM(area_.x + x, area_.y + y)); }

void PageEngineTest::Click(int x, int y) {
    MouseMove(x, y);
    Message(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(area_.x + x, area_.y + y));
    Message(WM_LBUTTONUP, 0, MAKELPARAM(area_.x + x, area_.y + y));
}

// The virtual key is the uppercase ASCII code ('q' gives 0x51), which matches Windows key codes
// for letters and digits. The key-up lParam 0xC0000001 carries a repeat count of 1 with the
// previous-state and transition bits set.
void PageEngineTest::Type(const std::string& ascii) {
    for (char c : ascii) {
        UINT key = static_cast<UINT>(toupper(static_cast<unsigned char>(c)));
        Message(WM_KEYDOWN, key, 1);
        Message(WM_CHAR, static_cast<unsigned char>(c), 1);
        Message(WM_KEYUP, key, 0xC0000001);
    }
}

// Returns false on the first frame where holds() fails, and true only if it held for the whole ms.
// The signed difference keeps the deadline correct when GetTickCount wraps.
bool PageEngineTest::FramesWhile(const std::function<bool()>& holds, unsigned ms) {
    DWORD until = GetTickCount() + ms;
    while (static_cast<int>(until - GetTickCount()) > 0) {
        Frame();
        if (!holds()) return false;
        Sleep(20);
    }
    return holds();
}

// Each modifier is set along with a left-hand variant (VK_LCONTROL for Control, VK_LSHIFT for any
// other), so code reading either key state sees it held. The caller's keyboard state is restored
// afterwards.
void PageEngineTest::Chord(std::initializer_list<BYTE> modifiers, UINT key) {
    BYTE state[256];
    GetKeyboardState(state);
    BYTE before[256];
    memcpy(before, state, sizeof before);
    for (BYTE modifier : modifiers) state[modifier] = state[modifier == VK_CONTROL ? VK_LCONTROL : VK_LSHIFT] = 0x80;
    SetKeyboardState(state);
    // Bit 24 marks these navigation keys as extended keys, as real keyboards report them.
    LPARAM extended = key == VK_INSERT || key == VK_DELETE || key == VK_DOWN || key == VK_UP || key == VK_END ? 1 << 24 : 0;
    Message(WM_KEYDOWN, key, 1 | extended);
    // With Control held, these letters also produce their control character: 'V' gives 'V' - 'A' +
    // 1 = 22.
    if (key == 'V' || key == 'C' || key == 'X' || key == 'A') Message(WM_CHAR, key - 'A' + 1, 1);
    Message(WM_KEYUP, key, 0xC0000001 | extended);
    SetKeyboardState(before);
}

// Returns 0 when there is no texture, the point is outside it, or the lock fails; OpenTab uses 0
// to mean "not painted yet".
uint32_t PageEngineTest::Texel(int x, int y) {
    if (!manager_->pageTexture || x < 0 || y < 0 || UINT(x) >= manager_->textureWidth || UINT(y) >= manager_->textureHeight)
        return 0;
    D3DLOCKED_RECT locked;
    if (FAILED(manager_->pageTexture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY))) return 0;
    // Rows are Pitch bytes apart, which may be more than width times 4, so the row start is
    // computed in bytes before indexing 32-bit texels.
    uint32_t texel = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch)[x];
    manager_->pageTexture->UnlockRect(0);
    return texel;
}

void PageEngineTest::SaveScreenshot(const std::wstring& name) {
    std::vector<uint32_t> pixels(size_t(area_.width) * area_.height);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(manager_->pageTexture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    // Copies width times 4 bytes per row, dropping any pitch padding, so the PNG gets tightly
    // packed pixels.
    for (int y = 0; y < area_.height; ++y)
        std::memcpy(&pixels[size_t(y) * area_.width], static_cast<const uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch,
                    size_t(area_.width) * 4);
    manager_->pageTexture->UnlockRect(0);
    EXPECT_TRUE(standin::SavePng(ArtifactsDir() + name, pixels.data(), UINT(area_.width), UINT(area_.height)));
}

// A failed call only adds a non-fatal failure and returns null, so callers keep going with a null
// result.
json_t* PageEngineTest::Call(const char* method, json_t* params, const std::string& sessionId) {
    std::string error;
    json_t* result = inspector_->Call(method, params, sessionId, 10000, &error);
    EXPECT_NE(result, nullptr) << method << ": " << error;
    return result;
}

// Only targets of type "page" whose URL contains urlPart are listed.
std::vector<std::string> PageEngineTest::PageTargetUrls(const std::string& urlPart) {
    json_t* targets = Call("Target.getTargets", nullptr);
    std::vector<std::string> urls;
    size_t index;
    json_t* info;
    json_array_foreach(json_object_get(targets, "targetInfos"), index, info) {
        const char* type = json_string_value(json_object_get(info, "type"));
        const char* url = json_string_value(json_object_get(info, "url"));
        if (type && url && std::strcmp(type, "page") == 0 && std::strstr(url, urlPart.c_str())) urls.push_back(url);
    }
    json_decref(targets);
    return urls;
}

int PageEngineTest::PageTargets(const std::string& urlPart) { return int(PageTargetUrls(urlPart).size()); }

void PageEngineTest::CloseTargets(const std::string& urlPart) {
    json_t* targets = Call("Target.getTargets", nullptr);
    size_t index;
    json_t* info;
    json_array_foreach(json_object_get(targets, "targetInfos"), index, info) {
        const char* type = json_string_value(json_object_get(info, "type"));
        const char* url = json_string_value(json_object_get(info, "url"));
        const char* id = json_string_value(json_object_get(info, "targetId"));
        if (type && url && id && std::strcmp(type, "page") == 0 && std::strstr(url, urlPart.c_str()))
            json_decref(Call("Target.closeTarget", json_pack("{s:s}", "targetId", id)));
    }
    json_decref(targets);
}

// Takes the first target of any type whose URL contains urlPart. With "flatten" set, the session's
// messages travel on the inspector's own connection, identified by the returned session id; ""
// means no match or no session.
std::string PageEngineTest::AttachToPage(const std::string& urlPart) {
    json_t* targets = Call("Target.getTargets", nullptr);
    std::string targetId;
    size_t index;
    json_t* info;
    json_array_foreach(json_object_get(targets, "targetInfos"), index, info) {
        const char* url = json_string_value(json_object_get(info, "url"));
        if (url && std::strstr(url, urlPart.c_str()) && targetId.empty())
            targetId = json_string_value(json_object_get(info, "targetId"));
    }
    json_decref(targets);
    if (targetId.empty()) return "";
    json_t* attached = Call("Target.attachToTarget", json_pack("{s:s, s:b}", "targetId", targetId.c_str(), "flatten", 1));
    const char* session = json_string_value(json_object_get(attached, "sessionId"));
    std::string sessionId = session ? session : "";
    json_decref(attached);
    return sessionId;
}

// Attaches, evaluates and detaches on every call. returnByValue makes the result plain JSON, so
// the text follows Text's quoting; "" means no matching page.
std::string PageEngineTest::Evaluate(const std::string& urlPart, const std::string& expression) {
    std::string sessionId = AttachToPage(urlPart);
    if (sessionId.empty()) return "";
    // As if the user did it: a page may open windows only then.
    json_t* evaluated = Call("Runtime.evaluate",
                             json_pack("{s:s, s:b, s:b}", "expression", expression.c_str(), "returnByValue", 1,
                                       "userGesture", 1),
                             sessionId);
    std::string value = Text(json_object_get(json_object_get(evaluated, "result"), "value"));
    json_decref(evaluated);
    json_decref(Call("Target.detachFromTarget", json_pack("{s:s}", "sessionId", sessionId.c_str())));
    return value;
}

// Sent rather than called, since the crashed renderer never replies.
void PageEngineTest::CrashPage(const std::string& urlPart) {
    std::string sessionId = AttachToPage(urlPart);
    ASSERT_FALSE(sessionId.empty()) << urlPart;
    inspector_->Send("Page.crash", nullptr, sessionId);  // answered by no one: the renderer is gone
}

// The screenshot's base64 PNG is decoded and then read by WIC. COM is initialized only for that
// decode, and the decoder is released before COM is uninitialized.
bool PageEngineTest::CapturePage(const std::string& urlPart, devtools::DecodedImage* image) {
    std::string sessionId = AttachToPage(urlPart);
    if (sessionId.empty()) return false;
    json_t* captured = Call("Page.captureScreenshot", json_pack("{s:s}", "format", "png"), sessionId);
    json_t* data = json_object_get(captured, "data");
    std::string png;
    bool read = json_is_string(data) && devtools::DecodeBase64(json_string_value(data), json_string_length(data), &png);
    json_decref(captured);
    json_decref(Call("Target.detachFromTarget", json_pack("{s:s}", "sessionId", sessionId.c_str())));
    if (!read) return false;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // Read by WIC, not by the engine's own decoder, so that the comparison is not with itself.
    bool decoded = devtools::DecodeWithWic(png.data(), png.size(), image);
    devtools::ReleaseImageDecoder();
    CoUninitialize();
    return decoded;
}

// Looks the counter up among libcef.dll's exports; -1 when the export can't be found.
int64_t PageEngineTest::EngineFrameCounter(const char* name) {
    using Counter = long long(ORV_CDECL*)(const char*);
    auto counter = reinterpret_cast<Counter>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"libcef.dll"), "orv_devtools_frame_counter")));
    return counter ? counter(name) : -1;
}

// Fails the test if the loaded library doesn't export the switch.
void PageEngineTest::UseFrameWorker(bool use) {
    using Switch = void(ORV_CDECL*)(int);
    auto set = reinterpret_cast<Switch>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"libcef.dll"), "orv_devtools_use_frame_worker")));
    ASSERT_NE(set, nullptr);
    set(use ? 1 : 0);
}

}  // namespace devtoolstest
