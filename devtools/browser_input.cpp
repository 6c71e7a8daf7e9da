// Input and focus of a page target. Input is sent from the caller's thread (the game's window
// procedure or render thread) once the page has a session, and posted to the UI thread before
// that; focus changes post their work. Either keeps the caller's order.
#include "browser_target.h"

#include <cstring>

#include "engine_core.h"
#include "input_events.h"

namespace devtools {

void DevToolsBrowser::SetFocused(bool focused) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (focused_ == focused) return;
        focused_ = focused;
    }
    Post([focused](DevToolsBrowser* b) {
        b->SendToPage("Emulation.setFocusEmulationEnabled", json_pack("{s:b}", "enabled", focused ? 1 : 0));
    });
}

// A press of a mouse button or of a key: the player's input that lets the page open one window.
bool IsActivation(const char* method, json_t* params) {
    const char* type = json_string_value(json_object_get(params, "type"));
    if (!type) return false;
    if (std::strcmp(method, "Input.dispatchMouseEvent") == 0) return std::strcmp(type, "mousePressed") == 0;
    if (std::strcmp(method, "Input.dispatchKeyEvent") == 0)
        return std::strcmp(type, "keyDown") == 0 || std::strcmp(type, "rawKeyDown") == 0;
    return false;
}

void DevToolsBrowser::SendInput(const char* method, json_t* params) {
    if (!params) return;
    bool activation = IsActivation(method, params);
    std::string session;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        session = closed_ ? std::string() : inputSession_;
        if (activation) {
            activationTick_ = GetTickCount();
            activationUnused_ = true;
        }
    }
    if (!session.empty()) return SendCommand(method, params, session);
    Post([method, params](DevToolsBrowser* b) { b->SendToPage(method, params); });
}

bool DevToolsBrowser::TakeActivation() {
    std::lock_guard<std::mutex> lock(mutex_);
    bool recent = activationUnused_ && GetTickCount() - activationTick_ <= ActivationMs;
    activationUnused_ = false;
    return recent;
}

void DevToolsHost::SetFocus(bool focus) { browser_->SetFocused(focus); }
void DevToolsHost::SendFocusEvent(bool setFocus) { browser_->SetFocused(setFocus); }
void DevToolsHost::SendKeyEvent(const CefKeyEvent& event) {
    browser_->SendInput("Input.dispatchKeyEvent", KeyEventParams(event));
}
void DevToolsHost::SendMouseClickEvent(const CefMouseEvent& event, cef_mouse_button_type_t type, bool mouseUp,
                                       int clickCount) {
    browser_->SendInput("Input.dispatchMouseEvent", MouseClickParams(event, type, mouseUp, clickCount));
}
void DevToolsHost::SendMouseMoveEvent(const CefMouseEvent& event, bool) {
    // Leaving the view is a move to where the mouse went: the page hears mouseout from it.
    browser_->SendInput("Input.dispatchMouseEvent", MouseMoveParams(event));
}
void DevToolsHost::SendMouseWheelEvent(const CefMouseEvent& event, int deltaX, int deltaY) {
    browser_->SendInput("Input.dispatchMouseEvent", MouseWheelParams(event, deltaX, deltaY));
}
}  // namespace devtools
