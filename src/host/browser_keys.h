#pragma once
// The keys and mouse buttons of a desktop browser, handled by the overlay while its window has
// the keyboard (the mouse buttons: while the mouse is over it) and never passed to the page:
// tabs, the address field, reload, back and forward, find and zoom. The browser's shortcuts
// that would act outside the shown page (new windows, history, print, save, developer tools)
// are taken and do nothing. Game thread (the window procedure).
#include <windows.h>

#include <cstdint>

enum class BrowserAction {
    None,     // not a browser key: the message goes its usual way
    Blocked,  // a shortcut of the browser's own that no tab would show: taken, nothing happens
    NewTab,
    CloseTab,
    NextTab,
    PreviousTab,
    SelectTab,  // the tab at the key's index (Ctrl+1 to Ctrl+8)
    LastTab,
    FocusAddress,
    Reload,
    ReloadIgnoringCache,
    Back,
    Forward,
    Home,
    Find,
    FindNext,
    FindPrevious,
    ZoomIn,
    ZoomOut,
    ZoomReset,
};

// Which modifiers are held, exactly.
enum BrowserKeyModifier : uint8_t { NoModifier = 0, CtrlKey = 1, ShiftKey = 2, AltKey = 4 };

struct BrowserKeyMatch {
    BrowserAction action = BrowserAction::None;
    int index = 0;  // SelectTab: which tab, from 0
};

// The action of a key-down message (WM_KEYDOWN, WM_SYSKEYDOWN) with these modifiers, or of a
// mouse message (WM_XBUTTONDOWN/UP/DBLCLK, WM_MOUSEWHEEL with Ctrl in its key state).
BrowserKeyMatch BrowserActionFor(UINT message, WPARAM wParam, uint8_t modifiers);

// Acts on a browser key or button in the Window state; true when the message is taken (neither
// ImGui, the page nor the game sees it). The character a taken key makes is taken too.
bool HandleBrowserKey(UINT message, WPARAM wParam);
