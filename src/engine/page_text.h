#pragma once
// Texts a page sends (titles, tooltips, addresses) are bounded before they are stored: the
// overlay converts, measures and draws them every frame on the game's thread.
#include <cstddef>
#include <string>

#include "core/utf8_text.h"
#include "engine/cef/cef_string.h"

constexpr size_t MaxTitleBytes = 1024;
constexpr size_t MaxTooltipBytes = 4096;
constexpr size_t MaxAddressBytes = 8192;

// The engine string in UTF-8, at most maxBytes of it, cut on a whole character; only the
// part that can be kept is converted.
std::string BoundedUtf8(const CefString& text, size_t maxBytes);
