// Find in page and fullscreen for a page target, the two features the engine's own worlds
// serve. Find: the engine's own script, run in an isolated world of the main
// frame (where the page's scripts cannot redefine what it calls), counts the matches, selects
// the wanted one and scrolls it into view. The engine keeps the search (its text and which
// match is selected); the script keeps nothing. UI thread, except Find and StopFinding, which
// post their work.
#include <algorithm>

#include "browser_target.h"
#include "engine_core.h"

namespace devtools {
namespace {

const char FindWorldName[] = "orvelane-find";

// (text, matchCase, wanted) -> [count, selected index, x, y, width, height]. Matches within one
// text node of a shown element, at most MaxFindMatches of them; `wanted` is taken round the
// ends. An empty text clears the selection.
const char FindFunction[] = R"JS((text, matchCase, wanted, limit) => {
  const selection = getSelection();
  if (!text) { selection.removeAllRanges(); return [0, -1, 0, 0, 0, 0]; }
  const needle = matchCase ? text : text.toLowerCase();
  const root = document.body || document.documentElement;
  if (!root) return [0, -1, 0, 0, 0, 0];
  const skipped = new Set(['SCRIPT', 'STYLE', 'NOSCRIPT', 'TEMPLATE', 'TEXTAREA', 'SELECT']);
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT, {
    acceptNode(node) {
      const parent = node.parentElement;
      if (!parent || skipped.has(parent.tagName) || !parent.getClientRects().length) return NodeFilter.FILTER_REJECT;
      return NodeFilter.FILTER_ACCEPT;
    }
  });
  const matches = [];
  for (let node; matches.length < limit && (node = walker.nextNode());) {
    const hay = matchCase ? node.data : node.data.toLowerCase();
    for (let at = hay.indexOf(needle); at >= 0 && matches.length < limit; at = hay.indexOf(needle, at + needle.length))
      matches.push([node, at]);
  }
  if (!matches.length) { selection.removeAllRanges(); return [0, -1, 0, 0, 0, 0]; }
  const index = ((wanted % matches.length) + matches.length) % matches.length;
  const range = document.createRange();
  range.setStart(matches[index][0], matches[index][1]);
  range.setEnd(matches[index][0], matches[index][1] + needle.length);
  selection.removeAllRanges();
  selection.addRange(range);
  let box = range.getBoundingClientRect();
  if (box.top < 0 || box.bottom > innerHeight || box.left < 0 || box.right > innerWidth) {
    matches[index][0].parentElement.scrollIntoView({block: 'center', inline: 'nearest'});
    box = range.getBoundingClientRect();
  }
  return [matches.length, index, box.x, box.y, box.width, box.height];
})JS";

// The most matches counted; a page with more shows this many.
constexpr int MaxFindMatches = 1000;
// The longest text searched for, in UTF-8 bytes.
constexpr size_t MaxFindTextBytes = 1024;

// Fullscreen: a world of the engine's in every document of the main frame watches the page's
// fullscreenchange and reports the document's real state through a binding that only that
// world has. A page that fires the event itself changes nothing: the state is read, not taken
// from the event.
const char FullscreenWorldName[] = "orvelane-fullscreen";
const char FullscreenWatch[] = R"JS((() => {
  if (window !== window.top) return;
  const report = globalThis.orvelaneFullscreen;
  delete globalThis.orvelaneFullscreen;
  let shown = false;
  document.addEventListener('fullscreenchange', () => {
    const now = document.fullscreenElement !== null;
    if (now !== shown) { shown = now; report(now ? '1' : '0'); }
  }, true);
})())JS";

}  // namespace

void DevToolsBrowser::WatchFullscreen() {
    SendToPage("Runtime.addBinding", json_pack("{s:s, s:s}", "name", FullscreenBindingName, "executionContextName",
                                               FullscreenWorldName));
    SendToPage("Page.addScriptToEvaluateOnNewDocument",
               json_pack("{s:s, s:s}", "source", FullscreenWatch, "worldName", FullscreenWorldName));
}

void DevToolsBrowser::OnFullscreenReport(json_t* bindingParams) {
    const char* payload = json_string_value(json_object_get(bindingParams, "payload"));
    if (!payload) return;
    bool fullscreen = std::string(payload) == "1";
    if (fullscreen == fullscreen_) return;
    fullscreen_ = fullscreen;
    if (auto display = Display()) display->OnFullscreenModeChange(this, fullscreen);
}

void DevToolsBrowser::ExitFullscreen() { Post([](DevToolsBrowser* b) { b->LeaveFullscreen(); }); }

// In a world of the engine's own: the page cannot redefine exitFullscreen there.
void DevToolsBrowser::LeaveFullscreen() {
    BrowserRef self(this);
    json_t* world = json_pack("{s:s, s:s}", "frameId", targetId_.c_str(), "worldName", "orvelane-leave-fullscreen");
    SendCommand("Page.createIsolatedWorld", world, sessionId_, [self](json_t* created, json_t*) {
        json_t* contextId = json_object_get(created, "executionContextId");
        if (!json_is_integer(contextId) || self->closed_) return;
        json_t* params = json_pack("{s:s, s:I}", "expression", "document.fullscreenElement && document.exitFullscreen()",
                                   "contextId", json_integer_value(contextId));
        SendCommand("Runtime.evaluate", params, self->sessionId_);
    });
}

void DevToolsHost::ExitFullscreen(bool) { browser_->ExitFullscreen(); }

void DevToolsHost::Find(const CefString& searchText, bool forward, bool matchCase, bool findNext) {
    browser_->Find(searchText.ToString(), forward, matchCase, findNext);
}

void DevToolsHost::StopFinding(bool clearSelection) { browser_->StopFinding(clearSelection); }

void DevToolsBrowser::Find(const std::string& text, bool forward, bool matchCase, bool findNext) {
    Post([text, forward, matchCase, findNext](DevToolsBrowser* b) {
        bool again = findNext && text == b->findText_ && matchCase == b->findMatchCase_;
        b->findText_ = text.substr(0, MaxFindTextBytes);
        b->findMatchCase_ = matchCase;
        if (!again) b->findWanted_ = 0;
        else if (b->findCount_ > 0) b->findWanted_ = (b->findIndex_ + (forward ? 1 : b->findCount_ - 1)) % b->findCount_;
        b->RunFind(++b->findIdentifier_);
    });
}

void DevToolsBrowser::StopFinding(bool clearSelection) {
    Post([clearSelection](DevToolsBrowser* b) {
        b->findText_.clear();
        b->findCount_ = 0;
        ++b->findIdentifier_;
        if (clearSelection) b->RunFind(0);
    });
}

// Runs the find script with the current search in the engine's world of the main frame (made
// once for each document); `identifier` 0 only clears and reports nothing.
void DevToolsBrowser::RunFind(int identifier) {
    if (findContext_ == 0) {
        BrowserRef self(this);
        json_t* world = json_pack("{s:s, s:s}", "frameId", targetId_.c_str(), "worldName", FindWorldName);
        return SendCommand("Page.createIsolatedWorld", world, sessionId_, [self, identifier](json_t* created, json_t*) {
            json_int_t context = json_integer_value(json_object_get(created, "executionContextId"));
            if (context == 0 || self->closed_) return;
            self->findContext_ = context;
            self->RunFind(identifier);
        });
    }
    json_t* text = json_stringn(findText_.data(), findText_.size());
    if (!text) return;
    json_t* arguments = json_pack("[{s:o}, {s:b}, {s:i}, {s:i}]", "value", text, "value", findMatchCase_ ? 1 : 0,
                                  "value", findWanted_, "value", MaxFindMatches);
    json_t* params = json_pack("{s:s, s:I, s:o, s:b}", "functionDeclaration", FindFunction, "executionContextId",
                               static_cast<json_int_t>(findContext_), "arguments", arguments, "returnByValue", 1);
    BrowserRef self(this);
    SendCommand("Runtime.callFunctionOn", params, sessionId_, [self, identifier](json_t* result, json_t*) {
        if (self->closed_ || identifier == 0 || identifier != self->findIdentifier_) return;
        json_t* value = json_object_get(json_object_get(result, "result"), "value");
        if (!json_is_array(value) || json_array_size(value) != 6) {
            // The document went with its world: made again for the next search.
            self->findContext_ = 0;
            return;
        }
        auto number = [value](size_t at) { return json_number_value(json_array_get(value, at)); };
        int count = static_cast<int>(number(0));
        self->findCount_ = count;
        self->findIndex_ = count > 0 ? static_cast<int>(number(1)) : 0;
        // The page's pixels are the view's times the zoom's scale.
        double scale = self->ZoomScale();
        CefRect selection(static_cast<int>(number(2) * scale), static_cast<int>(number(3) * scale),
                          static_cast<int>(number(4) * scale), static_cast<int>(number(5) * scale));
        if (auto find = self->client_ ? self->client_->GetFindHandler() : nullptr)
            find->OnFindResult(self.get(), identifier, count, selection, count > 0 ? self->findIndex_ + 1 : 0, true);
    });
}

void DevToolsBrowser::ForgetFindWorld() { findContext_ = 0; }

}  // namespace devtools
