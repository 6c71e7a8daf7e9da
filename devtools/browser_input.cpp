// Input and focus of a page target. Input is sent from the caller's thread (the game's window
// procedure or render thread) once the page has a session, and posted to the UI thread before
// that; focus changes post their work. Either keeps the caller's order.
#include "browser_target.h"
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

void DevToolsBrowser::SendInput(const char* method, json_t* params) {
    if (!params) return;
    std::string session;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        session = closed_ ? std::string() : inputSession_;
    }
    if (!session.empty()) return SendCommand(method, params, session);
    Post([method, params](DevToolsBrowser* b) { b->SendToPage(method, params); });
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
