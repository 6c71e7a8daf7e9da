// The engine's world in every frame of a page target: an isolated world of the engine's own
// (page_script.js), which the page's scripts share the document with but cannot reach. Frames
// of other sites run in targets of their own, which the page's session attaches to as they
// come (flat sessions, bounded), so they get the same world. The engine knows each world by
// its session and execution context id, takes reports only from them, and serves the frames
// through them: drop-down lists, and the player's pastes, which go to the world of the focused
// frame alone. UI thread.
#include <memory>

#include "browser_target.h"
#include "engine_core.h"
#include "page_script.h"
#include "ui_thread.h"

namespace devtools {

// The script and its bindings, in a world of the engine's own in every document of the session;
// a frame's session attached while its document is already there gets it at once as well.
void DevToolsBrowser::SetUpEngineWorld(const std::string& session, bool existingDocuments) {
    for (const char* binding : {PageBindingName, PageCopyBindingName})
        SendCommand("Runtime.addBinding", json_pack("{s:s, s:s}", "name", binding, "executionContextName", PageWorldName),
                    session);
    json_t* script = json_pack("{s:s, s:s}", "source", PageScript, "worldName", PageWorldName);
    if (existingDocuments) json_object_set_new(script, "runImmediately", json_true());
    SendCommand("Page.addScriptToEvaluateOnNewDocument", script, session);
    json_t* shim = json_pack("{s:s}", "source", PickerShim);
    if (existingDocuments) json_object_set_new(shim, "runImmediately", json_true());
    SendCommand("Page.addScriptToEvaluateOnNewDocument", shim, session);
}

// Frames of other sites are attached as they start, paused until their session is set up.
void DevToolsBrowser::ServeFrames(const std::string& session) {
    json_t* params = json_pack("{s:b, s:b, s:b, s:[{s:s}]}", "autoAttach", 1, "waitForDebuggerOnStart", 1, "flatten", 1,
                               "filter", "type", "iframe");
    SendCommand("Target.setAutoAttach", params, session);
}

void DevToolsBrowser::OnFrameAttached(json_t* params, const std::string& parentSession) {
    std::string session = StringMember(params, "sessionId");
    if (session.empty()) return;
    json_t* info = json_object_get(params, "targetInfo");
    if (StringMember(info, "type") != "iframe" || frameSessions_.size() >= MaxFrameSessions) {
        // Beyond the bound, a frame runs without the engine's world: pastes reach it as typed text.
        SendCommand("Runtime.runIfWaitingForDebugger", nullptr, session);
        SendCommand("Target.detachFromTarget", json_pack("{s:s}", "sessionId", session.c_str()), parentSession);
        return;
    }
    frameSessions_.insert(session);
    SendCommand("Page.enable", nullptr, session);
    SendCommand("Runtime.enable", nullptr, session);
    SetUpEngineWorld(session, true);
    bool focused;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        focused = focused_;
    }
    if (focused) SendCommand("Emulation.setFocusEmulationEnabled", json_pack("{s:b}", "enabled", 1), session);
    ServeFrames(session);  // its own frames of yet other sites
    SendCommand("Runtime.runIfWaitingForDebugger", nullptr, session);
}

void DevToolsBrowser::OnFrameDetached(const std::string& session) {
    if (!frameSessions_.erase(session)) return;
    ForgetEngineWorlds(session);
}

void DevToolsBrowser::NoteEngineWorld(const std::string& session, json_t* context) {
    json_t* aux = json_object_get(context, "auxData");
    if (StringMember(context, "name") != PageWorldName || StringMember(aux, "type") != "isolated") return;
    std::string frameId = StringMember(aux, "frameId");
    int64_t id = json_integer_value(json_object_get(context, "id"));
    if (!frameId.empty() && id != 0) engineWorlds_[World(session, id)] = frameId;
}

void DevToolsBrowser::ForgetEngineWorld(const std::string& session, int64_t contextId) {
    engineWorlds_.erase(World(session, contextId));
}

void DevToolsBrowser::ForgetEngineWorlds(const std::string& session) {
    for (auto it = engineWorlds_.begin(); it != engineWorlds_.end();)
        it = it->first.first == session ? engineWorlds_.erase(it) : std::next(it);
}

const std::string* DevToolsBrowser::BindingFrame(const std::string& session, json_t* bindingParams) const {
    json_t* contextId = json_object_get(bindingParams, "executionContextId");
    if (!json_is_integer(contextId)) return nullptr;
    auto found = engineWorlds_.find(World(session, json_integer_value(contextId)));
    return found == engineWorlds_.end() ? nullptr : &found->second;
}

// The status text, tooltip and cursor follow the document under the pointer: the world that
// last reported it came over its document. A document the pointer left clears them only while
// nothing else reported since (its report may come after the next frame's, from another process).
bool DevToolsBrowser::AcceptPointerReport(const World& world, bool leaving) {
    if (leaving) return pointerWorld_ == world;
    pointerWorld_ = world;
    return true;
}

void DevToolsBrowser::CloseLists() {
    for (const auto& world : engineWorlds_) {
        json_t* params = json_pack("{s:s, s:I}", "expression", CloseListsExpression, "contextId",
                                   static_cast<json_int_t>(world.first.second));
        SendCommand("Runtime.evaluate", params, world.first.first);
    }
}

// A paste asks every frame's world whether its document holds the focus itself, and hands the
// text to that one only, so that no other frame (of this site or another) ever sees it. Without
// such a world (a document the script cannot serve, or no answer within PasteAnswerMs), the text
// is typed into whatever has the focus.
void DevToolsBrowser::PasteInFocusedFrame(const std::string& text) {
    unsigned serial = ++pasteSerial_;
    pasteOpen_ = true;
    pasteAsked_ = false;
    pasteText_ = text;
    BrowserRef self(this);
    engine_ui::PostDelayedTask([self, serial] { self->PasteTimedOut(serial); }, PasteAnswerMs);
    if (engineWorlds_.empty()) return EndPaste(serial, true, false);
    auto unanswered = std::make_shared<size_t>(engineWorlds_.size());
    for (const auto& entry : engineWorlds_) {
        World world = entry.first;
        json_t* params = json_pack("{s:s, s:I, s:b}", "expression", FocusedExpression, "contextId",
                                   static_cast<json_int_t>(world.second), "returnByValue", 1);
        SendCommand("Runtime.evaluate", params, world.first, [self, serial, world, unanswered](json_t* result, json_t*) {
            if (serial != self->pasteSerial_ || !self->pasteOpen_ || self->pasteAsked_) return;
            --*unanswered;
            if (json_is_true(json_object_get(json_object_get(result, "result"), "value")))
                return self->PasteInWorld(serial, world);
            if (*unanswered == 0) self->EndPaste(serial, true, false);
        });
    }
}

void DevToolsBrowser::PasteInWorld(unsigned serial, const World& world) {
    pasteAsked_ = true;
    pasteWorld_ = world;
    std::string expression = PasteExpression(pasteText_);
    json_t* params = json_pack("{s:s, s:I, s:b}", "expression", expression.c_str(), "contextId",
                               static_cast<json_int_t>(world.second), "returnByValue", 1);
    BrowserRef self(this);
    SendCommand("Runtime.evaluate", params, world.first, [self, serial](json_t* result, json_t*) {
        const char* outcome = json_string_value(json_object_get(json_object_get(result, "result"), "value"));
        std::string answer = outcome ? outcome : "";
        self->EndPaste(serial, answer != "taken" && answer != "inserted", false);
    });
}

// A page waiting for the player's answer to its dialog is not stuck: the paste waits with it.
void DevToolsBrowser::PasteTimedOut(unsigned serial) {
    if (serial != pasteSerial_ || !pasteOpen_) return;
    bool dialogShown;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dialogShown = dialogShown_;
    }
    BrowserRef self(this);
    if (dialogShown) return engine_ui::PostDelayedTask([self, serial] { self->PasteTimedOut(serial); }, PasteAnswerMs);
    EndPaste(serial, true, true);
}

// The paste `serial` ends once: with the page's answer, or when none came in time. A page whose
// paste handler still runs then is stopped, so that the typed text and the input behind the
// paste reach it.
void DevToolsBrowser::EndPaste(unsigned serial, bool typeText, bool timedOut) {
    if (serial != pasteSerial_ || !pasteOpen_) return;
    pasteOpen_ = false;
    if (timedOut && pasteAsked_) {
        EngineLog("browser " + std::to_string(id_) + ": the page did not take a paste in time; typed instead");
        SendCommand("Runtime.terminateExecution", nullptr, pasteWorld_.first);
    }
    std::string text;
    text.swap(pasteText_);
    if (typeText && !text.empty()) {
        json_t* typed = json_pack("{s:s%}", "text", text.data(), text.size());
        std::string session;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Before what was held behind the paste; while a dialog is open, with it.
            if (dialogShown_) {
                heldInput_.insert(heldInput_.begin(), {"Input.insertText", typed});
                typed = nullptr;
            }
            session = closed_ ? std::string() : inputSession_;
        }
        if (typed) Deliver("Input.insertText", typed, session);
    }
    ReleaseHeldInput();
}

}  // namespace devtools
