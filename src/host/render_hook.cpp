#include "host/render_hook.h"

#include <imgui.h>
#include <imgui_impl_dx9.h>
#include <imgui_impl_win32.h>

#include <climits>

#include "config/config.h"
#include "core/host_calls.h"
#include "core/host_interface.h"
#include "core/module_resource.h"
#include "core/overlay.h"
#include "engine/browser_manager.h"
#include "engine/engine_bootstrap.h"
#include "hooking/hook_engine.h"
#include "host/overlay_fonts.h"
#include "host/plugin_entry.h"
#include "installer/dialog_bridge.h"
#include "installer/installer_window.h"
#include "ui/browser_window.h"
#include "ui/themes.h"

PresentType PresentTrampoline = nullptr;
ResetType ResetTrampoline = nullptr;

namespace {

bool ImGuiReady = false;
bool OverlayFailed = false;

bool LoadFontResource(int id, void*& data, int& size) {
    const void* bytes = nullptr;
    size_t length = 0;
    if (!LoadModuleResource(id, bytes, length) || length > INT_MAX) return false;
    data = const_cast<void*>(bytes);  // the atlas only reads it: FontDataOwnedByAtlas is off
    size = static_cast<int>(length);
    return true;
}

// The largest texture side the atlas may take: what the device can make, and no more than
// 4096, so that a font texture stays within a few tens of megabytes.
unsigned MaxAtlasSide(IDirect3DDevice9* device) {
    D3DCAPS9 caps = {};
    unsigned side = 4096;
    if (SUCCEEDED(device->GetDeviceCaps(&caps))) {
        if (caps.MaxTextureWidth < side) side = caps.MaxTextureWidth;
        if (caps.MaxTextureHeight < side) side = caps.MaxTextureHeight;
    }
    return side;
}

bool AddFonts(ImGuiIO& io, IDirect3DDevice9* device) {
    void* textData = nullptr;
    void* iconData = nullptr;
    int textSize = 0, iconSize = 0;
    if (!LoadFontResource(101, textData, textSize) || !LoadFontResource(102, iconData, iconSize)) return false;
    CjkScript script = ChosenCjkScript(PluginConfig.CjkGlyphs, GetUserDefaultUILanguage(), GetACP());
    return BuildOverlayFonts(*io.Fonts, textData, textSize, iconData, iconSize, script, WindowsFontsFolder(),
                             MaxAtlasSide(device));
}

void ApplyStyle() {
    ImGuiStyle& style = ImGui::GetStyle();
    style.TabRounding = 5.0f;
    ApplyChosenTheme();
    style.FrameRounding = 12.0f;
    style.ItemSpacing = ImVec2(0.0f, 0.0f);
}

void SetUpOverlay(IDirect3DDevice9* device) {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.KeyRepeatDelay = 0.275f;
    io.MouseDoubleClickTime = GetDoubleClickTime() / 1000.0f;  // the player's own setting
    ImGui_ImplWin32_Init(host::GameWindow());
    ImGui_ImplDX9_Init(device);
    ApplyStyle();
    if (!AddFonts(io, device)) {
        // Without its fonts the overlay cannot draw; the game runs on without it.
        OverlayFailed = true;
        ShutdownOverlay();
        OverlaySettleDrawing(false);
        return;
    }
    ImGuiReady = true;
    OverlaySettleDrawing(true);
}

// The active page as a translucent image where the browser window was.
void DrawPassiveView() {
    CBrowserManager* manager = BrowserManager();
    if (!manager || host::Suppressed()) return;
    manager->UpdateFrame();
    if (!manager->pageTexture) return;
    const PluginConfigRecord::Rect& place = PluginConfig.WindowRect;
    ImVec2 size = Overlay().contentSize;
    ImU32 tint = (static_cast<ImU32>(PluginConfig.ViewAlpha) << 24) | 0xFFFFFF;
    ImGui::GetBackgroundDrawList()->AddImage(manager->pageTexture, ImVec2(place.x, place.y),
                                             ImVec2(place.x + size.x, place.y + size.y), ImVec2(0, 0),
                                             ImVec2(manager->uvMax[0], manager->uvMax[1]), tint);
}

void DrawOverlayFrame() {
    ImGui_ImplDX9_NewFrame();  // makes the font texture when there is none
    DropUploadedFontPixels(*ImGui::GetIO().Fonts);
    ImGui_ImplWin32_NewFrame();
    ImGui::NewFrame();
    switch (Overlay().State()) {
    case Window: DrawBrowserWindow(); break;
    case Passive: DrawPassiveView(); break;
    case Dialog: DrawDialog(); break;
    case Progress: DrawInstallerWindow(); break;
    default: break;
    }
    ImGui::EndFrame();
    ImGui::Render();
    ImGui_ImplDX9_RenderDrawData(ImGui::GetDrawData());
}

// Everything but the hidden frame, kept out of PresentHook: inlined there, it made every call
// save and restore registers before the state was even read. Called with Present's own
// convention (no interprocedural changes to it), so PresentHook can jump to it.
__attribute__((noipa)) HRESULT STDMETHODCALLTYPE PresentWithOverlay(IDirect3DDevice9* device, const RECT* source,
                                                                      const RECT* dest, HWND overrideWindow,
                                                                      const RGNDATA* dirty) {
    if (!ImGuiReady && !OverlayFailed) SetUpOverlay(device);
    if (Overlay().State() != Hidden && ImGuiReady) {
        Overlay().screenWidth.store(host::ScreenWidth(), std::memory_order_relaxed);
        Overlay().screenHeight.store(host::ScreenHeight(), std::memory_order_relaxed);
        DrawOverlayFrame();
    }
    return PresentTrampoline(device, source, dest, overrideWindow, dirty);
}

void DisableDeviceHook(IDirect3DDevice9* device, int slot) {
    void** vtable = *reinterpret_cast<void***>(device);
    HookDisable(vtable[slot]);
}

}  // namespace

HRESULT STDMETHODCALLTYPE PresentHook(IDirect3DDevice9* device, const RECT* source, const RECT* dest,
                                      HWND overrideWindow, const RGNDATA* dirty) {
    // Hidden, once set up: the state is read, and the game's Present runs.
    if (ImGuiReady && Overlay().State() == Hidden)
        return PresentTrampoline(device, source, dest, overrideWindow, dirty);
    return PresentWithOverlay(device, source, dest, overrideWindow, dirty);
}

HRESULT STDMETHODCALLTYPE ResetHook(IDirect3DDevice9* device, D3DPRESENT_PARAMETERS* parameters) {
    if (ImGuiReady) ImGui_ImplDX9_InvalidateDeviceObjects();
    CBrowserManager* manager = BrowserManager();
    if (manager) {
        manager->HideAllTabs();
        manager->ReleasePageTexture();
    }
    HRESULT result = ResetTrampoline(device, parameters);
    if (FAILED(result)) return result;
    if (ImGuiReady) {
        ImGui_ImplDX9_CreateDeviceObjects();
        DropUploadedFontPixels(*ImGui::GetIO().Fonts);
    }
    if (manager) manager->CreatePageTexture();
    return result;
}

void RemoveDeviceHooks() {
    // A worker still waiting to learn whether it may post a dialog learns it never may.
    OverlaySettleDrawing(false);
    IDirect3DDevice9* device = host::GameDevice();
    if (!device) return;
    DisableDeviceHook(device, 17);
    DisableDeviceHook(device, 16);
}

void ShutdownOverlay() {
    if (!ImGui::GetCurrentContext()) return;
    ImGui_ImplDX9_Shutdown();
    ImGui_ImplWin32_Shutdown();
    ImGui::DestroyContext();
    ImGuiReady = false;
}
