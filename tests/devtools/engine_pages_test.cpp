// The DevTools engine as the module runs it: the engine library in a scratch "cef" folder,
// attached to the test bed's headless chromium, started with the module's own settings and
// application, a browser manager with tabs and a real Direct3D 9 page texture (Wine's). Input
// goes through the module's own translation of window messages. A second protocol connection
// of the test's own reads the pages' DOM, to check what the engine did from the page's side.
#include <gtest/gtest.h>
#include <d3d9.h>
#include <jansson.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/browser_manager.h"
#include "engine/web_view.h"
#include "protocol_connection.h"
#include "test_support.h"

namespace devtoolstest {

class PageEngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Opens a tab (active at once) and waits until its page has loaded and painted.
    BrowserTab* OpenTab(const std::string& url);
    // One frame of the browser window: page area, page states, per-frame step.
    void Frame();
    // Runs frames until the condition holds (a hang guard, not a measurement).
    bool FramesUntil(const std::function<bool()>& condition, unsigned limitMs = 30000);

    BrowserTab* ActiveTab() const { return manager_->ActiveTab(); }
    size_t TabCount();
    // A window message of the game window for the active tab, at client coordinates.
    void Message(UINT message, WPARAM wParam, LPARAM lParam);
    void MouseMove(int x, int y);
    void Click(int x, int y);
    void Type(const std::string& ascii);

    // The page texture, top-left page pixel first, as 0xAARRGGBB.
    uint32_t Texel(int x, int y);
    // Keeps the page part of the texture as a PNG among the artifacts.
    void SaveScreenshot(const std::wstring& name);

    // Evaluates a script in the page target showing the URL (the test's own connection);
    // the result's value as JSON text, or "" when there is no such page.
    std::string Evaluate(const std::string& urlPart, const std::string& expression);
    // Page targets of chromium whose address contains the text.
    int PageTargets(const std::string& urlPart);

    CBrowserManager* manager_ = nullptr;
    uint32_t screen_[2] = {800, 600};
    CefRect area_{0, 0, 640, 480};

private:
    void CreateDevice();
    json_t* Call(const char* method, json_t* params, const std::string& sessionId = "");

    std::unique_ptr<testsupport::ScratchDir> plugin_;
    std::unique_ptr<devtools::ProtocolConnection> inspector_;
    IDirect3D9* direct3d_ = nullptr;
    IDirect3DDevice9* device_ = nullptr;
    HWND window_ = nullptr;
    IDirect3DDevice9* (*gameDevice_)() = nullptr;
};

}  // namespace devtoolstest


#include <objbase.h>
#include <wincodec.h>

#include <cstring>

#include "browser_process.h"
#include "core/overlay.h"
#include "devtools_fixture.h"
#include "engine/engine_bootstrap.h"
#include "engine/engine_library.h"
#include "engine/version_check.h"
#include "ui/address_bar.h"

using testsupport::ArtifactsDir;
using testsupport::BinDir;

namespace devtoolstest {
namespace {

IDirect3DDevice9* CurrentDevice = nullptr;
IDirect3DDevice9* TestDevice() { return CurrentDevice; }

std::string Text(json_t* value) {
    char* dumped = json_dumps(value, JSON_ENCODE_ANY | JSON_COMPACT);
    std::string text = dumped ? dumped : "";
    free(dumped);
    return text;
}

bool SavePng(const std::wstring& path, const std::vector<uint32_t>& pixels, UINT width, UINT height) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IWICImagingFactory* factory = nullptr;
    IWICStream* stream = nullptr;
    IWICBitmapEncoder* encoder = nullptr;
    IWICBitmapFrameEncode* frame = nullptr;
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
    bool saved = SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                            IID_PPV_ARGS(&factory))) &&
                 SUCCEEDED(factory->CreateStream(&stream)) &&
                 SUCCEEDED(stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE)) &&
                 SUCCEEDED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder)) &&
                 SUCCEEDED(encoder->Initialize(stream, WICBitmapEncoderNoCache)) &&
                 SUCCEEDED(encoder->CreateNewFrame(&frame, nullptr)) && SUCCEEDED(frame->Initialize(nullptr)) &&
                 SUCCEEDED(frame->SetSize(width, height)) && SUCCEEDED(frame->SetPixelFormat(&format)) &&
                 SUCCEEDED(frame->WritePixels(height, width * 4, width * height * 4,
                                              reinterpret_cast<BYTE*>(const_cast<uint32_t*>(pixels.data())))) &&
                 SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
    if (frame) frame->Release();
    if (encoder) encoder->Release();
    if (stream) stream->Release();
    if (factory) factory->Release();
    CoUninitialize();
    return saved;
}

}  // namespace

void PageEngineTest::SetUpTestSuite() {
    RequireChromium();
    RequirePageServer();
}

void PageEngineTest::SetUp() {
    ASSERT_FALSE(HasFatalFailure());
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    plugin_ = std::make_unique<testsupport::ScratchDir>(L"devtools_" + testsupport::Widen(info->name()));
    std::wstring cef = plugin_->Path() + L"cef\\";
    ASSERT_TRUE(CreateDirectoryW(cef.c_str(), nullptr));
    ASSERT_TRUE(CopyFileW((BinDir() + L"devtools\\runtime\\libcef.dll").c_str(), (cef + L"libcef.dll").c_str(), FALSE));
    ASSERT_TRUE(testsupport::WriteFileBytes(cef + L"devtools.json", "{\"attach\": \"" + ChromiumAttachAddress() + "\"}"));

    // The test's own view of the pages.
    devtools::BrowserSettings attach;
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
    ASSERT_NO_FATAL_FAILURE(CreateDevice());
    manager_ = new CBrowserManager(screen_);
}

void PageEngineTest::TearDown() {
    if (manager_) manager_->Destroy();
    manager_ = nullptr;
    if (EngineLibraryLoaded()) {
        CefShutdown();
        UnloadEngineLibrary();
    }
    // The engine's pages end with it.
    if (inspector_) {
        EXPECT_TRUE(WaitUntil([&] { return PageTargets("/pages/") == 0; })) << PageTargets("/pages/");
    }
    // The engine's own thread ends its connection and then lets the library go.
    EXPECT_TRUE(WaitUntil([] { return GetModuleHandleW(L"libcef.dll") == nullptr; }));
    if (inspector_) inspector_->Close();
    PageTextureDevice = gameDevice_ ? gameDevice_ : PageTextureDevice;
    if (device_) device_->Release();
    if (direct3d_) direct3d_->Release();
    if (window_) DestroyWindow(window_);
    CurrentDevice = nullptr;
}

void PageEngineTest::CreateDevice() {
    using Create9 = IDirect3D9*(WINAPI*)(UINT);
    auto create = reinterpret_cast<Create9>(
        reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(L"d3d9.dll"), "Direct3DCreate9")));
    ASSERT_NE(create, nullptr);
    direct3d_ = create(D3D_SDK_VERSION);
    ASSERT_NE(direct3d_, nullptr);
    window_ = CreateWindowExW(0, L"STATIC", L"page engine", WS_OVERLAPPEDWINDOW, 0, 0, int(screen_[0]), int(screen_[1]),
                              nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    D3DPRESENT_PARAMETERS parameters = {};
    parameters.BackBufferWidth = screen_[0];
    parameters.BackBufferHeight = screen_[1];
    parameters.BackBufferFormat = D3DFMT_X8R8G8B8;
    parameters.BackBufferCount = 1;
    parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    parameters.hDeviceWindow = window_;
    parameters.Windowed = TRUE;
    ASSERT_EQ(direct3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window_, D3DCREATE_SOFTWARE_VERTEXPROCESSING,
                                      &parameters, &device_),
              D3D_OK);
    CurrentDevice = device_;
    gameDevice_ = PageTextureDevice;
    PageTextureDevice = TestDevice;
}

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

void PageEngineTest::Frame() {
    manager_->SetContentArea(float(area_.x), float(area_.y), float(area_.width), float(area_.height));
    manager_->SyncPageStates();
    manager_->UpdateFrame();
}

bool PageEngineTest::FramesUntil(const std::function<bool()>& condition, unsigned limitMs) {
    return WaitUntil(
        [&] {
            Frame();
            return condition();
        },
        limitMs);
}

size_t PageEngineTest::TabCount() {
    manager_->Lock();
    size_t count = manager_->Tabs().size();
    manager_->Unlock();
    return count;
}

void PageEngineTest::Message(UINT message, WPARAM wParam, LPARAM lParam) {
    ActiveTab()->HandleWindowMessage(message, wParam, lParam);
}

void PageEngineTest::MouseMove(int x, int y) { Message(WM_MOUSEMOVE, 0, MAKELPARAM(area_.x + x, area_.y + y)); }

void PageEngineTest::Click(int x, int y) {
    MouseMove(x, y);
    Message(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(area_.x + x, area_.y + y));
    Message(WM_LBUTTONUP, 0, MAKELPARAM(area_.x + x, area_.y + y));
}

void PageEngineTest::Type(const std::string& ascii) {
    for (char c : ascii) {
        UINT key = static_cast<UINT>(toupper(static_cast<unsigned char>(c)));
        Message(WM_KEYDOWN, key, 1);
        Message(WM_CHAR, static_cast<unsigned char>(c), 1);
        Message(WM_KEYUP, key, 0xC0000001);
    }
}

uint32_t PageEngineTest::Texel(int x, int y) {
    if (!manager_->pageTexture || x < 0 || y < 0 || UINT(x) >= manager_->textureWidth || UINT(y) >= manager_->textureHeight)
        return 0;
    D3DLOCKED_RECT locked;
    if (FAILED(manager_->pageTexture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY))) return 0;
    uint32_t texel = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch)[x];
    manager_->pageTexture->UnlockRect(0);
    return texel;
}

void PageEngineTest::SaveScreenshot(const std::wstring& name) {
    std::vector<uint32_t> pixels(size_t(area_.width) * area_.height);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(manager_->pageTexture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    for (int y = 0; y < area_.height; ++y)
        std::memcpy(&pixels[size_t(y) * area_.width], static_cast<const uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch,
                    size_t(area_.width) * 4);
    manager_->pageTexture->UnlockRect(0);
    EXPECT_TRUE(SavePng(ArtifactsDir() + name, pixels, UINT(area_.width), UINT(area_.height)));
}

json_t* PageEngineTest::Call(const char* method, json_t* params, const std::string& sessionId) {
    std::string error;
    json_t* result = inspector_->Call(method, params, sessionId, 10000, &error);
    EXPECT_NE(result, nullptr) << method << ": " << error;
    return result;
}

int PageEngineTest::PageTargets(const std::string& urlPart) {
    json_t* targets = Call("Target.getTargets", nullptr);
    int count = 0;
    size_t index;
    json_t* info;
    json_array_foreach(json_object_get(targets, "targetInfos"), index, info) {
        const char* type = json_string_value(json_object_get(info, "type"));
        const char* url = json_string_value(json_object_get(info, "url"));
        if (type && url && std::strcmp(type, "page") == 0 && std::strstr(url, urlPart.c_str())) ++count;
    }
    json_decref(targets);
    return count;
}

std::string PageEngineTest::Evaluate(const std::string& urlPart, const std::string& expression) {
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

}  // namespace devtoolstest

// The tests: index.html has the title "Orvelane test page", a block of rgb(0,160,80) at
// (20,20)-(120,80), a link to second.html at (20,100), a link with target=_blank at (20,140), a
// text field at (20,180) 200 x 24, a span with a title attribute at (20,230) 160 x 24, and a
// body 3000 px tall.
namespace devtoolstest {
namespace {

const uint32_t Green = 0xFF00A050;
const uint32_t White = 0xFFFFFFFF;

std::string ShortAddress(const std::string& url) {
    std::string address = url;
    NormalizeDisplayUrl(address);
    return address;
}

using DevToolsPages = PageEngineTest;

TEST_F(DevToolsPages, TitleAddressAndPixelsOfARealPageReachTheTab) {
    std::string url = TestPageUrl("index.html");
    BrowserTab* tab = OpenTab(url);
    EXPECT_TRUE(FramesUntil([&] { return tab->view->page.title == "Orvelane test page"; })) << tab->view->page.title;
    EXPECT_EQ(ShortAddress(url), tab->view->page.address);
    EXPECT_TRUE(FramesUntil([&] { return Texel(70, 50) == Green; })) << std::hex << Texel(70, 50);
    EXPECT_EQ(Green, Texel(21, 21));
    EXPECT_EQ(Green, Texel(119, 79));
    EXPECT_EQ(White, Texel(19, 21));
    EXPECT_EQ(White, Texel(121, 50));
    EXPECT_EQ(White, Texel(70, 81));
    SaveScreenshot(L"devtools_index.png");
}

TEST_F(DevToolsPages, TypingIntoTheFieldChangesTheDom) {
    BrowserTab* tab = OpenTab(TestPageUrl("index.html"));
    tab->view->Focus(true);
    Click(100, 192);
    ASSERT_TRUE(WaitUntil([&] { return Evaluate("index.html", "document.activeElement.id") == "\"field\""; }));
    Type("orvelane");
    EXPECT_TRUE(WaitUntil([&] { return Evaluate("index.html", "document.getElementById('field').value") == "\"orvelane\""; }))
        << Evaluate("index.html", "document.getElementById('field').value");
    // The typed text shows in the texture: dark glyph pixels inside the field.
    EXPECT_TRUE(FramesUntil([&] {
        for (int x = 24; x < 90; ++x)
            if ((Texel(x, 192) & 0xFF) < 0x80) return true;
        return false;
    }));
    SaveScreenshot(L"devtools_typed.png");
}

TEST_F(DevToolsPages, TheWheelScrollsThePage) {
    OpenTab(TestPageUrl("index.html"));
    ASSERT_TRUE(FramesUntil([&] { return Texel(70, 50) == Green; }));
    MouseMove(300, 300);
    for (int notch = 0; notch < 3; ++notch) Message(WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA)), MAKELPARAM(300, 300));
    EXPECT_TRUE(WaitUntil([&] { return std::atoi(Evaluate("index.html", "window.scrollY").c_str()) > 0; }));
    // The block scrolled out of its place in the texture.
    EXPECT_TRUE(FramesUntil([&] { return Texel(70, 21) != Green; }));
}

TEST_F(DevToolsPages, ALinkLoadsInTheSameTabAndBackAndForwardWork) {
    std::string first = TestPageUrl("index.html"), second = TestPageUrl("second.html");
    BrowserTab* tab = OpenTab(first);
    Click(40, 108);
    ASSERT_TRUE(FramesUntil([&] { return tab->view->page.address == ShortAddress(second) && !tab->view->page.loading; }))
        << tab->view->page.address;
    EXPECT_EQ(1u, TabCount());
    CefRefPtr<CefBrowser> browser = tab->view->Browser();
    // The first page of a tab has nothing behind it (not even the blank page a target starts on).
    EXPECT_TRUE(WaitUntil([&] { return browser->CanGoBack(); }));
    browser->GoBack();
    EXPECT_TRUE(FramesUntil([&] { return tab->view->page.address == ShortAddress(first); })) << tab->view->page.address;
    // Also a page the browser restores from its back-forward cache has its title again.
    EXPECT_TRUE(FramesUntil([&] { return tab->view->page.title == "Orvelane test page"; })) << tab->view->page.title;
    ASSERT_TRUE(WaitUntil([&] { return !browser->CanGoBack() && browser->CanGoForward(); }));
    browser->GoBack();  // nothing to go back to
    browser->GoForward();
    EXPECT_TRUE(FramesUntil([&] { return tab->view->page.address == ShortAddress(second); })) << tab->view->page.address;
    EXPECT_TRUE(FramesUntil([&] { return tab->view->page.title == "Second test page"; })) << tab->view->page.title;
}

TEST_F(DevToolsPages, ALinkWithATargetBecomesANewActiveTabAndNoOtherPage) {
    BrowserTab* first = OpenTab(TestPageUrl("index.html"));
    Click(60, 148);
    ASSERT_TRUE(FramesUntil([&] { return TabCount() == 2 && ActiveTab() != first; }));
    BrowserTab* opened = ActiveTab();
    EXPECT_TRUE(FramesUntil([&] { return opened->view->page.address == ShortAddress(TestPageUrl("second.html?from=target")); }))
        << opened->view->page.address;
    EXPECT_EQ(ShortAddress(TestPageUrl("index.html")), first->view->page.address);
    // The new tab's own page is the only one with that address.
    EXPECT_EQ(1, PageTargets("second.html?from=target"));
}

TEST_F(DevToolsPages, WindowOpenAndAFormWithATargetBecomeNewTabsToo) {
    BrowserTab* first = OpenTab(TestPageUrl("index.html"));
    // window.open with features: a pop-up, which the module opens as a tab.
    EXPECT_EQ("null", Evaluate("index.html", "window.open('second.html?from=open', 'w', 'width=300,height=200')"));
    ASSERT_TRUE(FramesUntil([&] { return TabCount() == 2 && ActiveTab() != first; }));
    EXPECT_TRUE(FramesUntil([&] { return ActiveTab()->view->page.address == ShortAddress(TestPageUrl("second.html?from=open")); }))
        << ActiveTab()->view->page.address;
    // A form the page script does not see: the browser's own window is closed again, and the
    // address it was opened for becomes the tab.
    manager_->SelectTab(0);
    Evaluate("index.html", "const f = document.createElement('form'); f.action = 'second.html'; f.target = '_blank';"
                           "f.innerHTML = '<input name=from value=form>'; document.body.appendChild(f); f.submit(); 1");
    ASSERT_TRUE(FramesUntil([&] { return TabCount() == 3; }));
    EXPECT_TRUE(FramesUntil([&] { return ActiveTab()->view->page.address == ShortAddress(TestPageUrl("second.html?from=form")); }))
        << ActiveTab()->view->page.address;
    EXPECT_TRUE(WaitUntil([&] { return PageTargets("second.html?from=form") == 1; })) << PageTargets("second.html?from=form");
}

TEST_F(DevToolsPages, HoveringShowsTheStatusTextTheTooltipAndTheCursor) {
    BrowserTab* tab = OpenTab(TestPageUrl("index.html"));
    MouseMove(60, 108);
    EXPECT_TRUE(FramesUntil([&] { return tab->view->page.status == TestPageUrl("second.html"); })) << tab->view->page.status;
    EXPECT_EQ(LoadCursorW(nullptr, IDC_HAND), tab->view->TakePendingCursor());
    MouseMove(60, 240);
    EXPECT_TRUE(FramesUntil([&] { return tab->view->page.tooltip == "A tooltip from the title attribute"; }))
        << tab->view->page.tooltip;
    EXPECT_EQ("", tab->view->page.status);
    MouseMove(400, 400);
    EXPECT_TRUE(FramesUntil([&] { return tab->view->page.tooltip.empty(); }));
}

TEST_F(DevToolsPages, ResizingTheWindowRelaysThePage) {
    OpenTab(TestPageUrl("index.html"));
    // The view's first size may reach the page a few frames after its load.
    ASSERT_TRUE(FramesUntil([&] { return Evaluate("index.html", "window.innerWidth") == "640"; }))
        << Evaluate("index.html", "window.innerWidth");
    area_.width = 400;
    area_.height = 300;
    EXPECT_TRUE(FramesUntil([&] { return Evaluate("index.html", "window.innerWidth") == "400"; }))
        << Evaluate("index.html", "window.innerWidth");
    EXPECT_EQ("300", Evaluate("index.html", "window.innerHeight"));
    EXPECT_TRUE(FramesUntil([&] { return Texel(70, 50) == Green; }));
}

TEST_F(DevToolsPages, AHiddenTabStopsReceivingFramesAndGetsThemAgainWhenShown) {
    BrowserTab* animated = OpenTab(TestPageUrl("animation.html"));
    // A second animated page becomes active: the first is hidden.
    BrowserTab* shown = OpenTab(TestPageUrl("animation.html?shown"));
    ASSERT_NE(animated, shown);
    // Frames on their way when the first was hidden are taken out of the way.
    for (int upload = 0; upload < 3; ++upload) {
        ASSERT_TRUE(FramesUntil([&] { return shown->view->PaintPending(); }));
        Frame();
    }
    animated->view->UploadPagePixels(manager_->pageTexture);
    // The shown page's frames are the clock: twenty of them and not one for the hidden page.
    for (int upload = 0; upload < 20; ++upload) {
        ASSERT_TRUE(FramesUntil([&] { return shown->view->PaintPending(); }));
        Frame();
    }
    EXPECT_FALSE(animated->view->PaintPending());
    manager_->SelectTab(0);
    EXPECT_TRUE(FramesUntil([&] { return animated->view->PaintPending(); }));
}

TEST_F(DevToolsPages, AStaticPageThatChangedWhileHiddenIsCurrentWhenShown) {
    OpenTab(TestPageUrl("static.html?first"));
    OpenTab(TestPageUrl("static.html?second"));
    ASSERT_EQ(White, Texel(400, 400));
    // The hidden page changes once and then stands still: no frame will tell of it by itself.
    EXPECT_EQ("1", Evaluate("static.html?first", "document.body.style.background = 'rgb(200, 0, 0)'; 1"));
    manager_->SelectTab(0);
    EXPECT_TRUE(FramesUntil([&] { return Texel(400, 400) == 0xFFC80000; })) << std::hex << Texel(400, 400);
}

TEST_F(DevToolsPages, ClosingATabEndsItsTarget) {
    OpenTab(TestPageUrl("index.html?stays"));
    OpenTab(TestPageUrl("index.html?closes"));
    ASSERT_TRUE(WaitUntil([&] { return PageTargets("index.html?closes") == 1; }));
    manager_->CloseTab(1);
    EXPECT_TRUE(WaitUntil([&] { return PageTargets("index.html?closes") == 0; }));
    EXPECT_EQ(1, PageTargets("index.html?stays"));
    EXPECT_EQ(1u, TabCount());
}

}  // namespace
}  // namespace devtoolstest

namespace devtoolstest {
namespace {

TEST_F(DevToolsPages, ASecondStartIsRefusedWhileTheEngineRuns) {
    CefSettings settings;
    FillEngineSettings(settings);
    EXPECT_FALSE(CefInitialize(CefMainArgs(GetModuleHandleW(nullptr)), settings, new DxCefApp, nullptr));
    // The first engine goes on working.
    BrowserTab* tab = OpenTab(TestPageUrl("index.html"));
    EXPECT_TRUE(FramesUntil([&] { return tab->view->page.title == "Orvelane test page"; }));
}

// No browser to be found: CefInitialize fails at once with the reason in the engine's log,
// and nothing of the engine stays behind.
TEST(DevToolsStart, AMissingBrowserFailsInitialisationWithAReason) {
    testsupport::ScratchDir plugin(L"devtools_missing_browser");
    std::wstring cef = plugin.Path() + L"cef\\";
    ASSERT_TRUE(CreateDirectoryW(cef.c_str(), nullptr));
    ASSERT_TRUE(CopyFileW((BinDir() + L"devtools\\runtime\\libcef.dll").c_str(), (cef + L"libcef.dll").c_str(), FALSE));
    ASSERT_TRUE(testsupport::WriteFileBytes(cef + L"devtools.json", "{\"browser\": \"C:\\\\no\\\\such\\\\browser.exe\"}"));
    SetPluginDir(plugin.Path());
    ASSERT_TRUE(LoadEngineLibraryFrom(cef));
    CefSettings settings;
    FillEngineSettings(settings);
    EXPECT_FALSE(CefInitialize(CefMainArgs(GetModuleHandleW(nullptr)), settings, new DxCefApp, nullptr));
    std::string log;
    EXPECT_TRUE(testsupport::ReadFileBytes(cef + L"debug.txt", log));
    EXPECT_NE(std::string::npos, log.find("start failed")) << log;
    EXPECT_NE(std::string::npos, log.find("browser.exe")) << log;
    CefShutdown();  // harmless after a failed start
    UnloadEngineLibrary();
    EXPECT_TRUE(WaitUntil([] { return GetModuleHandleW(L"libcef.dll") == nullptr; }));
}

}  // namespace
}  // namespace devtoolstest
