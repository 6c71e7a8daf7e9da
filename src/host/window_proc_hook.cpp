#include "host/window_proc_hook.h"

#include <imgui.h>

#include "config/config.h"
#include "core/host_calls.h"
#include "core/host_interface.h"
#include "core/overlay.h"
#include "engine/browser_manager.h"
#include "engine/engine_bootstrap.h"
#include "engine/web_view.h"
#include "host/browser_keys.h"
#include "host/plugin_entry.h"
#include "host/render_hook.h"
#include "host/text_input.h"
#include "installer/install_flow.h"

extern IMGUI_IMPL_API LRESULT ImGui_ImplWin32_WndProcHandler(HWND, UINT, WPARAM, LPARAM);

LONG_PTR OldWindowProc = 0;

namespace {

bool CursorTaken = false;

bool OverlayOwnsInput(int32_t state) { return state != Hidden && state != Passive; }

bool IsHotKey(UINT message, WPARAM wParam) {
    if (message != WM_KEYDOWN || wParam != PluginConfig.MainKey) return false;
    return PluginConfig.ModifierKey == 0 || (GetKeyState(PluginConfig.ModifierKey) & 0x8000) != 0;
}

void WritePatch(uintptr_t address, const uint8_t* bytes, size_t length) {
    DWORD old = 0;
    if (!VirtualProtect(reinterpret_cast<void*>(address), length, PAGE_EXECUTE_READWRITE, &old)) return;
    memcpy(reinterpret_cast<void*>(address), bytes, length);
}

// Opens the overlay on the hot key from the state it saw (Hidden or Passive); a dialog posted
// meanwhile is not replaced. The key is always taken.
bool HandleHotKey(int32_t seen) {
    if (Overlay().installPending.load(std::memory_order_acquire)) {
        OverlayShowProgressFrom(seen);
        return true;
    }
    OverlayOpenFrom(seen);  // nothing until the engine is ready
    return true;
}

BrowserTab* ActiveBrowserTab() {
    CBrowserManager* manager = BrowserManager();
    return manager ? manager->ActiveTab() : nullptr;
}

// Escape closes what the page has open first (its dialog, the find field, fullscreen), and
// only then the window.
bool CloseWhatThePageHasOpen() {
    BrowserTab* tab = ActiveBrowserTab();
    return tab && (tab->view->CancelDialog() || tab->view->CloseFind() || tab->view->LeaveFullscreen());
}

bool IsMouseMessage(UINT message) { return message >= WM_MOUSEMOVE && message <= 0x20E; }
bool IsCharacterMessage(UINT message) { return message == WM_CHAR || message == WM_SYSCHAR; }
bool IsInputMethodMessage(UINT message) {
    return message == WM_IME_STARTCOMPOSITION || message == WM_IME_COMPOSITION || message == WM_IME_ENDCOMPOSITION ||
           message == WM_IME_CHAR;
}
bool IsKeyboardMessage(UINT message) { return message >= WM_KEYDOWN && message <= 0x109; }

void ForwardToActivePage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    CBrowserManager* manager = BrowserManager();
    BrowserTab* tab = manager ? manager->ActiveTab() : nullptr;
    if (tab) tab->HandleWindowMessage(message, wParam, lParam, window);
}

// Forwards a mouse or keyboard message to the active page by the browser window's focus and
// hover flags; true when the game must not see it. Mouse moves always reach the page, so it
// learns when the mouse leaves. While the window has the keyboard the game still gets key
// releases, except those of F6 and Tab.
bool RouteInputToPage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    bool mouse = IsMouseMessage(message);
    if (!mouse && !IsKeyboardMessage(message)) return false;
    bool windowFocused = Overlay().windowFocused.load(std::memory_order_relaxed);
    bool toPage = Overlay().contentFocused.load(std::memory_order_relaxed) ||
                  (mouse && (Overlay().contentHovered.load(std::memory_order_relaxed) || message == WM_MOUSEMOVE));
    if (toPage) ForwardToActivePage(window, message, wParam, lParam);
    if (mouse) return windowFocused || Overlay().windowHovered.load(std::memory_order_relaxed);
    if (!windowFocused) return false;
    bool releaseForTheGame = message == WM_KEYUP && wParam != VK_F6 && wParam != VK_TAB;
    return !releaseForTheGame;
}

// Over the page the page's cursor stays (a hand over links, a text cursor over text): ImGui's
// Win32 back end would put its own back at every WM_SETCURSOR. Elsewhere ImGui sets its own.
bool ShowPageCursor(UINT message, LPARAM lParam) {
    if (message != WM_SETCURSOR || LOWORD(lParam) != HTCLIENT) return false;
    if (!Overlay().contentHovered.load(std::memory_order_relaxed)) return false;
    HCURSOR cursor = ActivePageCursor();
    SetCursor(cursor ? cursor : LoadCursorW(nullptr, IDC_ARROW));
    return true;
}

LRESULT PassOn(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return CallWindowProcA(reinterpret_cast<WNDPROC>(OldWindowProc), window, message, wParam, lParam);
}

// The game's window going away, or Windows ending the session: the process ends next.
bool GameIsEnding(UINT message, WPARAM wParam) { return message == WM_DESTROY || (message == WM_ENDSESSION && wParam); }

}  // namespace

void SetOverlayCursor(bool shown) {
    for (const host::CodePatch& patch : host::CursorPatches)
        WritePatch(patch.address, shown ? patch.held : patch.released, patch.length);
    if (shown) {
        HCURSOR pending = TakePendingPageCursor();
        if (pending) SetCursor(pending);
        if (!GetCursor()) SetCursor(LoadCursorW(nullptr, IDC_ARROW));
    } else {
        SetCursor(nullptr);
    }
    // The display count is kept at 0 while shown, so the one decrement of the release hides
    // the cursor again however many messages came while the overlay held it.
    if (shown) {
        if (ShowCursor(TRUE) > 0) ShowCursor(FALSE);
    } else {
        ShowCursor(FALSE);
    }
    ResetHostCursor();
}

LRESULT CALLBACK WindowProcHook(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (GameIsEnding(message, wParam)) {
        // The tabs are noted while every thread still runs; the process ends next.
        if (EngineReady()) SaveSettings();
        CloseEngineBrowserForExit();
    }
    // Without an overlay that can draw (Present not hooked, fonts not loaded) the game keeps
    // its window to itself.
    if (OverlayUnavailable()) return PassOn(window, message, wParam, lParam);
    if (EngineReady()) EngineMessageLoopWork();
    int32_t state = Overlay().State();
    if (OverlayOwnsInput(state)) {
        SetOverlayCursor(true);
        CursorTaken = true;
        if (message == WM_KEYDOWN && wParam == VK_ESCAPE) {
            if (state == Window && !CloseWhatThePageHasOpen()) OverlayCloseAndSave();
            return 1;
        }
        if (state == Window && (HandleBrowserKey(message, wParam) || ShowPageCursor(message, lParam))) return 1;
        if (IsCharacterMessage(message) || IsInputMethodMessage(message)) {
            bool windowFocused = state == Window && Overlay().windowFocused.load(std::memory_order_relaxed);
            bool toPage = state == Window && Overlay().contentFocused.load(std::memory_order_relaxed);
            bool taken = IsCharacterMessage(message)
                             ? TakeCharacter(window, message, wParam, lParam, toPage, windowFocused)
                             : TakeInputMethodMessage(window, message, lParam, toPage, windowFocused);
            return taken ? 1 : PassOn(window, message, wParam, lParam);
        }
        if (ImGui::GetCurrentContext()) ImGui_ImplWin32_WndProcHandler(window, message, wParam, lParam);
        if (state == Window && RouteInputToPage(window, message, wParam, lParam)) return 1;
        return PassOn(window, message, wParam, lParam);
    }
    if (IsHotKey(message, wParam) && HandleHotKey(state)) return 1;
    if (CursorTaken) {
        SetOverlayCursor(false);
        if (EngineReady() && Overlay().State() != Passive) HideAllPages();
        CursorTaken = false;
    }
    return PassOn(window, message, wParam, lParam);
}

void SubclassGameWindow() {
    OldWindowProc = SetWindowLongPtrA(host::GameWindow(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowProcHook));
}

void RestoreWindowProc() {
    if (OldWindowProc) SetWindowLongPtrA(host::GameWindow(), GWLP_WNDPROC, OldWindowProc);
}
