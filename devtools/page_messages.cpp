/*
 * Decides which pages may send messages to the engine and checks what they send. OriginOf reduces
 * a page's address to an origin (lower-case scheme and host, the port only when not the scheme's
 * default), and ParseAllowedOrigins reduces a whitespace-separated list to origins of the same
 * form, so that OriginAllowed can compare them as plain strings. PageScript builds the script
 * that, in an allowed top-level document, takes the binding and exposes a frozen orvelane.send,
 * which sends a JSON array of the name and the payload's JSON text; ParsePageMessage checks that
 * shape and the same limits on the engine's side, and MessageRate caps how many messages a second
 * are admitted.
 */
#include "page_messages.h"

#include <jansson.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace page_messages {

// PageScript's text reads and deletes window.__orvelaneSend by this same name, so the two must
// change together.
const char BindingName[] = "__orvelaneSend";

namespace {

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool IsSchemeChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; }

// A host as browsers write it in an origin: letters, digits, '-', '.', '_' (or an IPv6 address
// in brackets). Percent escapes and other characters are not taken.
bool IsPlainHost(const std::string& host) {
    if (host.empty()) return false;
    // A bracketed host needs at least one character between the brackets, each a hex digit, ':' or
    // '.', as in "[::1]".
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') return false;
        for (size_t i = 1; i + 1 < host.size(); ++i)
            if (!std::isxdigit(static_cast<unsigned char>(host[i])) && host[i] != ':' && host[i] != '.') return false;
        return true;
    }
    for (char c : host)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_') return false;
    return true;
}

// Splits "scheme:rest"; false when there is no valid scheme.
bool SplitScheme(const std::string& address, std::string& scheme, std::string& rest) {
    size_t colon = address.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(address[0]))) return false;
    for (size_t i = 0; i < colon; ++i)
        if (!IsSchemeChar(address[i])) return false;
    scheme = Lower(address.substr(0, colon));
    rest = address.substr(colon + 1);
    return true;
}

// "host[:port]" of an http(s) authority to its origin form; "" when malformed.
std::string AuthorityOrigin(const std::string& scheme, const std::string& authority) {
    std::string host = authority, port;
    // Only a colon after the last ']' is a port colon: "[::1]:8080" splits into "[::1]" and
    // "8080", while "[::1]" stays whole.
    size_t portColon = authority.rfind(':');
    size_t bracket = authority.rfind(']');
    if (portColon != std::string::npos && (bracket == std::string::npos || portColon > bracket)) {
        host = authority.substr(0, portColon);
        port = authority.substr(portColon + 1);
    }
    host = Lower(host);
    if (!IsPlainHost(host)) return std::string();
    std::string origin = scheme + "://" + host;
    // A trailing colon with no digits, as in "a.com:", leaves the port empty and gives the origin
    // with no port.
    if (port.empty()) return origin;
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::string();
    long number = std::strtol(port.c_str(), nullptr, 10);
    if (number < 1 || number > 65535) return std::string();
    long standard = scheme == "https" ? 443 : 80;
    return number == standard ? origin : origin + ":" + std::to_string(number);
}

bool HasControlCharacter(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

}  // namespace

std::string OriginOf(const std::string& address) {
    std::string scheme, rest;
    if (!SplitScheme(address, scheme, rest)) return std::string();
    if (scheme == "file") return "file://";
    if ((scheme != "http" && scheme != "https") || rest.compare(0, 2, "//") != 0) return std::string();
    std::string authority = rest.substr(2, rest.find_first_of("/?#\\", 2) - 2);
    size_t at = authority.rfind('@');
    if (at != std::string::npos) authority = authority.substr(at + 1);  // the user is no part of it
    return AuthorityOrigin(scheme, authority);
}

std::vector<std::string> ParseAllowedOrigins(const std::string& list) {
    std::vector<std::string> allowed;
    size_t at = 0;
    // Only accepted entries count toward CefPageMessageMaxOrigins; any later entries are ignored.
    while (allowed.size() < CefPageMessageMaxOrigins) {
        at = list.find_first_not_of(" \t\r\n", at);
        if (at == std::string::npos) break;
        size_t end = list.find_first_of(" \t\r\n", at);
        std::string entry = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end;
        std::string scheme, rest;
        if (!SplitScheme(entry, scheme, rest)) continue;
        std::string origin;
        if (scheme == "file") {
            if (rest == "//" || rest == "///") origin = "file://";
        } else if ((scheme == "http" || scheme == "https") && rest.compare(0, 2, "//") == 0) {
            std::string authority = rest.substr(2);
            // One trailing slash is allowed, but a path, query, fragment or user part drops the
            // whole entry rather than being cut off as OriginOf cuts a page's address.
            if (!authority.empty() && authority.back() == '/') authority.pop_back();
            if (authority.find_first_of("/?#@\\") == std::string::npos) origin = AuthorityOrigin(scheme, authority);
        }
        if (!origin.empty() && !OriginAllowed(allowed, origin)) allowed.push_back(origin);
    }
    return allowed;
}

bool OriginAllowed(const std::vector<std::string>& allowed, const std::string& origin) {
    // An empty origin never matches, whatever the list holds.
    return !origin.empty() && std::find(allowed.begin(), allowed.end(), origin) != allowed.end();
}

bool ParsePageMessage(const std::string& raw, PageMessage& message, const char** refusal) {
    const char* reason = nullptr;
    json_t* root = nullptr;
    // The size is checked before parsing, so oversized text is never parsed.
    if (raw.size() > MaxRawMessageBytes) {
        reason = "size";
    } else {
        root = json_loadb(raw.data(), raw.size(), 0, nullptr);
        // json_array_get gives null for a null or non-array root, so a failed parse falls into the
        // "format" check below.
        json_t* name = json_array_get(root, 0);
        json_t* payload = json_array_get(root, 1);
        if (!json_is_array(root) || json_array_size(root) != 2 || !json_is_string(name) || !json_is_string(payload)) {
            reason = "format";
        } else if (json_string_length(name) > CefPageMessageMaxNameBytes ||
                   json_string_length(payload) > CefPageMessageMaxPayloadBytes) {
            reason = "size";
        } else {
            message.name.assign(json_string_value(name), json_string_length(name));
            message.payloadJson.assign(json_string_value(payload), json_string_length(payload));
            // The payload string must itself hold JSON; JSON_DECODE_ANY accepts a bare value such
            // as 42 or "x". It is parsed only to check it, and released at once.
            json_t* parsed = json_loadb(message.payloadJson.data(), message.payloadJson.size(), JSON_DECODE_ANY, nullptr);
            // A bad name is reported ahead of a bad payload.
            if (message.name.empty() || HasControlCharacter(message.name))
                reason = "name";
            else if (!parsed)
                reason = "payload";
            json_decref(parsed);
        }
    }
    json_decref(root);
    if (reason) {
        // On refusal the message is reset, so the caller never sees half-filled fields.
        message = PageMessage();
        if (refusal) *refusal = reason;
        return false;
    }
    return true;
}

bool MessageRate::Admit(DWORD nowMs) {
    // A fixed one-second window opens at the first call or the first call 1000 ms or more after
    // the last opening: with a window at 1000, a call at 1999 counts in it and one at 2000 opens a
    // new one. Unsigned subtraction keeps this right across GetTickCount's wrap; refused calls
    // neither count nor extend the window.
    if (!started_ || nowMs - windowStart_ >= 1000) {
        started_ = true;
        windowStart_ = nowMs;
        count_ = 0;
    }
    if (count_ >= CefPageMessageMaxPerSecond) return false;
    ++count_;
    return true;
}

std::string PageScript(const std::vector<std::string>& allowed) {
    json_t* list = json_array();
    for (const std::string& origin : allowed) json_array_append_new(list, json_string(origin.c_str()));
    // json_dumps gives null on failure; the script then gets "[]", allows no origin and returns
    // early.
    char* origins = json_dumps(list, JSON_COMPACT);
    json_decref(list);
    // The arrow function is applied to the origins and both byte limits appended after it. It
    // keeps JSON.stringify and TextEncoder's encode from before any later page change, measures
    // name and payload in UTF-8 bytes as the engine does, and sends an undefined payload as
    // "null".
    std::string script = R"JS(((origins, maxName, maxPayload) => {
  // The binding is the engine's, not the page's: no document keeps it where its scripts see it.
  const deliver = window.__orvelaneSend;
  try { delete window.__orvelaneSend; } catch (e) {}
  if (typeof deliver !== 'function' || window !== window.top || !origins.includes(location.origin)) return;
  const stringify = JSON.stringify, encoder = new TextEncoder(), encode = TextEncoder.prototype.encode;
  const bytes = (text) => encode.call(encoder, text).length;
  const send = function send(name, payload) {
    if (typeof name !== 'string' || name.length === 0 || /[\u0000-\u001f\u007f]/.test(name))
      throw new TypeError('orvelane.send: the name must be a non-empty string without control characters');
    if (bytes(name) > maxName) throw new RangeError('orvelane.send: the name is over ' + maxName + ' bytes');
    const json = payload === undefined ? 'null' : stringify(payload);
    if (typeof json !== 'string') throw new TypeError('orvelane.send: the payload is not JSON-serialisable');
    if (bytes(json) > maxPayload) throw new RangeError('orvelane.send: the payload is over ' + maxPayload + ' bytes of JSON');
    deliver(stringify([name, json]));
  };
  Object.defineProperty(window, 'orvelane', {
    value: Object.freeze({send, maxNameBytes: maxName, maxPayloadBytes: maxPayload}),
    enumerable: false, configurable: false, writable: false});
})()JS";
    script += origins ? origins : "[]";
    // The same constants ParsePageMessage enforces, so a send the page accepts is not refused for
    // size by the engine.
    script += ", " + std::to_string(CefPageMessageMaxNameBytes) + ", " + std::to_string(CefPageMessageMaxPayloadBytes) + ");";
    free(origins);
    return script;
}

}  // namespace page_messages
