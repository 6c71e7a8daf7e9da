#pragma once
// The small script injected into every page: it reports what only the page knows (its title, the link
// under the mouse, title attributes, the computed cursor, documents it wants opened elsewhere)
// through a protocol binding, and the engine turns the reports into client callbacks. It also
// answers the page's dialogs at once, so that no page stops itself waiting for them.
#include <windows.h>

#include <string>

#include "engine/cef/cef_types.h"

namespace devtools {

// The engine's own world in every document of a page, and its bindings there: reports, and
// the text a copy or cut would put on the clipboard (the engine takes it only right after the
// player's copy key). The page's own scripts reach neither.
extern const char PageWorldName[];
extern const char PageBindingName[];
extern const char PageCopyBindingName[];
// The script (page_script.js), evaluated in that world of every new document before the
// page's own scripts.
extern const char PageScript[];
// In the page's own world: HTMLSelectElement.showPicker asks the engine's world to open its
// list (the browser's own would be drawn outside the page and take the keys unseen).
extern const char PickerShim[];
// In that world: closes the document's open drop-down list; true when the document holds the
// player's focus itself (not through one of its frames).
extern const char CloseListsExpression[];
extern const char FocusedExpression[];
// In that world of the focused document: the page script's paste of a text (UTF-8). It
// answers "taken" (the page's paste handler took it), "inserted", or "elsewhere" (the focus
// moved: the engine types the text itself).
std::string PasteExpression(const std::string& text);
// The text as a script's string literal (quoted and escaped; "" for text that is not UTF-8).
std::string ScriptStringLiteral(const std::string& text);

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
    bool leaving = false;  // status, tooltip, cursor: the pointer left the reporting document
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
