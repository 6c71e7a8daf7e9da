#include "page_script.h"

#include <jansson.h>

#include <algorithm>
#include <cstring>

namespace devtools {

const char PageBindingName[] = "__orvelaneReport";

// Reports only changes, so a mouse moving over one element sends nothing. Link clicks that ask
// for another window are taken after the page's own handlers had their say (bubbling phase on
// the window, skipped when the page cancelled the click).
const char PageScript[] = R"JS((() => {
  const report = window.__orvelaneReport;
  if (typeof report !== 'function' || window.__orvelaneScript) return;
  Object.defineProperty(window, '__orvelaneScript', {value: true});
  const send = (message) => { try { report(JSON.stringify(message)); } catch (e) {} };
  // Texts are cut before they leave the page (the engine cuts again), never inside a pair;
  // addresses to open are not (a cut one is another address: the engine refuses a long one).
  const cut = (text, max) => {
    text = String(text);
    if (text.length <= max) return text;
    const end = /[\uD800-\uDBFF]/.test(text[max - 1]) ? max - 1 : max;
    return text.slice(0, end);
  };
  let status = '', tooltip = '', cursor = '';
  const linkOf = (el) => (el && el.closest) ? el.closest('a[href], area[href]') : null;
  const titleOf = (el) => {
    for (; el && el.nodeType === 1; el = el.parentElement) if (el.title) return el.title;
    return '';
  };
  const textInput = /^(text|search|email|url|tel|password|number)$/;
  const cursorOf = (el) => {
    if (!el || el.nodeType !== 1) return 'default';
    let keyword = getComputedStyle(el).cursor.split(',').pop().trim();
    if (keyword !== 'auto') return keyword;
    if (linkOf(el)) return 'pointer';
    if (el.isContentEditable || el.tagName === 'TEXTAREA' || (el.tagName === 'INPUT' && textInput.test(el.type)))
      return 'text';
    return 'default';
  };
  const update = (el) => {
    const link = linkOf(el);
    const nextStatus = link ? cut(link.href, 2048) : '';
    if (nextStatus !== status) { status = nextStatus; send({kind: 'status', text: status}); }
    const nextTooltip = cut(titleOf(el), 4096);
    if (nextTooltip !== tooltip) { tooltip = nextTooltip; send({kind: 'tooltip', text: tooltip}); }
    const nextCursor = cursorOf(el);
    if (nextCursor !== cursor) { cursor = nextCursor; send({kind: 'cursor', text: cursor}); }
  };
  // The title, once the document has one and whenever a script changes it; the tab carries
  // the main frame's title only.
  let title = null;
  const reportTitle = () => {
    const next = cut(document.title, 1024);
    if (next !== title) { title = next; send({kind: 'title', text: title}); }
  };
  const watchTitle = () => {
    reportTitle();
    new MutationObserver(reportTitle).observe(document.head || document.documentElement,
                                              {subtree: true, childList: true, characterData: true});
  };
  if (window === window.top) {
    if (document.readyState === 'loading') addEventListener('DOMContentLoaded', watchTitle, {once: true});
    else watchTitle();
  }

  // Dialogs are answered at once as the engine answers them (alerts confirmed, questions
  // declined), without the page stopping for each: a page that asks without end stays usable.
  window.alert = function () {};
  window.confirm = function () { return false; };
  window.prompt = function () { return null; };

  addEventListener('mouseover', (e) => update(e.target), true);
  addEventListener('mouseout', (e) => { if (!e.relatedTarget) update(null); }, true);

  const opensElsewhere = (link) => {
    const target = (link.getAttribute('target') || '').trim();
    if (!target || /^_(self|top|parent)$/i.test(target)) return false;
    if (/^_blank$/i.test(target)) return true;
    for (let i = 0; i < window.frames.length; ++i) {
      try { if (window.frames[i].name === target) return false; } catch (e) {}
    }
    return true;
  };
  const openLinks = (e, how) => {
    if (e.defaultPrevented) return;
    const link = linkOf(e.target);
    if (!link || link.hasAttribute('download')) return;
    if (!how && !opensElsewhere(link)) return;
    if (!how) how = e.shiftKey ? 'window' : (e.ctrlKey || e.metaKey) ? 'background' : 'foreground';
    e.preventDefault();
    send({kind: 'open', text: String(link.href), how: how});
  };
  addEventListener('click', (e) => { if (e.button === 0) openLinks(e, null); });
  addEventListener('auxclick', (e) => { if (e.button === 1) openLinks(e, 'background'); });
  window.open = function (url, name, features) {
    const address = new URL(url === undefined || url === '' ? 'about:blank' : String(url), location.href).href;
    if (/^_self$/i.test(String(name || ''))) { location.href = address; return window; }
    send({kind: 'open', text: address, how: features ? 'popup' : 'foreground'});
    return null;
  };
})();)JS";

namespace {

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Cut to at most maxBytes, never inside a character.
void CutUtf8Text(std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) return;
    size_t end = maxBytes;
    while (end > 0 && IsContinuationByte(text[end])) --end;
    text.resize(end);
}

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
    json_t* root = json_loads(payload, 0, nullptr);
    const char* kind = json_string_value(json_object_get(root, "kind"));
    json_t* textValue = json_object_get(root, "text");
    const char* text = json_string_value(textValue);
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
        if (report.kind != PageReport::Invalid) {
            size_t length = std::min(json_string_length(textValue), MaxReportTextBytes + 4);
            report.text.assign(text, length);
            CutUtf8Text(report.text, MaxReportTextBytes);
        }
    }
    json_decref(root);
    return report;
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
    for (const auto& entry : table)
        if (keyword == entry.css) return entry.type;
    return CT_POINTER;
}

HCURSOR SystemCursor(cef_cursor_type_t type) {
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
