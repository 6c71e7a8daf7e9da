/*
 * Turns the engine's mouse and key events into the protocol's Input.dispatchMouseEvent and
 * Input.dispatchKeyEvent parameter objects, and sorts key-downs into clipboard commands.
 * MouseParams builds the fields every mouse event shares from the event's position and modifier
 * flags, which yield both the protocol's modifier bits and the held buttons; the public builders
 * add their own fields on top. Key events take one of two shapes: character events carry text, the
 * others carry key codes, a DOM key name and a location.
 */
#include "input_events.h"

#include <string>

namespace devtools {
namespace {

// Any button value outside the three named falls through to "none".
const char* ButtonName(cef_mouse_button_type_t button) {
    switch (button) {
        case MBT_LEFT: return "left";
        case MBT_MIDDLE: return "middle";
        case MBT_RIGHT: return "right";
    }
    return "none";
}

// The protocol's "buttons": the buttons held, left 1, right 2, middle 4.
int HeldButtons(uint32_t flags) {
    int buttons = 0;
    if (flags & EVENTFLAG_LEFT_MOUSE_BUTTON) buttons |= 1;
    if (flags & EVENTFLAG_RIGHT_MOUSE_BUTTON) buttons |= 2;
    if (flags & EVENTFLAG_MIDDLE_MOUSE_BUTTON) buttons |= 4;
    return buttons;
}

// The same flags give both "modifiers" and "buttons"; json_pack hands back a new object with one
// reference, which each builder passes on to its caller.
json_t* MouseParams(const char* type, const CefMouseEvent& event) {
    return json_pack("{s:s, s:i, s:i, s:i, s:i}", "type", type, "x", event.x, "y", event.y, "modifiers",
                     ProtocolModifiers(event.modifiers), "buttons", HeldButtons(event.modifiers));
}

// DOM key names of the keys whose key-down pages commonly read; others stay unnamed.
const char* KeyName(int virtualKey) {
    switch (virtualKey) {
        case VK_BACK: return "Backspace";
        case VK_TAB: return "Tab";
        case VK_RETURN: return "Enter";
        case VK_SHIFT: return "Shift";
        case VK_CONTROL: return "Control";
        case VK_MENU: return "Alt";
        case VK_ESCAPE: return "Escape";
        case VK_SPACE: return " ";
        case VK_PRIOR: return "PageUp";
        case VK_NEXT: return "PageDown";
        case VK_END: return "End";
        case VK_HOME: return "Home";
        case VK_LEFT: return "ArrowLeft";
        case VK_UP: return "ArrowUp";
        case VK_RIGHT: return "ArrowRight";
        case VK_DOWN: return "ArrowDown";
        case VK_INSERT: return "Insert";
        case VK_DELETE: return "Delete";
    }
    return nullptr;
}

// One UTF-16 unit to UTF-8; a failed conversion (0 bytes) gives an empty string.
std::string Utf8(wchar_t unit) {
    char out[8] = {};
    int bytes = WideCharToMultiByte(CP_UTF8, 0, &unit, 1, out, sizeof(out), nullptr, nullptr);
    return std::string(out, bytes > 0 ? static_cast<size_t>(bytes) : 0);
}

}  // namespace

// For example Ctrl and Shift held give 2 | 8 = 10; the engine's command flag becomes Meta (4).
int ProtocolModifiers(uint32_t flags) {
    int modifiers = 0;
    if (flags & EVENTFLAG_ALT_DOWN) modifiers |= 1;
    if (flags & EVENTFLAG_CONTROL_DOWN) modifiers |= 2;
    if (flags & EVENTFLAG_COMMAND_DOWN) modifiers |= 4;
    if (flags & EVENTFLAG_SHIFT_DOWN) modifiers |= 8;
    return modifiers;
}

// A move with a button held names that button: the browser drags (selects text, moves a
// slider) only then.
json_t* MouseMoveParams(const CefMouseEvent& event) {
    json_t* params = MouseParams("mouseMoved", event);
    int held = HeldButtons(event.modifiers);
    // With several buttons held, left wins over middle and middle over right: held 3 (left and
    // right) names "left", held 6 (right and middle) names "middle".
    if (held) json_object_set_new(params, "button", json_string(held & 1 ? "left" : held & 4 ? "middle" : "right"));
    return params;
}

json_t* MouseClickParams(const CefMouseEvent& event, cef_mouse_button_type_t button, bool mouseUp, int clickCount) {
    json_t* params = MouseParams(mouseUp ? "mouseReleased" : "mousePressed", event);
    json_object_set_new(params, "button", json_string(ButtonName(button)));
    // A click count below 1, such as 0, is sent as 1.
    json_object_set_new(params, "clickCount", json_integer(clickCount < 1 ? 1 : clickCount));
    return params;
}

json_t* MouseWheelParams(const CefMouseEvent& event, int deltaX, int deltaY) {
    json_t* params = MouseParams("mouseWheel", event);
    // The protocol scrolls the page down for a positive deltaY; the engine's wheel turned away
    // from the user (positive) scrolls it up.
    json_object_set_new(params, "deltaX", json_real(deltaX));
    // deltaX keeps its sign, since both count positive to the right.
    json_object_set_new(params, "deltaY", json_real(-deltaY));
    return params;
}

json_t* KeyEventParams(const CefKeyEvent& event) {
    // Every type other than key-up and character, KEYEVENT_KEYDOWN included, is sent as
    // rawKeyDown.
    const char* type = "rawKeyDown";
    if (event.type == KEYEVENT_KEYUP) type = "keyUp";
    if (event.type == KEYEVENT_CHAR) type = "char";
    json_t* params = json_pack("{s:s, s:i, s:b}", "type", type, "modifiers", ProtocolModifiers(event.modifiers),
                               "isSystemKey", event.is_system_key != 0);
    if (event.type == KEYEVENT_CHAR) {
        // The character is the key code of a character event; `character` when it is set.
        wchar_t unit = event.character ? event.character : static_cast<wchar_t>(event.windows_key_code);
        // Backspace (0x08) or Tab (0x09) as a character event gives null, after the built object
        // is released; Enter's '\r' (0x0D) is kept.
        if (unit < 0x20 && unit != L'\r') {
            json_decref(params);
            return nullptr;
        }
        std::string text = Utf8(unit);
        // Without an unmodified character the unmodified text repeats the text.
        wchar_t plain = event.unmodified_character ? event.unmodified_character : unit;
        json_object_set_new(params, "text", json_string(text.c_str()));
        json_object_set_new(params, "unmodifiedText", json_string(Utf8(plain).c_str()));
        return params;
    }
    json_object_set_new(params, "windowsVirtualKeyCode", json_integer(event.windows_key_code));
    // Both the Windows and the native key code are the event's windows_key_code.
    json_object_set_new(params, "nativeVirtualKeyCode", json_integer(event.windows_key_code));
    if (const char* key = KeyName(event.windows_key_code)) json_object_set_new(params, "key", json_string(key));
    bool keypad = (event.modifiers & EVENTFLAG_IS_KEY_PAD) != 0;
    json_object_set_new(params, "isKeypad", json_boolean(keypad));
    // Keypad (3) wins over left (1) and right (2); location 0 is left out of the object.
    int location = keypad ? 3 : (event.modifiers & EVENTFLAG_IS_LEFT) ? 1 : (event.modifiers & EVENTFLAG_IS_RIGHT) ? 2 : 0;
    if (location) json_object_set_new(params, "location", json_integer(location));
    return params;
}

ClipboardKey ClipboardKeyOf(const CefKeyEvent& event) {
    // Both raw and plain key-downs count; key-ups and character events are never clipboard keys.
    if (event.type != KEYEVENT_RAWKEYDOWN && event.type != KEYEVENT_KEYDOWN) return ClipboardKey::None;
    bool ctrl = (event.modifiers & EVENTFLAG_CONTROL_DOWN) != 0, shift = (event.modifiers & EVENTFLAG_SHIFT_DOWN) != 0;
    // Alt is checked before the key, so any combination with Alt is None.
    if (event.modifiers & EVENTFLAG_ALT_DOWN) return ClipboardKey::None;
    int key = event.windows_key_code;
    // Ctrl+V pastes with or without Shift, whereas copy and cut need Shift up: Ctrl+Shift+C is
    // None.
    if (ctrl && key == 'V') return ClipboardKey::Paste;
    if (ctrl && !shift) {
        if (key == 'C' || key == VK_INSERT) return ClipboardKey::Copy;
        if (key == 'X') return ClipboardKey::Cut;
    }
    // Only with Ctrl up: Ctrl+Shift+Insert is None.
    if (shift && !ctrl) {
        if (key == VK_INSERT) return ClipboardKey::Paste;
        if (key == VK_DELETE) return ClipboardKey::Cut;
    }
    return ClipboardKey::None;
}

}  // namespace devtools
