#include "host/text_input.h"

#include <imgui.h>
#include <imm.h>

#include <string>

#include "engine/browser_manager.h"
#include "engine/engine_bootstrap.h"
#include "engine/input_translation.h"
#include "engine/web_view.h"

extern IMGUI_IMPL_API LRESULT ImGui_ImplWin32_WndProcHandler(HWND, UINT, WPARAM, LPARAM);

namespace {

// The hook is an ANSI window procedure: characters come as bytes of the system code page.
AnsiCharacterReader Characters;
bool PageComposing = false;  // the page shows a composition not yet committed

BrowserTab* ActiveTab() {
    CBrowserManager* manager = BrowserManager();
    return manager ? manager->ActiveTab() : nullptr;
}

CefRefPtr<CefBrowserHost> ActiveHost() {
    BrowserTab* tab = ActiveTab();
    return tab ? tab->view->Host() : nullptr;
}

// The composition's text of the window's input context, as UTF-16; bounded.
std::wstring CompositionString(HWND window, DWORD which) {
    constexpr LONG MaxBytes = 4096 * sizeof(wchar_t);
    std::wstring text;
    HIMC context = ImmGetContext(window);
    if (!context) return text;
    LONG bytes = ImmGetCompositionStringW(context, which, nullptr, 0);
    if (bytes > 0 && bytes <= MaxBytes) {
        text.resize(static_cast<size_t>(bytes) / sizeof(wchar_t));
        LONG got = ImmGetCompositionStringW(context, which, &text[0], bytes);
        text.resize(got > 0 ? static_cast<size_t>(got) / sizeof(wchar_t) : 0);
    }
    ImmReleaseContext(window, context);
    return text;
}

int CompositionCursor(HWND window) {
    HIMC context = ImmGetContext(window);
    if (!context) return 0;
    LONG cursor = ImmGetCompositionStringW(context, GCS_CURSORPOS, nullptr, 0);
    ImmReleaseContext(window, context);
    return cursor > 0 ? static_cast<int>(cursor) : 0;
}

void TypeIntoOverlay(const std::wstring& text) {
    if (!ImGui::GetCurrentContext()) return;
    for (wchar_t unit : text) ImGui::GetIO().AddInputCharacterUTF16(static_cast<ImWchar16>(unit));
}

void Commit(const std::wstring& text, bool toPage) {
    if (!toPage) return TypeIntoOverlay(text);
    PageComposing = false;
    CefRefPtr<CefBrowserHost> host = ActiveHost();
    if (host && !text.empty()) host->ImeCommitText(CefString(text));
}

// The overlay's fields show no composition, only what is committed.
void Compose(const std::wstring& text, int cursor, bool toPage) {
    if (!toPage) return;
    CefRefPtr<CefBrowserHost> host = ActiveHost();
    if (!host) return;
    PageComposing = !text.empty();
    if (text.empty()) return host->ImeCancelComposition();
    host->ImeSetComposition(CefString(text), cursor, cursor);
}

void EndComposition(bool toPage) {
    if (!toPage || !PageComposing) return;
    PageComposing = false;
    if (CefRefPtr<CefBrowserHost> host = ActiveHost()) host->ImeCancelComposition();
}

}  // namespace

bool TakeCharacter(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool toPage, bool windowFocused) {
    std::wstring units = Characters.Take(wParam);
    for (wchar_t unit : units) {
        if (message == WM_CHAR && ImGui::GetCurrentContext()) ImGui_ImplWin32_WndProcHandler(window, WM_CHAR, unit, lParam);
        if (toPage)
            if (BrowserTab* tab = ActiveTab()) tab->SendCharacter(message, unit, lParam);
    }
    return windowFocused;
}

bool TakeInputMethodMessage(HWND window, UINT message, LPARAM lParam, bool toPage, bool windowFocused) {
    if (!windowFocused) return false;
    switch (message) {
    case WM_IME_STARTCOMPOSITION:
        return true;  // no composition window of the system's over the game
    case WM_IME_COMPOSITION:
        // The result first: a message may end one composition and begin the next.
        if (lParam & GCS_RESULTSTR) Commit(CompositionString(window, GCS_RESULTSTR), toPage);
        if (lParam & GCS_COMPSTR) Compose(CompositionString(window, GCS_COMPSTR), CompositionCursor(window), toPage);
        return true;
    case WM_IME_ENDCOMPOSITION:
        EndComposition(toPage);
        return true;
    case WM_IME_CHAR:
        return true;  // its character came with the committed text
    default:
        return false;
    }
}
