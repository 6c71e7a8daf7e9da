#include "host/browser_keys.h"

#include "config/config.h"
#include "core/overlay.h"
#include "engine/browser_manager.h"
#include "engine/engine_bootstrap.h"
#include "engine/web_view.h"
#include "ui/address_bar.h"

namespace {

struct BrowserKey {
    uint8_t modifiers;
    UINT key;
    BrowserAction action;
    int index;
};

constexpr uint8_t Ctrl = CtrlKey, Shift = ShiftKey, Alt = AltKey, CtrlShift = CtrlKey | ShiftKey;
using A = BrowserAction;

// Every key of a desktop browser that the overlay knows, as chromium binds them on Windows.
const BrowserKey BrowserKeys[] = {
    // Tabs.
    {Ctrl, 'T', A::NewTab, 0},
    {Ctrl, 'W', A::CloseTab, 0},
    {Ctrl, VK_F4, A::CloseTab, 0},
    {Ctrl, VK_TAB, A::NextTab, 0},
    {Ctrl, VK_NEXT, A::NextTab, 0},
    {CtrlShift, VK_TAB, A::PreviousTab, 0},
    {Ctrl, VK_PRIOR, A::PreviousTab, 0},
    {Ctrl, '1', A::SelectTab, 0},
    {Ctrl, '2', A::SelectTab, 1},
    {Ctrl, '3', A::SelectTab, 2},
    {Ctrl, '4', A::SelectTab, 3},
    {Ctrl, '5', A::SelectTab, 4},
    {Ctrl, '6', A::SelectTab, 5},
    {Ctrl, '7', A::SelectTab, 6},
    {Ctrl, '8', A::SelectTab, 7},
    {Ctrl, '9', A::LastTab, 0},
    // The address field.
    {Ctrl, 'L', A::FocusAddress, 0},
    {Alt, 'D', A::FocusAddress, 0},
    {NoModifier, VK_F6, A::FocusAddress, 0},
    {Ctrl, 'E', A::FocusAddress, 0},
    {Ctrl, 'K', A::FocusAddress, 0},
    // Navigation.
    {NoModifier, VK_F5, A::Reload, 0},
    {Ctrl, 'R', A::Reload, 0},
    {NoModifier, VK_BROWSER_REFRESH, A::Reload, 0},
    {Ctrl, VK_F5, A::ReloadIgnoringCache, 0},
    {Shift, VK_F5, A::ReloadIgnoringCache, 0},
    {CtrlShift, 'R', A::ReloadIgnoringCache, 0},
    {Alt, VK_LEFT, A::Back, 0},
    {NoModifier, VK_BROWSER_BACK, A::Back, 0},
    {Alt, VK_RIGHT, A::Forward, 0},
    {NoModifier, VK_BROWSER_FORWARD, A::Forward, 0},
    {Alt, VK_HOME, A::Home, 0},
    {NoModifier, VK_BROWSER_HOME, A::Home, 0},
    // Find and zoom.
    {Ctrl, 'F', A::Find, 0},
    {NoModifier, VK_F3, A::FindNext, 0},
    {Ctrl, 'G', A::FindNext, 0},
    {Shift, VK_F3, A::FindPrevious, 0},
    {CtrlShift, 'G', A::FindPrevious, 0},
    {Ctrl, VK_OEM_PLUS, A::ZoomIn, 0},
    {CtrlShift, VK_OEM_PLUS, A::ZoomIn, 0},
    {Ctrl, VK_ADD, A::ZoomIn, 0},
    {Ctrl, VK_OEM_MINUS, A::ZoomOut, 0},
    {Ctrl, VK_SUBTRACT, A::ZoomOut, 0},
    {Ctrl, '0', A::ZoomReset, 0},
    {Ctrl, VK_NUMPAD0, A::ZoomReset, 0},
    // The browser's own windows and pages, which no tab would show.
    {Ctrl, 'N', A::Blocked, 0},           // new window
    {CtrlShift, 'N', A::Blocked, 0},      // new private window
    {CtrlShift, 'T', A::Blocked, 0},      // reopen a closed tab
    {CtrlShift, 'W', A::Blocked, 0},      // close the window
    {CtrlShift, 'Q', A::Blocked, 0},      // quit
    {Ctrl, 'H', A::Blocked, 0},           // history
    {Ctrl, 'J', A::Blocked, 0},           // downloads
    {Ctrl, 'P', A::Blocked, 0},           // print
    {CtrlShift, 'P', A::Blocked, 0},      // print with the system's dialog
    {Ctrl, 'S', A::Blocked, 0},           // save the page
    {Ctrl, 'O', A::Blocked, 0},           // open a file
    {Ctrl, 'U', A::Blocked, 0},           // the page's source
    {Ctrl, 'D', A::Blocked, 0},           // bookmark the page
    {CtrlShift, 'D', A::Blocked, 0},      // bookmark every tab
    {CtrlShift, 'B', A::Blocked, 0},      // bookmarks bar
    {CtrlShift, 'O', A::Blocked, 0},      // bookmarks manager
    {CtrlShift, 'A', A::Blocked, 0},      // search the tabs
    {CtrlShift, 'M', A::Blocked, 0},      // switch the profile
    {CtrlShift, VK_DELETE, A::Blocked, 0},  // clear browsing data
    {NoModifier, VK_F12, A::Blocked, 0},  // developer tools
    {CtrlShift, 'I', A::Blocked, 0},
    {CtrlShift, 'J', A::Blocked, 0},
    {CtrlShift, 'C', A::Blocked, 0},
    {NoModifier, VK_F1, A::Blocked, 0},   // help
    {NoModifier, VK_F7, A::Blocked, 0},   // caret browsing, a setting of the whole browser
    {NoModifier, VK_F11, A::Blocked, 0},  // the browser's own fullscreen
    {Shift, VK_ESCAPE, A::Blocked, 0},    // task manager
    {NoModifier, VK_BROWSER_SEARCH, A::Blocked, 0},
    {NoModifier, VK_BROWSER_FAVORITES, A::Blocked, 0},
};

// The character TranslateMessage makes from a key this file took: taken too, so that the
// page never sees Ctrl+T's control character either.
bool TakeNextCharacter = false;

uint8_t HeldModifiers() {
    uint8_t held = NoModifier;
    if (GetKeyState(VK_CONTROL) & 0x8000) held |= CtrlKey;
    if (GetKeyState(VK_SHIFT) & 0x8000) held |= ShiftKey;
    if (GetKeyState(VK_MENU) & 0x8000) held |= AltKey;
    return held;
}

CWebView* ActiveView(CBrowserManager& manager) {
    BrowserTab* tab = manager.ActiveTab();
    return tab ? tab->view : nullptr;
}

// The active tab's place in the list, or the list's size when there is none. Under the lock.
size_t ActiveIndex(CBrowserManager& manager) {
    const std::vector<BrowserTab*>& tabs = manager.Tabs();
    for (size_t index = 0; index < tabs.size(); ++index)
        if (tabs[index] == manager.ActiveTab()) return index;
    return tabs.size();
}

// A new tab for the homepage, as the tab bar's button opens one, with the address field ready
// for typing.
void OpenNewTab(CBrowserManager& manager) {
    TabListLock hold(&manager);
    if (manager.Tabs().size() >= MaxTabs) return;
    manager.OpenTab(CefString(PluginConfig.Homepage));
    FocusAddressBar();
}

void CloseActiveTab(CBrowserManager& manager) {
    TabListLock hold(&manager);
    size_t index = ActiveIndex(manager);
    if (index < manager.Tabs().size()) manager.CloseTab(index);
}

// The tab after the active one (step > 0) or before it, round the end of the row.
void StepTab(CBrowserManager& manager, int step) {
    TabListLock hold(&manager);
    size_t count = manager.Tabs().size();
    size_t index = ActiveIndex(manager);
    if (count < 2 || index >= count) return;
    manager.SelectTab(step > 0 ? (index + 1) % count : (index + count - 1) % count);
}

void SelectTabAt(CBrowserManager& manager, size_t index, bool last) {
    TabListLock hold(&manager);
    size_t count = manager.Tabs().size();
    if (count == 0) return;
    if (last) index = count - 1;
    if (index < count) manager.SelectTab(index);
}

void Navigate(CWebView& view, BrowserAction action) {
    // A page that went away comes back at its address, as with the reload button.
    if ((action == A::Reload || action == A::ReloadIgnoringCache) && view.page.gone) return view.Revive();
    CefRefPtr<CefBrowser> browser = view.Browser();
    if (!browser) return;
    switch (action) {
        case A::Reload: browser->Reload(); break;
        case A::ReloadIgnoringCache: browser->ReloadIgnoreCache(); break;
        case A::Back: if (browser->CanGoBack()) browser->GoBack(); break;
        case A::Forward: if (browser->CanGoForward()) browser->GoForward(); break;
        case A::Home:
            if (CefRefPtr<CefFrame> frame = browser->GetMainFrame()) frame->LoadURL(CefString(PluginConfig.Homepage));
            break;
        default: break;
    }
}

void FindOrOpen(CWebView& view, bool forward) {
    if (view.page.find.open && !view.page.find.text.empty()) view.FindInPage(forward, true);
    else view.OpenFind();
}

void Act(const BrowserKeyMatch& match) {
    CBrowserManager* manager = BrowserManager();
    if (!manager) return;
    CWebView* view = ActiveView(*manager);
    switch (match.action) {
        case A::NewTab: return OpenNewTab(*manager);
        case A::CloseTab: return CloseActiveTab(*manager);
        case A::NextTab: return StepTab(*manager, 1);
        case A::PreviousTab: return StepTab(*manager, -1);
        case A::SelectTab: return SelectTabAt(*manager, static_cast<size_t>(match.index), false);
        case A::LastTab: return SelectTabAt(*manager, 0, true);
        case A::FocusAddress: return FocusAddressBar();
        default: break;
    }
    if (!view) return;
    switch (match.action) {
        case A::Reload: case A::ReloadIgnoringCache: case A::Back: case A::Forward: case A::Home:
            return Navigate(*view, match.action);
        case A::Find: return view->OpenFind();
        case A::FindNext: return FindOrOpen(*view, true);
        case A::FindPrevious: return FindOrOpen(*view, false);
        case A::ZoomIn: return view->Zoom(1);
        case A::ZoomOut: return view->Zoom(-1);
        case A::ZoomReset: return view->Zoom(0);
        default: return;
    }
}

bool IsXButtonMessage(UINT message) {
    return message == WM_XBUTTONDOWN || message == WM_XBUTTONUP || message == WM_XBUTTONDBLCLK;
}

}  // namespace

BrowserKeyMatch BrowserActionFor(UINT message, WPARAM wParam, uint8_t modifiers) {
    BrowserKeyMatch match;
    if (IsXButtonMessage(message)) {
        // The press acts; its release is taken with it.
        WORD button = GET_XBUTTON_WPARAM(wParam);
        if (button != XBUTTON1 && button != XBUTTON2) return match;
        match.action = message == WM_XBUTTONUP ? A::Blocked : button == XBUTTON1 ? A::Back : A::Forward;
        return match;
    }
    if (message == WM_MOUSEWHEEL) {
        if ((GET_KEYSTATE_WPARAM(wParam) & MK_CONTROL) && !(modifiers & AltKey))
            match.action = GET_WHEEL_DELTA_WPARAM(wParam) > 0 ? A::ZoomIn : A::ZoomOut;
        return match;
    }
    if (message != WM_KEYDOWN && message != WM_SYSKEYDOWN) return match;
    for (const BrowserKey& key : BrowserKeys) {
        if (key.key != wParam || key.modifiers != modifiers) continue;
        match.action = key.action;
        match.index = key.index;
        break;
    }
    return match;
}

bool HandleBrowserKey(UINT message, WPARAM wParam) {
    if (message == WM_CHAR || message == WM_SYSCHAR) {
        bool take = TakeNextCharacter;
        TakeNextCharacter = false;
        return take;
    }
    bool keyDown = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
    if (keyDown) TakeNextCharacter = false;
    const OverlayData& overlay = Overlay();
    // Keys act while the window has the keyboard; the buttons and Ctrl+wheel where the mouse
    // is: over the window, and for the wheel over the page.
    bool applies = keyDown ? overlay.windowFocused.load(std::memory_order_relaxed)
                 : message == WM_MOUSEWHEEL ? overlay.contentHovered.load(std::memory_order_relaxed)
                 : overlay.windowHovered.load(std::memory_order_relaxed);
    if (!applies) return false;
    BrowserKeyMatch match = BrowserActionFor(message, wParam, HeldModifiers());
    if (match.action == A::None) return false;
    TakeNextCharacter = keyDown;
    Act(match);
    return true;
}
