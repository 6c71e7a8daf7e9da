// Scripts the client runs in a page target (CefFrame::ExecuteJavaScript) and the messages its
// pages send (window.orvelane.send). Scripts go out with Runtime.evaluate in the page's own
// world; messages arrive through a binding of their own, which only browsers whose client
// allowed some origin get. UI thread, except ExecuteScript, which posts.
#include <algorithm>

#include "browser_target.h"

namespace devtools {
namespace {

// The furthest start line honoured: the script is moved down by blank lines.
constexpr int MaxStartLine = 100000;

}  // namespace

void DevToolsFrame::ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) {
    browser_->ExecuteScript(code.ToString(), script_url.ToString(), start_line, main_, frameId_);
}

void DevToolsBrowser::ExecuteScript(const std::string& code, const std::string& scriptUrl, int startLine, bool main,
                                    const std::string& frameId) {
    Post([code, scriptUrl, startLine, main, frameId](DevToolsBrowser* b) {
        b->RunScript(code, scriptUrl, startLine, main, frameId);
    });
}

void DevToolsBrowser::RunScript(const std::string& code, const std::string& scriptUrl, int startLine, bool main,
                                const std::string& frameId) {
    json_t* params = json_object();
    if (!main) {
        auto found = frameContexts_.find(frameId);
        if (found == frameContexts_.end()) return json_decref(params);  // the frame has no document now
        json_object_set_new(params, "contextId", json_integer(found->second));
    }
    std::string expression;
    if (startLine > 1) expression.assign(static_cast<size_t>(std::min(startLine, MaxStartLine) - 1), '\n');
    expression += code;
    // The address names the script in error reports; a line break in it would end the comment.
    if (!scriptUrl.empty() && scriptUrl.find_first_of("\r\n") == std::string::npos)
        expression += "\n//# sourceURL=" + scriptUrl;
    json_t* text = json_stringn(expression.data(), expression.size());
    if (!text) return json_decref(params);
    json_object_set_new(params, "expression", text);
    SendToPage("Runtime.evaluate", params);
}

void DevToolsBrowser::AskMessageOrigins() {
    if (client_) messageOrigins_ = page_messages::ParseAllowedOrigins(client_->GetPageMessageOrigins().ToString());
}

// Only a browser whose client allowed some origin has the binding and its script at all.
void DevToolsBrowser::SetUpPageMessages() {
    if (messageOrigins_.empty()) return;
    SendToPage("Runtime.addBinding", json_pack("{s:s}", "name", page_messages::BindingName));
    std::string script = page_messages::PageScript(messageOrigins_);
    SendToPage("Page.addScriptToEvaluateOnNewDocument", json_pack("{s:s}", "source", script.c_str()));
}

// Each frame's page context, and the main frame's with its origin: a message counts only
// from there, whatever a document does with the binding.
void DevToolsBrowser::NoteContext(json_t* context) {
    json_t* aux = json_object_get(context, "auxData");
    if (!json_is_true(json_object_get(aux, "isDefault"))) return;
    int64_t id = json_integer_value(json_object_get(context, "id"));
    std::string frameId = StringMember(aux, "frameId");
    frameContexts_[frameId] = id;
    if (IsMainFrame(frameId)) messageContexts_[id] = page_messages::OriginOf(StringMember(context, "origin"));
}

void DevToolsBrowser::ForgetContext(int64_t contextId) {
    messageContexts_.erase(contextId);
    for (auto it = frameContexts_.begin(); it != frameContexts_.end();)
        it = it->second == contextId ? frameContexts_.erase(it) : std::next(it);
}

void DevToolsBrowser::ForgetAllContexts() {
    messageContexts_.clear();
    frameContexts_.clear();
}

void DevToolsBrowser::OnPageMessage(json_t* bindingParams) {
    if (messageOrigins_.empty() || !client_) return;
    auto context = messageContexts_.find(json_integer_value(json_object_get(bindingParams, "executionContextId")));
    if (context == messageContexts_.end() || !page_messages::OriginAllowed(messageOrigins_, context->second)) return;
    json_t* payload = json_object_get(bindingParams, "payload");
    if (!json_is_string(payload) || json_string_length(payload) > page_messages::MaxRawMessageBytes) return;
    page_messages::PageMessage message;
    if (!page_messages::ParsePageMessage(std::string(json_string_value(payload), json_string_length(payload)), message,
                                         nullptr))
        return;
    if (!messageRate_.Admit(GetTickCount())) return;
    client_->OnPageMessage(this, message.name, message.payloadJson);
}

}  // namespace devtools
