#include "engine/address_text.h"

namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsSpaceOrControl(char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; }

// A label of a host name: ASCII letters, digits, '-' and '_', and every byte of a non-ASCII
// character (a name in Cyrillic is a name; the browser turns it into its ASCII form).
bool IsLabelChar(char c) { return IsAsciiLetter(c) || IsDigit(c) || c == '-' || c == '_' || static_cast<unsigned char>(c) >= 0x80; }

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

std::string_view Trimmed(std::string_view text) {
    size_t first = 0, end = text.size();
    while (first < end && IsSpaceOrControl(text[first])) ++first;
    while (end > first && IsSpaceOrControl(text[end - 1])) --end;
    return text.substr(first, end - first);
}

bool HasSpaceOrControl(std::string_view text) {
    for (char c : text)
        if (IsSpaceOrControl(c)) return true;
    return false;
}

// Four decimal numbers of 0 to 255 joined by dots.
bool IsIpv4(std::string_view host) {
    int parts = 0, digits = 0, value = 0;
    for (size_t i = 0; i <= host.size(); ++i) {
        if (i == host.size() || host[i] == '.') {
            if (digits == 0 || value > 255 || ++parts > 4) return false;
            digits = value = 0;
        } else if (IsDigit(host[i]) && digits < 3) {
            value = value * 10 + (host[i] - '0');
            ++digits;
        } else {
            return false;
        }
    }
    return parts == 4;
}

// "[" hex digits, colons and dots (an IPv4 tail) "]", with at least two colons.
bool IsBracketedIpv6(std::string_view host) {
    if (host.size() < 4 || host.front() != '[' || host.back() != ']') return false;
    int colons = 0;
    for (char c : host.substr(1, host.size() - 2)) {
        if (c == ':') ++colons;
        else if (!IsHexDigit(c) && c != '.') return false;
    }
    return colons >= 2;
}

// Labels joined by single dots (one dot may end the name), at least two labels, the last of
// two characters or more and not a number: "example.com", "a.bc", but not "a.b" or "1.5".
bool IsDottedName(std::string_view host) {
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    size_t labels = 0, length = 0;
    bool onlyDigits = true;
    for (size_t i = 0; i <= host.size(); ++i) {
        if (i == host.size() || host[i] == '.') {
            if (length == 0) return false;
            ++labels;
            if (i < host.size()) length = 0, onlyDigits = true;
        } else if (IsLabelChar(host[i])) {
            ++length;
            onlyDigits = onlyDigits && IsDigit(host[i]);
        } else {
            return false;
        }
    }
    return labels >= 2 && length >= 2 && !onlyDigits;
}

enum class HostKind { None, Name, Local };

// A host without a scheme, with an optional port and then a path, query or fragment.
HostKind HostKindOf(std::string_view text) {
    size_t hostEnd = 0;
    if (!text.empty() && text[0] == '[') {
        hostEnd = text.find(']');
        if (hostEnd == std::string_view::npos) return HostKind::None;
        ++hostEnd;
    } else {
        while (hostEnd < text.size() && (IsLabelChar(text[hostEnd]) || text[hostEnd] == '.')) ++hostEnd;
    }
    std::string_view host = text.substr(0, hostEnd);
    size_t rest = hostEnd;
    if (rest < text.size() && text[rest] == ':') {
        size_t digits = 0;
        long port = 0;
        while (rest + 1 < text.size() && IsDigit(text[rest + 1]) && digits < 5) {
            port = port * 10 + (text[++rest] - '0');
            ++digits;
        }
        if (digits == 0 || port > 65535) return HostKind::None;
        ++rest;
    }
    if (rest < text.size() && text[rest] != '/' && text[rest] != '?' && text[rest] != '#') return HostKind::None;
    if (HasSpaceOrControl(text.substr(rest))) return HostKind::None;
    if (EqualsIgnoringCase(host, "localhost") || IsIpv4(host) || IsBracketedIpv6(host)) return HostKind::Local;
    return IsDottedName(host) ? HostKind::Name : HostKind::None;
}

// The schemes a typed address may carry, and whether "//" and a host must follow.
struct KnownScheme {
    const char* name;
    bool needsHost;
};
const KnownScheme KnownSchemes[] = {
    {"http", true}, {"https", true}, {"ftp", true}, {"file", false}, {"about", false}, {"data", false},
    {"view-source", false}, {"chrome", false},
};

// The text carries a known scheme: "scheme:" and a rest without white space.
bool HasKnownScheme(std::string_view text) {
    size_t colon = 0;
    if (text.empty() || !IsAsciiLetter(text[0])) return false;
    while (colon < text.size() && (IsAsciiLetter(text[colon]) || IsDigit(text[colon]) || text[colon] == '+' ||
                                   text[colon] == '-' || text[colon] == '.'))
        ++colon;
    if (colon == text.size() || text[colon] != ':') return false;
    std::string_view scheme = text.substr(0, colon), rest = text.substr(colon + 1);
    if (rest.empty() || HasSpaceOrControl(rest)) return false;
    for (const KnownScheme& known : KnownSchemes) {
        if (!EqualsIgnoringCase(scheme, known.name)) continue;
        if (!known.needsHost) return true;
        return StartsWith(rest, "//") && rest.size() > 2 && rest[2] != '/' && rest[2] != '?' && rest[2] != '#';
    }
    return false;
}

}  // namespace

AddressMode ClassifyAddressText(std::string_view text) {
    text = Trimmed(text);
    return HasKnownScheme(text) || HostKindOf(text) != HostKind::None ? Url : Search;
}

std::string AddressToLoad(std::string_view text) {
    text = Trimmed(text);
    if (HasKnownScheme(text)) return std::string(text);
    return (HostKindOf(text) == HostKind::Local ? "http://" : "https://") + std::string(text);
}

std::string EncodeSearchWords(std::string_view words) {
    static const char Hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (char c : Trimmed(words)) {
        if (IsAsciiLetter(c) || IsDigit(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            encoded += c;
        } else if (c == ' ') {
            encoded += '+';
        } else {
            unsigned char byte = static_cast<unsigned char>(c);
            encoded += '%';
            encoded += Hex[byte >> 4];
            encoded += Hex[byte & 15];
        }
    }
    return encoded;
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
