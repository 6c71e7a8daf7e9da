// Window messages of the game turned into the engine's input events for a tab's page.
#include "engine/input_translation.h"

#include "engine/browser_manager.h"
#include "engine/web_view.h"

namespace {

// GetKeyState sets the high bit, which makes the SHORT negative, while the key is down; the low
// bit holds the toggle state used for Num Lock and Caps Lock.
bool KeyDown(int vk) { return GetKeyState(vk) < 0; }
bool Toggled(int vk) { return (GetKeyState(vk) & 1) != 0; }
// Client coordinates can be negative, for example left of the window while the mouse is captured;
// reading the word as int16_t keeps the sign, so 0xFFF6 gives -10.
int16_t SignedLow(LPARAM value) { return static_cast<int16_t>(LOWORD(value)); }
int16_t SignedHigh(LPARAM value) { return static_cast<int16_t>(HIWORD(value)); }

// The left key is checked first, so with both held the event says left; with neither held there is
// no side flag.
uint32_t SideFlag(int leftKey, int rightKey) {
    if (KeyDown(leftKey)) return EVENTFLAG_IS_LEFT;
    if (KeyDown(rightKey)) return EVENTFLAG_IS_RIGHT;
    return 0;
}

// Key-down and key-up carry the virtual key as it stands; characters go by SendCharacter.
void SendKey(CWebView* view, UINT message, WPARAM wParam, LPARAM lParam) {
    CefRefPtr<CefBrowserHost> host = view->Host();
    if (!host) return;
    CefKeyEvent event;
    event.type = message == WM_KEYDOWN || message == WM_SYSKEYDOWN ? KEYEVENT_RAWKEYDOWN : KEYEVENT_KEYUP;
    // Only the low word holds the virtual key; native_key_code takes the whole lParam, with its
    // scan code, repeat count and flag bits.
    event.windows_key_code = static_cast<int>(wParam & 0xFFFF);
    event.native_key_code = static_cast<int>(lParam);
    event.is_system_key = message == WM_SYSKEYDOWN || message == WM_SYSKEYUP;
    event.modifiers = GetKeyModifiers(static_cast<WPARAM>(event.windows_key_code), lParam);
    host->SendKeyEvent(event);
}

// The message's own client position becomes the page's last mouse position.
void NotePosition(CWebView* view, int x, int y) {
    const CefRect& area = view->viewRect;
    // Stored relative to the view's rectangle: a client x of 150 with viewRect.x at 100 gives 50.
    view->mousePos = CefPoint(x - area.x, y - area.y);
}

void SendMove(CWebView* view, WPARAM wParam, LPARAM lParam) {
    int x = SignedLow(lParam), y = SignedHigh(lParam);
    uint32_t modifiers = GetMouseModifiers(wParam);
    CefRefPtr<CefBrowserHost> host = view->Host();
    if (!host) return;
    NotePosition(view, x, y);
    const CefRect& area = view->viewRect;
    // A half-open test, so a point at area.x + area.width is already outside; an outside move is
    // sent as the mouse leaving the page, still at the noted position.
    bool leave = !(area.x <= x && x < area.x + area.width && area.y <= y && y < area.y + area.height);
    CefMouseEvent event;
    event.x = view->mousePos.x;
    event.y = view->mousePos.y;
    event.modifiers = modifiers;
    host->SendMouseMoveEvent(event, leave);
}

// A button message, at the client position it carries. A double-click message stands for the
// second press of a double click.
void SendButton(CWebView* view, cef_mouse_button_type_t button, bool mouseUp, int clickCount, WPARAM wParam,
                LPARAM lParam) {
    // Checks only for a browser; SendMouseClick fetches the host itself and reads mousePos, so the
    // position must be noted first.
    if (!view->HasBrowser()) return;
    NotePosition(view, SignedLow(lParam), SignedHigh(lParam));
    view->SendMouseClick(button, mouseUp, GetMouseModifiers(wParam), clickCount);
}

// A wheel message carries screen coordinates; without the window they cannot be placed, and
// the wheel turns at the last mouse position.
void SendWheel(CWebView* view, WPARAM wParam, LPARAM lParam, HWND window) {
    CefRefPtr<CefBrowserHost> host = view->Host();
    if (!host) return;
    POINT point{SignedLow(lParam), SignedHigh(lParam)};
    // When there is no window or ScreenToClient fails, mousePos keeps the value from the last
    // mouse message.
    if (window && ScreenToClient(window, &point)) NotePosition(view, point.x, point.y);
    CefMouseEvent event;
    event.x = view->mousePos.x;
    event.y = view->mousePos.y;
    // The high word of wParam is the wheel delta, so only the low word carries key-state flags;
    // the delta is signed, 120 per notch away from the user and 0xFF88, read as -120, towards the
    // user.
    event.modifiers = GetMouseModifiers(LOWORD(wParam));
    host->SendMouseWheelEvent(event, 0, static_cast<int16_t>(HIWORD(wParam)));
}

}  // namespace

uint32_t GetMouseModifiers(WPARAM keyState) {
    uint32_t flags = 0;
    if (keyState & MK_CONTROL) flags |= EVENTFLAG_CONTROL_DOWN;
    if (keyState & MK_SHIFT) flags |= EVENTFLAG_SHIFT_DOWN;
    // Mouse messages carry no Alt bit, so Alt is read from the keyboard state.
    if (KeyDown(VK_MENU)) flags |= EVENTFLAG_ALT_DOWN;
    if (keyState & MK_LBUTTON) flags |= EVENTFLAG_LEFT_MOUSE_BUTTON;
    if (keyState & MK_MBUTTON) flags |= EVENTFLAG_MIDDLE_MOUSE_BUTTON;
    if (keyState & MK_RBUTTON) flags |= EVENTFLAG_RIGHT_MOUSE_BUTTON;
    if (Toggled(VK_NUMLOCK)) flags |= EVENTFLAG_NUM_LOCK_ON;
    if (Toggled(VK_CAPITAL)) flags |= EVENTFLAG_CAPS_LOCK_ON;
    return flags;
}

uint32_t GetKeyModifiers(WPARAM keyCode, LPARAM lParam) {
    uint32_t flags = 0;
    if (KeyDown(VK_SHIFT)) flags |= EVENTFLAG_SHIFT_DOWN;
    if (KeyDown(VK_CONTROL)) flags |= EVENTFLAG_CONTROL_DOWN;
    if (KeyDown(VK_MENU)) flags |= EVENTFLAG_ALT_DOWN;
    if (Toggled(VK_NUMLOCK)) flags |= EVENTFLAG_NUM_LOCK_ON;
    if (Toggled(VK_CAPITAL)) flags |= EVENTFLAG_CAPS_LOCK_ON;
    bool extended = (lParam & (1 << 24)) != 0;
    switch (keyCode) {
    case VK_CLEAR: case VK_NUMLOCK:
        return flags | EVENTFLAG_IS_KEY_PAD;
    case VK_RETURN:
        // Bit 24 of lParam is the extended-key flag; Enter with it set is the key pad's Enter.
        return extended ? flags | EVENTFLAG_IS_KEY_PAD : flags;
    case VK_PRIOR: case VK_NEXT: case VK_END: case VK_HOME: case VK_LEFT: case VK_UP: case VK_RIGHT: case VK_DOWN:
    case VK_INSERT: case VK_DELETE:
        // Navigation keys without the extended flag come from the key pad with Num Lock off; the
        // extended ones are the separate arrow and editing block.
        return extended ? flags : flags | EVENTFLAG_IS_KEY_PAD;
    case VK_SHIFT: return flags | SideFlag(VK_LSHIFT, VK_RSHIFT);
    case VK_CONTROL: return flags | SideFlag(VK_LCONTROL, VK_RCONTROL);
    case VK_MENU: return flags | SideFlag(VK_LMENU, VK_RMENU);
    case VK_LWIN: return flags | EVENTFLAG_IS_LEFT;
    case VK_RWIN: return flags | EVENTFLAG_IS_RIGHT;
    default:
        // VK_NUMPAD0 to VK_ADD and VK_SUBTRACT to VK_DIVIDE; VK_SEPARATOR, which lies between
        // them, is left out.
        if ((keyCode >= VK_NUMPAD0 && keyCode <= VK_ADD) || (keyCode >= VK_SUBTRACT && keyCode <= VK_DIVIDE))
            return flags | EVENTFLAG_IS_KEY_PAD;
        return flags;
    }
}

int AnsiCharacterUnit(WPARAM wParam) {
    char byte = static_cast<char>(wParam & 0xFF);
    wchar_t unit = 0;
    // Converts exactly one byte into one unit; a failed conversion, or a count other than one,
    // gives 0.
    if (MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, &byte, 1, &unit, 1) != 1) return 0;
    return unit;
}

std::wstring AnsiCharacterReader::Take(WPARAM wParam) {
    char bytes[2] = {lead_, static_cast<char>(wParam & 0xFF)};
    // With a lead byte waiting, both bytes are converted; otherwise only bytes[1] is, through
    // start.
    int count = lead_ ? 2 : 1;
    const char* start = lead_ ? bytes : bytes + 1;
    // Cleared before converting, so a pair that fails to convert is dropped whole and the next
    // byte starts afresh.
    lead_ = 0;
    if (count == 1 && IsDBCSLeadByte(static_cast<BYTE>(bytes[1]))) {
        lead_ = bytes[1];
        return std::wstring();
    }
    wchar_t units[2];
    // Up to two units, because one code-page character may become a surrogate pair; a failure (0)
    // gives an empty string.
    int made = MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, start, count, units, 2);
    return made > 0 ? std::wstring(units, static_cast<size_t>(made)) : std::wstring();
}

void BrowserTab::SendCharacter(UINT message, wchar_t unit, LPARAM lParam) {
    CefRefPtr<CefBrowserHost> host = view->Host();
    if (!host) return;
    CefKeyEvent event;
    event.type = KEYEVENT_CHAR;
    // The UTF-16 unit itself goes in windows_key_code; WM_SYSCHAR, a character typed with Alt,
    // marks it as a system key.
    event.windows_key_code = unit;
    event.native_key_code = static_cast<int>(lParam);
    event.is_system_key = message == WM_SYSCHAR;
    event.modifiers = GetKeyModifiers(static_cast<WPARAM>(unit), lParam);
    host->SendKeyEvent(event);
}

// Only key, character, button, move and wheel messages reach the page, and the rest are ignored;
// window is used only for the wheel's screen-to-client conversion.
void BrowserTab::HandleWindowMessage(UINT message, WPARAM wParam, LPARAM lParam, HWND window) {
    switch (message) {
    case WM_KEYDOWN: case WM_SYSKEYDOWN: case WM_KEYUP: case WM_SYSKEYUP:
        SendKey(view, message, wParam, lParam);
        break;
    // The game's window is an ANSI window: its WM_CHAR holds a byte of the system code page.
    case WM_CHAR: case WM_SYSCHAR:
        SendCharacter(message, static_cast<wchar_t>(AnsiCharacterUnit(wParam)), lParam);
        break;
    case WM_MOUSEMOVE: SendMove(view, wParam, lParam); break;
    // A press has click count 1, a double-click message 2, and a release 0, which SendMouseClick
    // replaces with the count of the press it ends.
    case WM_LBUTTONDOWN: SendButton(view, MBT_LEFT, false, 1, wParam, lParam); break;
    case WM_LBUTTONDBLCLK: SendButton(view, MBT_LEFT, false, 2, wParam, lParam); break;
    case WM_LBUTTONUP: SendButton(view, MBT_LEFT, true, 0, wParam, lParam); break;
    case WM_RBUTTONDOWN: SendButton(view, MBT_RIGHT, false, 1, wParam, lParam); break;
    case WM_RBUTTONDBLCLK: SendButton(view, MBT_RIGHT, false, 2, wParam, lParam); break;
    case WM_RBUTTONUP: SendButton(view, MBT_RIGHT, true, 0, wParam, lParam); break;
    case WM_MBUTTONDOWN: SendButton(view, MBT_MIDDLE, false, 1, wParam, lParam); break;
    case WM_MBUTTONDBLCLK: SendButton(view, MBT_MIDDLE, false, 2, wParam, lParam); break;
    case WM_MBUTTONUP: SendButton(view, MBT_MIDDLE, true, 0, wParam, lParam); break;
    case WM_MOUSEWHEEL: SendWheel(view, wParam, lParam, window); break;
    default: break;
    }
}
