// Input, focus and the clipboard keys of a page target. Input is sent from the caller's thread
// (the game's window procedure or render thread) once the page has a session, and posted to the
// UI thread before that; focus changes post their work. Either keeps the caller's order, also
// across a paste, which holds the input behind it until its text went out.
#include "browser_target.h"

#include <cmath>
#include <cstring>

#include "clipboard.h"
#include "engine_core.h"
#include "input_events.h"
#include "page_script.h"
#include "ui_thread.h"

namespace devtools {

void DevToolsBrowser::SetFocused(bool focused) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (focused_ == focused) return;
        focused_ = focused;
    }
    Post([focused](DevToolsBrowser* b) {
        b->SendToPage("Emulation.setFocusEmulationEnabled", json_pack("{s:b}", "enabled", focused ? 1 : 0));
        for (const std::string& frame : b->frameSessions_)
            SendCommand("Emulation.setFocusEmulationEnabled", json_pack("{s:b}", "enabled", focused ? 1 : 0), frame);
        if (!focused) b->CloseLists();
    });
}

namespace {

// A key that types (a letter, a digit, a sign, the space bar, the keypad's digits and signs) or
// Enter. Modifiers alone, Escape, Tab, arrows, the page keys and the function keys do not.
bool IsTypingKey(int key) {
    return key == VK_RETURN || key == VK_SPACE || (key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z') ||
           (key >= VK_NUMPAD0 && key <= VK_DIVIDE) || (key >= VK_OEM_1 && key <= VK_OEM_3) ||
           (key >= VK_OEM_4 && key <= VK_OEM_8) || key == VK_OEM_102;
}

}  // namespace

// A press of a mouse button or of a typing key: the player's input that lets the page open one
// window (the browser's own record of the gesture must agree).
bool IsActivation(const char* method, json_t* params) {
    const char* type = json_string_value(json_object_get(params, "type"));
    if (!type) return false;
    if (std::strcmp(method, "Input.dispatchMouseEvent") == 0) return std::strcmp(type, "mousePressed") == 0;
    if (std::strcmp(method, "Input.dispatchKeyEvent") == 0)
        return (std::strcmp(type, "keyDown") == 0 || std::strcmp(type, "rawKeyDown") == 0) &&
               IsTypingKey(static_cast<int>(json_integer_value(json_object_get(params, "windowsVirtualKeyCode"))));
    return false;
}

void DevToolsBrowser::SendInput(const char* method, json_t* params) {
    if (!params) return;
    bool activation = IsActivation(method, params);
    std::string session;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (activation) {
            activationTick_ = GetTickCount();
            activationUnused_ = true;
        }
        if (holdingInput_ || dialogShown_) return Hold(method, params);
        session = closed_ ? std::string() : inputSession_;
    }
    Deliver(method, params, session);
}

// Sends on the page's session, or posts to the UI thread while the page has none yet.
void DevToolsBrowser::Deliver(const std::string& method, json_t* params, const std::string& session) {
    if (!session.empty()) return SendCommand(method.c_str(), params, session);
    BrowserRef self(this);
    engine_ui::PostTask([self, method, params] {
        if (self->closed_) return json_decref(params);
        self->SendToPage(method.c_str(), params);
    });
}

// Under mutex_.
void DevToolsBrowser::Hold(const std::string& method, json_t* params) {
    if (heldInput_.size() >= MaxHeldInput) return json_decref(params);
    heldInput_.push_back({method, params});
}

void DevToolsBrowser::Paste() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return;
        if (holdingInput_ || dialogShown_) return Hold(std::string(), nullptr);  // after what is under way
        holdingInput_ = true;
    }
    ReadForPaste();
}

void DevToolsBrowser::ReadForPaste() {
    BrowserRef self(this);
    ReadClipboardText([self](const std::string& text) { self->FinishPaste(text); });
}

// On the clipboard operation's thread: the page script of the focused frame fires the page's
// paste event and inserts the text at the caret (browser_frames.cpp); where it cannot, the text
// goes in as typed text. What was held behind the paste follows once that is done.
void DevToolsBrowser::FinishPaste(const std::string& text) {
    if (text.empty()) return ReleaseHeldInput();
    BrowserRef self(this);
    engine_ui::PostTask([self, text] {
        // A closed page's held input goes nowhere; what is held is dropped with the page.
        if (self->closed_) return self->ReleaseHeldInput();
        self->PasteInFocusedFrame(text);
    });
}

// What was held behind a paste or a dialog goes out in order, up to the next paste; while a
// dialog is open it stays held, for the dialog's close to send.
void DevToolsBrowser::ReleaseHeldInput() {
    for (;;) {
        std::vector<std::pair<std::string, json_t*>> ready;
        bool pasteNext = false;
        std::string session;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (heldInput_.empty() || dialogShown_) {
                holdingInput_ = false;
                return;
            }
            auto next = heldInput_.begin();
            while (next != heldInput_.end() && !next->first.empty()) ++next;
            ready.assign(heldInput_.begin(), next);
            pasteNext = next != heldInput_.end();
            heldInput_.erase(heldInput_.begin(), pasteNext ? next + 1 : next);
            session = closed_ ? std::string() : inputSession_;
        }
        for (auto& event : ready) Deliver(event.first, event.second, session);
        if (pasteNext) return ReadForPaste();
    }
}

// UI thread: the page's dialog opened or closed. The browser ignores input while one is open,
// so the player's input waits for its close instead of being lost.
void DevToolsBrowser::SetDialogShown(bool shown) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (dialogShown_ == shown) return;
        dialogShown_ = shown;
        // A paste under way sends what is held when it ends.
        if (shown || holdingInput_) return;
        holdingInput_ = true;  // later input queues behind what is sent now
    }
    ReleaseHeldInput();
}

void DevToolsBrowser::AllowCopyReport() {
    std::lock_guard<std::mutex> lock(mutex_);
    copyKeyTick_ = GetTickCount();
    copyReportAllowed_ = true;
}

// UI thread: what the page's copy or cut would put on the clipboard. Taken once for each copy
// key the player pressed, shortly after it; the page calling the binding by itself changes
// nothing.
void DevToolsBrowser::OnCopyReport(const char* payload) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        bool recent = copyReportAllowed_ && GetTickCount() - copyKeyTick_ <= CopyReportMs;
        copyReportAllowed_ = false;
        if (!recent) return;
    }
    std::string text = CopiedText(payload);
    if (!text.empty()) WriteClipboardText(text);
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
    switch (ClipboardKeyOf(event)) {
        // The browser's own paste would insert its own clipboard's text: the key goes no further.
        case ClipboardKey::Paste: return browser_->Paste();
        // The browser copies or cuts on the key and fires the page's events; the page script
        // reports the text.
        case ClipboardKey::Copy: case ClipboardKey::Cut: browser_->AllowCopyReport(); break;
        case ClipboardKey::None: break;
    }
    browser_->SendInput("Input.dispatchKeyEvent", KeyEventParams(event));
}
// Input-method text goes in order with the keys: the composition as the browser's own, the
// committed text as inserted text.
void DevToolsHost::ImeSetComposition(const CefString& text, int selectionStart, int selectionEnd) {
    std::string utf8 = text.ToString();
    browser_->SendInput("Input.imeSetComposition", json_pack("{s:s%, s:i, s:i}", "text", utf8.data(), utf8.size(),
                                                             "selectionStart", selectionStart, "selectionEnd", selectionEnd));
}

void DevToolsHost::ImeCommitText(const CefString& text) {
    std::string utf8 = text.ToString();
    browser_->SendInput("Input.insertText", json_pack("{s:s%}", "text", utf8.data(), utf8.size()));
}

void DevToolsHost::ImeCancelComposition() {
    browser_->SendInput("Input.imeSetComposition", json_pack("{s:s, s:i, s:i}", "text", "", "selectionStart", 0,
                                                             "selectionEnd", 0));
}

// The page's mouse events are in its own pixels, which a zoom makes larger than the view's.
CefMouseEvent DevToolsBrowser::ToPage(const CefMouseEvent& event) {
    double scale = ZoomScale();
    CefMouseEvent scaled = event;
    scaled.x = static_cast<int>(std::floor(event.x / scale));
    scaled.y = static_cast<int>(std::floor(event.y / scale));
    return scaled;
}
void DevToolsHost::SendMouseClickEvent(const CefMouseEvent& event, cef_mouse_button_type_t type, bool mouseUp,
                                       int clickCount) {
    browser_->SendInput("Input.dispatchMouseEvent", MouseClickParams(browser_->ToPage(event), type, mouseUp, clickCount));
}
void DevToolsHost::SendMouseMoveEvent(const CefMouseEvent& event, bool) {
    // Leaving the view is a move to where the mouse went: the page hears mouseout from it.
    browser_->SendInput("Input.dispatchMouseEvent", MouseMoveParams(browser_->ToPage(event)));
}
void DevToolsHost::SendMouseWheelEvent(const CefMouseEvent& event, int deltaX, int deltaY) {
    browser_->SendInput("Input.dispatchMouseEvent", MouseWheelParams(browser_->ToPage(event), deltaX, deltaY));
}
}  // namespace devtools
