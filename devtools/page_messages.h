#pragma once
// Page messages: the rules both engine libraries apply to window.orvelane.send. Which documents
// get the function (the main frame of a browser whose client allowed the document's origin),
// and what a message may carry (the caps of engine/cef/cef_client.h, JSON the engine parsed,
// a rate per browser). Pure functions and one small counter, shared by the DevTools engine and
// the test bed's stand-in so both apply the same rules.
#include <windows.h>

#include <string>
#include <vector>

#include "engine/cef/cef_client.h"

namespace page_messages {

// The protocol binding the page script hands messages to (DevTools engine).
extern const char BindingName[];

// The origin of an address, as a page's location.origin writes it: "scheme://host[:port]" in
// lower case without the scheme's default port, or "file://" for a local file. Empty for
// anything else (another scheme, no host, an opaque document such as about:blank).
std::string OriginOf(const std::string& address);

// A client's allow-list (origins separated by white space): the valid entries, normalised as
// OriginOf writes them, at most CefPageMessageMaxOrigins. An entry with a user name, a path, a
// query or a fragment is not an origin and is ignored (one trailing "/" is allowed).
std::vector<std::string> ParseAllowedOrigins(const std::string& list);
bool OriginAllowed(const std::vector<std::string>& allowed, const std::string& origin);

// One message as the page script hands it over: the JSON text of [name, payloadJson].
// The payload's JSON may escape every character of the payload once more, hence twice the caps.
constexpr size_t MaxRawMessageBytes = 2 * (CefPageMessageMaxNameBytes + CefPageMessageMaxPayloadBytes) + 64;

struct PageMessage {
    std::string name;
    std::string payloadJson;
};

// Checks one raw message. On refusal returns false and names the reason: "size" (over a cap),
// "format" (not [string, string] JSON), "name" (empty or with control characters), "payload"
// (not JSON).
bool ParsePageMessage(const std::string& raw, PageMessage& message, const char** refusal);

// Admits at most CefPageMessageMaxPerSecond messages in any window of one second that starts
// with an admitted message.
class MessageRate {
public:
    bool Admit(DWORD nowMs);

private:
    bool started_ = false;
    DWORD windowStart_ = 0;
    int count_ = 0;
};

// The script evaluated in every new document of a browser with allowed origins (DevTools
// engine): it takes the binding away from the page and, in the main frame of an allowed
// origin, defines window.orvelane.send with the caps checked before anything leaves the page.
std::string PageScript(const std::vector<std::string>& allowed);

}  // namespace page_messages
