#pragma once
// The engine's input events as the protocol's Input.dispatchMouseEvent and
// Input.dispatchKeyEvent parameters.
#include <jansson.h>

#include "engine/cef/cef_types.h"

namespace devtools {

// The protocol's modifier bits (Alt 1, Ctrl 2, Meta 4, Shift 8) of the engine's event flags.
int ProtocolModifiers(uint32_t flags);

// Each returns a new object (one reference for the caller).
json_t* MouseMoveParams(const CefMouseEvent& event);
json_t* MouseClickParams(const CefMouseEvent& event, cef_mouse_button_type_t button, bool mouseUp, int clickCount);
// Deltas as the engine counts them: positive away from the user and to the right.
json_t* MouseWheelParams(const CefMouseEvent& event, int deltaX, int deltaY);
// Null for an event the page would not act on (a character event of a control character other
// than Enter, whose key-down already did the work).
json_t* KeyEventParams(const CefKeyEvent& event);

// The clipboard keys of Windows on a key-down: Ctrl+C and Ctrl+Insert copy, Ctrl+X and
// Shift+Delete cut, Ctrl+V (also with Shift) and Shift+Insert paste. Never with Alt (AltGr is
// Ctrl+Alt, and types characters).
enum class ClipboardKey { None, Copy, Cut, Paste };
ClipboardKey ClipboardKeyOf(const CefKeyEvent& event);

}  // namespace devtools
