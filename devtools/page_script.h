#pragma once
// The small script injected into every page: it reports what only the page knows (its title, the link
// under the mouse, title attributes, the computed cursor, documents it wants opened elsewhere)
// through a protocol binding, and the engine turns the reports into client callbacks. It also
// answers the page's dialogs at once, so that no page stops itself waiting for them.
#include <windows.h>

#include <string>

#include "engine/cef/cef_types.h"

namespace devtools {

// The bindings' names as the page sees them: reports, and the text a copy or cut would put on
// the clipboard (the engine takes it only right after the player's copy key).
extern const char PageBindingName[];
extern const char PageCopyBindingName[];
// The script, evaluated in every new document before the page's own scripts.
extern const char PageScript[];
// Closes the page's open drop-down lists (in every frame the page's own script may reach).
extern const char CloseListsExpression[];
// The page script's paste of a text (UTF-8): it answers "taken" (the page's paste handler took
// it), "inserted", or "elsewhere" (no script, or the focus is in a frame of another site: the
// engine inserts the text itself).
std::string PasteExpression(const std::string& text);

// The longest report parsed, and the longest text a report carries (cut on a whole UTF-8
// character; the module cuts each kind of text to its own, smaller cap).
constexpr size_t MaxReportBytes = 64 * 1024;
constexpr size_t MaxReportTextBytes = 8192;
// The longest copied text taken from a page (the script sends at most 256 Ki UTF-16 units).
constexpr size_t MaxCopyBytes = 1u << 20;

struct PageReport {
    enum Kind { Invalid, Title, Status, Tooltip, Cursor, Open };
    Kind kind = Invalid;
    std::string text;  // title, status text, tooltip, CSS cursor keyword, or the URL to open
    cef_window_open_disposition_t disposition = WOD_UNKNOWN;  // Open only
};

// Parses one payload of the binding. The page can call the binding itself, so anything it sends
// is checked: an Open report names an http or https URL of at most MaxReportTextBytes and one
// of the dispositions a link or window.open can ask for, or it is Invalid; other texts are cut
// to MaxReportTextBytes.
PageReport ParsePageReport(const char* payload);
// The text of a copy report, cut to MaxCopyBytes on a whole character.
std::string CopiedText(const char* payload);

// The engine's cursor type for a CSS cursor keyword (unknown keywords: the pointer).
cef_cursor_type_t CursorTypeForCss(const std::string& keyword);
// The system cursor shown for a type; null for CT_NONE.
HCURSOR SystemCursor(cef_cursor_type_t type);

}  // namespace devtools
