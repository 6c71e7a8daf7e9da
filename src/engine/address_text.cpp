#include "engine/address_text.h"

#include <cstring>

namespace {

bool IsWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The characters a host may be made of.
bool IsHostChar(char c) { return IsWordChar(c) || c == '.' || c == '-'; }

// The characters the rest of an address may be made of.
bool IsUrlChar(char c) { return IsHostChar(c) || (c != '\0' && std::strchr("~:/?#[]@!$&'()*+,;=", c) != nullptr); }

// An address without a scheme: a host run with an inner dot, then at least one URL character.
// The host takes as much of the leading host run as it can while leaving one character for the
// rest; a longer host never fails where a shorter one would pass, so that choice decides.
bool IsSchemelessAddress(std::string_view text) {
    size_t hostRun = 0;
    while (hostRun < text.size() && IsHostChar(text[hostRun])) ++hostRun;
    if (text.empty() || hostRun == 0) return false;
    size_t host = hostRun < text.size() ? hostRun : text.size() - 1;
    // A dot with at least one character before it and one after it, inside the host.
    bool innerDot = false;
    for (size_t i = 1; i + 1 < host && !innerDot; ++i) innerDot = text[i] == '.';
    if (!innerDot) return false;
    for (size_t i = host; i < text.size(); ++i)
        if (!IsUrlChar(text[i])) return false;
    return true;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

AddressMode ClassifyAddressText(std::string_view text) {
    if (IsSchemelessAddress(text)) return Url;
    // A scheme is a run of word characters right before "://"; only the leading run can be one.
    size_t scheme = 0;
    while (scheme < text.size() && IsWordChar(text[scheme])) ++scheme;
    if (scheme > 0 && StartsWith(text.substr(scheme), "://") && IsSchemelessAddress(text.substr(scheme + 3)))
        return Url;
    return Search;
}

void NormalizeDisplayUrl(std::string& url) {
    if (url.empty()) return;
    size_t cut = 0;
    std::string_view view(url);
    if (StartsWith(view, "http://")) cut = 7;
    else if (StartsWith(view, "https://")) cut = 8;
    if (StartsWith(view.substr(cut), "www.")) cut += 4;
    url.erase(0, cut);
    size_t slash = url.find('/');
    if (slash != std::string::npos && slash + 1 == url.size()) url.pop_back();
}
