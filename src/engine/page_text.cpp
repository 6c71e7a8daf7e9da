#include "engine/page_text.h"

namespace {

bool IsHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }

}  // namespace

std::string BoundedUtf8(const CefString& text, size_t maxBytes) {
    // Every UTF-16 unit gives at least one byte, so no more units than bytes can be kept.
    size_t units = text.length() < maxBytes ? text.length() : maxBytes;
    if (units < text.length() && units > 0 && IsHighSurrogate(text.c_str()[units - 1])) --units;
    std::string utf8 = CefString(text.c_str(), units).ToString();
    CutUtf8(utf8, maxBytes);
    return utf8;
}
