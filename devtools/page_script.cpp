/*
 * Implements the engine's side of the injected page script: the names of its world and bindings,
 * the small expressions evaluated there, the parsing of the payloads a page sends through the
 * bindings, and the cursor mapping that reports drive. A report payload is size-checked and parsed
 * with jansson. It gets a kind only for a known kind string with a string text, and its text is
 * cut on a whole UTF-8 character. A CSS cursor keyword goes through CursorTypeForCss to an engine
 * type, then through SystemCursor to a Windows cursor.
 */
#include "page_script.h"

#include <jansson.h>

#include <algorithm>
#include <cstring>

#include "core/utf8_text.h"

namespace devtools {

const char PageWorldName[] = "orvelane-page";
const char PageBindingName[] = "__orvelaneReport";
const char PageCopyBindingName[] = "__orvelaneCopy";
const char CloseListsExpression[] = "globalThis.__orvelaneCloseLists && globalThis.__orvelaneCloseLists()";
// dispatchEvent is taken when the shim runs, so a page that later replaces it does not change what
// the shim calls. Without user activation the call throws NotAllowedError as the browser's own
// would. If the browser has no showPicker, nothing is replaced.
const char PickerShim[] = R"JS((() => {
  const proto = HTMLSelectElement.prototype, dispatch = EventTarget.prototype.dispatchEvent;
  if (!proto.showPicker) return;
  proto.showPicker = function () {
    if (!navigator.userActivation.isActive) throw new DOMException('showPicker() needs user input', 'NotAllowedError');
    dispatch.call(this, new Event('orvelane-show-picker'));
  };
})())JS";
const char FocusedExpression[] = "!!(globalThis.__orvelaneFocused && globalThis.__orvelaneFocused())";

namespace {

// A null or unknown "how" gives WOD_UNKNOWN, which ParsePageReport treats as a refused Open.
cef_window_open_disposition_t DispositionFor(const char* how) {
    if (!how) return WOD_UNKNOWN;
    if (std::strcmp(how, "foreground") == 0) return WOD_NEW_FOREGROUND_TAB;
    if (std::strcmp(how, "background") == 0) return WOD_NEW_BACKGROUND_TAB;
    if (std::strcmp(how, "popup") == 0) return WOD_NEW_POPUP;
    if (std::strcmp(how, "window") == 0) return WOD_NEW_WINDOW;
    return WOD_UNKNOWN;
}

// What a page may ask to open in a tab of its own: web addresses only, as a browser lets a
// page open (no local files, no scripts).
bool IsWebAddress(const std::string& url) {
    return _strnicmp(url.c_str(), "http://", 7) == 0 || _strnicmp(url.c_str(), "https://", 8) == 0;
}

}  // namespace

PageReport ParsePageReport(const char* payload) {
    PageReport report;
    // A page can call the binding with anything: a report beyond every cap is not even parsed.
    if (!payload || std::strlen(payload) > MaxReportBytes) return report;
    // On malformed JSON root is null; jansson's getters then return null, the report stays
    // Invalid, and json_decref accepts the null.
    json_t* root = json_loads(payload, 0, nullptr);
    const char* kind = json_string_value(json_object_get(root, "kind"));
    json_t* textValue = json_object_get(root, "text");
    const char* text = json_string_value(textValue);
    // The kind strings differ, so at most one comparison matches. An "open" with a bad disposition
    // or address leaves the report Invalid.
    if (kind && text) {
        if (std::strcmp(kind, "status") == 0) report.kind = PageReport::Status;
        if (std::strcmp(kind, "tooltip") == 0) report.kind = PageReport::Tooltip;
        if (std::strcmp(kind, "cursor") == 0) report.kind = PageReport::Cursor;
        if (std::strcmp(kind, "title") == 0) report.kind = PageReport::Title;
        if (std::strcmp(kind, "open") == 0) {
            report.disposition = DispositionFor(json_string_value(json_object_get(root, "how")));
            // An address cut short would be another address: a long one is not opened at all.
            if (report.disposition != WOD_UNKNOWN && IsWebAddress(text) && json_string_length(textValue) <= MaxReportTextBytes)
                report.kind = PageReport::Open;
        }
        // Only pointer-driven kinds carry "leaving"; Title and Open keep false.
        if (report.kind == PageReport::Status || report.kind == PageReport::Tooltip || report.kind == PageReport::Cursor)
            report.leaving = json_is_true(json_object_get(root, "leaving"));
        if (report.kind != PageReport::Invalid) {
            // At most 4 bytes past the cap are copied (a 10000-byte text gives 8196), then CutUtf8
            // cuts to 8192 on a whole character.
            size_t length = std::min(json_string_length(textValue), MaxReportTextBytes + 4);
            report.text.assign(text, length);
            CutUtf8(report.text, MaxReportTextBytes);
        }
    }
    json_decref(root);
    return report;
}

std::string ScriptStringLiteral(const std::string& text) {
    // A JSON string is a script string literal too.
    json_t* literal = json_stringn(text.data(), text.size());
    // json_stringn refuses text that is not UTF-8, which yields the empty literal. JSON_ENCODE_ANY
    // lets a bare string be dumped at all.
    char* dumped = literal ? json_dumps(literal, JSON_ENCODE_ANY) : nullptr;
    std::string result = dumped ? dumped : "\"\"";
    free(dumped);
    json_decref(literal);
    return result;
}

std::string PasteExpression(const std::string& text) {
    // Without the page script's paste function, the expression answers 'elsewhere' so the engine
    // types the text itself.
    return "globalThis.__orvelanePaste ? globalThis.__orvelanePaste(" + ScriptStringLiteral(text) + ") : 'elsewhere'";
}

std::string CopiedText(const char* payload) {
    if (!payload) return std::string();
    // strnlen stops scanning at MaxCopyBytes+4 however long the payload is.
    std::string text(payload, strnlen(payload, MaxCopyBytes + 4));
    CutUtf8(text, MaxCopyBytes);
    return text;
}

cef_cursor_type_t CursorTypeForCss(const std::string& keyword) {
    static const struct {
        const char* css;
        cef_cursor_type_t type;
    } table[] = {
        {"pointer", CT_HAND},          {"text", CT_IBEAM},           {"vertical-text", CT_IBEAM},
        {"crosshair", CT_CROSS},       {"wait", CT_WAIT},            {"progress", CT_PROGRESS},
        {"help", CT_HELP},             {"move", CT_MOVE},            {"all-scroll", CT_MOVE},
        {"not-allowed", CT_NOTALLOWED}, {"no-drop", CT_NODROP},      {"none", CT_NONE},
        {"e-resize", CT_EASTRESIZE},   {"w-resize", CT_WESTRESIZE},  {"n-resize", CT_NORTHRESIZE},
        {"s-resize", CT_SOUTHRESIZE},  {"ne-resize", CT_NORTHEASTRESIZE}, {"nw-resize", CT_NORTHWESTRESIZE},
        {"se-resize", CT_SOUTHEASTRESIZE}, {"sw-resize", CT_SOUTHWESTRESIZE},
        {"ew-resize", CT_EASTWESTRESIZE}, {"col-resize", CT_EASTWESTRESIZE},
        {"ns-resize", CT_NORTHSOUTHRESIZE}, {"row-resize", CT_NORTHSOUTHRESIZE},
        {"nesw-resize", CT_NORTHEASTRESIZE}, {"nwse-resize", CT_NORTHWESTRESIZE},
    };
    // The match is exact and case-sensitive; any other keyword, "default" included, gives
    // CT_POINTER.
    for (const auto& entry : table)
        if (keyword == entry.css) return entry.type;
    return CT_POINTER;
}

HCURSOR SystemCursor(cef_cursor_type_t type) {
    // CT_POINTER and every type not listed below keep the arrow; LoadCursorW with a null module
    // loads a shared system cursor.
    const wchar_t* id = IDC_ARROW;
    switch (type) {
        case CT_NONE: return nullptr;
        case CT_CROSS: id = IDC_CROSS; break;
        case CT_HAND: id = IDC_HAND; break;
        case CT_IBEAM: id = IDC_IBEAM; break;
        case CT_WAIT: id = IDC_WAIT; break;
        case CT_HELP: id = IDC_HELP; break;
        case CT_PROGRESS: id = IDC_APPSTARTING; break;
        case CT_MOVE: id = IDC_SIZEALL; break;
        case CT_NODROP: case CT_NOTALLOWED: id = IDC_NO; break;
        case CT_EASTRESIZE: case CT_WESTRESIZE: case CT_EASTWESTRESIZE: id = IDC_SIZEWE; break;
        case CT_NORTHRESIZE: case CT_SOUTHRESIZE: case CT_NORTHSOUTHRESIZE: id = IDC_SIZENS; break;
        case CT_NORTHEASTRESIZE: case CT_SOUTHWESTRESIZE: id = IDC_SIZENESW; break;
        case CT_NORTHWESTRESIZE: case CT_SOUTHEASTRESIZE: id = IDC_SIZENWSE; break;
        default: break;
    }
    return LoadCursorW(nullptr, id);
}

}  // namespace devtools
