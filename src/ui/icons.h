#pragma once
// The glyphs of the icon font (Font Awesome 5 Free Solid, resource 102) the overlay draws, as
// UTF-8 for ImGui's labels, so that a label can be written "ICON_PLUS \"##id\"".
#include <imgui.h>

#define ICON_ARROW_LEFT "\xEF\x8D\x95"   // U+F355: back
#define ICON_ARROW_RIGHT "\xEF\x8D\x96"  // U+F356: forward
#define ICON_CROSS "\xEF\x80\x8D"        // U+F00D: stop, close
#define ICON_RELOAD "\xEF\x80\x9E"       // U+F01E
#define ICON_MOON "\xEF\x86\x86"         // U+F186: the theme switch
#define ICON_PLUS "\xEF\x81\xA7"         // U+F067: new tab
#define ICON_MINUS "\xEF\x81\xA8"        // U+F068: minimise
#define ICON_GLOBE "\xEF\x82\xAC"        // U+F0AC: the address bar holds an address
#define ICON_SEARCH "\xEF\x80\x82"       // U+F002: the address bar holds a search
#define ICON_CHEVRON_UP "\xEF\x81\xB7"   // U+F077: the previous match
#define ICON_CHEVRON_DOWN "\xEF\x81\xB8" // U+F078: the next match

// The free font lacks the back and forward arrows; its plain arrows stand in for them.
constexpr ImWchar IconArrowLeft = 0xF355, IconArrowRight = 0xF356;
constexpr ImWchar FreeArrowLeft = 0xF060, FreeArrowRight = 0xF061;
