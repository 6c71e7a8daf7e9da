// An example plug-in that builds a HUD of the game in HTML through Orvelane's exported
// interface. It
//   - asks Orvelane for an off-screen browser of its own (CreateView) showing hud.html,
//   - draws that page into the game's Direct3D 9 device every frame, from a texture of its own,
//   - forwards the player's clicks on the HUD to the page,
//   - hears the page's button (window.orvelane.send, which it allowed for its page's origin),
//   - and shows how often the game heard it in the page, through ExecuteJavaScript.
// It writes what happens to hud_example.log beside itself. The page's address comes from
// hud_example.txt beside it ("page=<address>"), by default hud.html beside it.
//
// Threads: the loader's thread only starts the plug-in's own thread, which waits for the
// engine and creates the view. The engine's UI thread calls the client (pixels, messages);
// the game's thread draws the HUD in Present and gets the window's messages. What they share
// sits under one lock.
#include <windows.h>
#include <d3d9.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/cef/cef.h"
#include "host/plugin_interface.h"

namespace {

// The HUD's place on the screen and the size of its page.
constexpr int HudX = 16, HudY = 16, HudWidth = 320, HudHeight = 120;
// The game's Direct3D device pointer, null until the game created its device.
constexpr uintptr_t GameDeviceAddress = 0xC97C28;
// IDirect3DDevice9's Present in its table of virtual functions.
constexpr size_t PresentSlot = 17;

HMODULE Self;
std::wstring Folder;  // this plug-in's folder, with a separator

void Log(const std::string& line) {
    static std::mutex logMutex;
    std::lock_guard<std::mutex> lock(logMutex);
    FILE* file = _wfopen((Folder + L"hud_example.log").c_str(), L"ab");
    if (!file) return;
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
}

// The origin of an address, as the allow-list names it: "scheme://host[:port]", or "file://".
std::string OriginOf(const std::string& address) {
    if (address.compare(0, 5, "file:") == 0) return "file://";
    size_t host = address.find("://");
    if (host == std::string::npos) return std::string();
    return address.substr(0, address.find_first_of("/?#", host + 3));
}

std::string PageAddress() {
    std::string address;
    if (FILE* file = _wfopen((Folder + L"hud_example.txt").c_str(), L"rb")) {
        char line[2048];
        while (std::fgets(line, sizeof line, file)) {
            std::string text(line);
            text.erase(text.find_last_not_of("\r\n") + 1);
            if (text.compare(0, 5, "page=") == 0) address = text.substr(5);
        }
        std::fclose(file);
    }
    if (!address.empty()) return address;
    std::string path = CefString((Folder + L"hud.html").c_str()).ToString();
    for (char& c : path)
        if (c == '\\') c = '/';
    return "file:///" + path;
}

// The HUD's browser client. The engine calls it on its UI thread; the game's thread reads the
// pixels and the counter.
class HudView : public CefClient, public CefLifeSpanHandler, public CefLoadHandler, public CefRenderHandler {
public:
    explicit HudView(const std::string& origin) : origin_(origin) {}

    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
    CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }

    // Only our own page may talk to us.
    CefString GetPageMessageOrigins() override { return origin_; }

    void OnPageMessage(CefRefPtr<CefBrowser>, const CefString& name, const CefString& payloadJson) override {
        std::string payload = payloadJson.ToString();
        Log("message " + name.ToString() + " " + payload.substr(0, 200));
        if (name.ToString() == "button") ++buttonPresses_;
    }

    void OnAfterCreated(CefRefPtr<CefBrowser> created) override {
        Log("view created");
        std::lock_guard<std::mutex> lock(mutex_);
        browser_ = created;
    }
    void OnBeforeClose(CefRefPtr<CefBrowser>) override {
        std::lock_guard<std::mutex> lock(mutex_);
        browser_ = nullptr;
    }

    void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, int status) override {
        if (!frame->IsMain()) return;
        Log("page loaded " + std::to_string(status));
        shownPresses_ = -1;  // a new document: show the counter again
        loaded_ = true;
    }

    void GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override { rect = CefRect(0, 0, HudWidth, HudHeight); }

    void OnPaint(CefRefPtr<CefBrowser>, cef_paint_element_type_t type, const RectList&, const void* buffer, int width,
                 int height) override {
        if (type != PET_VIEW || width != HudWidth || height != HudHeight) return;
        std::lock_guard<std::mutex> lock(mutex_);
        const uint32_t* pixels = static_cast<const uint32_t*>(buffer);
        pixels_.assign(pixels, pixels + size_t(width) * size_t(height));
        painted_ = true;
    }

    // Game thread: the new pixels, if any.
    bool TakePixels(std::vector<uint32_t>& out) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!painted_) return false;
        painted_ = false;
        out = pixels_;
        return true;
    }

    // Game thread: the counter the page shows is the game's to update.
    void UpdateCounter() {
        int presses = buttonPresses_.load();
        if (!loaded_ || presses == shownPresses_.exchange(presses)) return;
        if (CefRefPtr<CefBrowser> browser = Browser()) {
            browser->GetMainFrame()->ExecuteJavaScript("hud.setCounter(" + std::to_string(presses) + ");",
                                                       "hud-example://game/counter.js", 1);
            Log("counter " + std::to_string(presses));
        }
    }

    // Game thread: a click or a move at HUD coordinates.
    void Mouse(UINT message, int x, int y) {
        CefRefPtr<CefBrowser> browser = Browser();
        if (!browser) return;
        CefMouseEvent event;
        event.x = x;
        event.y = y;
        CefRefPtr<CefBrowserHost> host = browser->GetHost();
        if (message == WM_MOUSEMOVE) return host->SendMouseMoveEvent(event, false);
        host->SendMouseMoveEvent(event, false);
        host->SendMouseClickEvent(event, MBT_LEFT, message == WM_LBUTTONUP, 1);
    }

    CefRefPtr<CefBrowser> Browser() {
        std::lock_guard<std::mutex> lock(mutex_);
        return browser_;
    }

private:
    const std::string origin_;
    std::mutex mutex_;
    CefRefPtr<CefBrowser> browser_;
    std::vector<uint32_t> pixels_;
    bool painted_ = false;
    std::atomic<bool> loaded_{false};
    std::atomic<int> buttonPresses_{0};
    std::atomic<int> shownPresses_{-1};
    IMPLEMENT_REFCOUNTING(HudView);
};

CefRefPtr<HudView> View;
COrvelane* Orvelane;

// ---- drawing, on the game's thread ------------------------------------------------------

using PresentFunction = HRESULT(WINAPI*)(IDirect3DDevice9*, const RECT*, const RECT*, HWND, const RGNDATA*);
PresentFunction OriginalPresent;
IDirect3DTexture9* HudTexture;  // managed: it survives a device reset
WNDPROC OriginalWindowProc;

struct HudVertex {
    float x, y, z, rhw, u, v;
};

void UploadPixels(IDirect3DDevice9* device) {
    std::vector<uint32_t> pixels;
    if (!View->TakePixels(pixels)) return;
    if (!HudTexture && FAILED(device->CreateTexture(HudWidth, HudHeight, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                                    &HudTexture, nullptr)))
        return;
    D3DLOCKED_RECT locked;
    if (FAILED(HudTexture->LockRect(0, &locked, nullptr, 0))) return;
    for (int y = 0; y < HudHeight; ++y)
        std::memcpy(static_cast<uint8_t*>(locked.pBits) + size_t(y) * size_t(locked.Pitch), &pixels[size_t(y) * HudWidth],
                    HudWidth * sizeof(uint32_t));
    HudTexture->UnlockRect(0);
}

void DrawHud(IDirect3DDevice9* device) {
    IDirect3DStateBlock9* saved = nullptr;
    if (FAILED(device->CreateStateBlock(D3DSBT_ALL, &saved))) return;  // the game's state, put back below
    device->SetPixelShader(nullptr);
    device->SetVertexShader(nullptr);
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_FOGENABLE, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetTexture(0, HudTexture);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    // Texel centres on pixel centres.
    const float left = HudX - 0.5f, top = HudY - 0.5f, right = left + HudWidth, bottom = top + HudHeight;
    const HudVertex quad[4] = {
        {left, top, 0, 1, 0, 0}, {right, top, 0, 1, 1, 0}, {left, bottom, 0, 1, 0, 1}, {right, bottom, 0, 1, 1, 1}};
    if (SUCCEEDED(device->BeginScene())) {
        device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(HudVertex));
        device->EndScene();
    }
    saved->Apply();
    saved->Release();
}

bool InsideHud(LPARAM lParam, int& x, int& y) {
    x = static_cast<short>(LOWORD(lParam)) - HudX;
    y = static_cast<short>(HIWORD(lParam)) - HudY;
    return x >= 0 && y >= 0 && x < HudWidth && y < HudHeight;
}

// Clicks on the HUD go to its page, not to the game; everything else passes on. While
// Orvelane's own browser window is open (state 1) it owns the input.
LRESULT CALLBACK HudWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    int x, y;
    bool mouse = message == WM_MOUSEMOVE || message == WM_LBUTTONDOWN || message == WM_LBUTTONUP;
    if (mouse && Orvelane->GetState() != 1 && InsideHud(lParam, x, y)) {
        View->Mouse(message, x, y);
        if (message != WM_MOUSEMOVE) return 0;
    }
    return CallWindowProcW(OriginalWindowProc, window, message, wParam, lParam);
}

HRESULT WINAPI HudPresent(IDirect3DDevice9* device, const RECT* source, const RECT* dest, HWND window,
                          const RGNDATA* dirty) {
    if (!OriginalWindowProc) {
        D3DDEVICE_CREATION_PARAMETERS creation;
        if (SUCCEEDED(device->GetCreationParameters(&creation)) && creation.hFocusWindow)
            OriginalWindowProc = reinterpret_cast<WNDPROC>(
                SetWindowLongPtrW(creation.hFocusWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&HudWindowProc)));
    }
    View->UpdateCounter();
    UploadPixels(device);
    if (HudTexture) DrawHud(device);
    return OriginalPresent(device, source, dest, window, dirty);
}

// Puts HudPresent in the device's table of functions; the game's next Present calls it.
bool HookPresent(IDirect3DDevice9* device) {
    void** slot = *reinterpret_cast<void***>(device) + PresentSlot;
    DWORD protection;
    if (!VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &protection)) return false;
    OriginalPresent = reinterpret_cast<PresentFunction>(*slot);
    InterlockedExchangePointer(slot, reinterpret_cast<void*>(&HudPresent));
    VirtualProtect(slot, sizeof(void*), protection, &protection);
    return true;
}

// ---- start ------------------------------------------------------------------------------

COrvelane* FindOrvelane() {
    HMODULE module = GetModuleHandleW(L"orvelane.asi");
    auto get = module ? reinterpret_cast<COrvelane* (*)()>(reinterpret_cast<void*>(GetProcAddress(module, "Orvelane_Get")))
                      : nullptr;
    return get ? get() : nullptr;
}

DWORD WINAPI Start(void*) {
    // Orvelane starts its engine once the game has its device; give it two minutes.
    for (int waited = 0; waited < 1200; ++waited, Sleep(100)) {
        if (!Orvelane) Orvelane = FindOrvelane();
        if (Orvelane && Orvelane->IsEngineReady()) break;
    }
    if (!Orvelane || !Orvelane->IsEngineReady()) {
        Log("no browser engine");
        return 0;
    }
    std::string address = PageAddress();
    View = new HudView(OriginOf(address));
    if (!Orvelane->CreateView(View.get(), CefString(address), 30, 0xFF202830)) {
        Log("no view");
        return 0;
    }
    Log("view asked for " + address);
    auto device = *reinterpret_cast<IDirect3DDevice9* volatile*>(GameDeviceAddress);
    if (!device || !HookPresent(device)) Log("no device");
    return 0;
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    DisableThreadLibraryCalls(instance);
    // Code the game and the engine call back stays mapped for the process's life.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<const wchar_t*>(&DllMain), &Self);
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(instance, path, MAX_PATH);
    Folder.assign(path, length);
    Folder.erase(Folder.find_last_of(L"\\/") + 1);
    if (HANDLE thread = CreateThread(nullptr, 0, Start, nullptr, 0, nullptr)) CloseHandle(thread);
    return TRUE;
}
