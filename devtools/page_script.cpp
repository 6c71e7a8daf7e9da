#include "page_script.h"

#include <jansson.h>

#include <algorithm>
#include <cstring>

#include "core/utf8_text.h"

namespace devtools {

const char PageBindingName[] = "__orvelaneReport";
const char PageCopyBindingName[] = "__orvelaneCopy";
const char CloseListsExpression[] = "window.__orvelaneCloseLists && window.__orvelaneCloseLists()";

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

  // Copy and cut: the browser does them on the player's keys and fires the page's events; what
  // it would put on the clipboard goes to the engine, which takes it only right after such a key.
  // Password fields get no such event.
  const copyReport = window.__orvelaneCopy;
  const deepActive = () => {
    let el = document.activeElement;
    while (el && el.shadowRoot && el.shadowRoot.activeElement) el = el.shadowRoot.activeElement;
    return el;
  };
  const isField = (el) => el && (el.tagName === 'TEXTAREA' || (el.tagName === 'INPUT' && typeof el.selectionStart === 'number'));
  const selectedText = () => {
    const el = deepActive();
    if (isField(el)) return el.type === 'password' ? '' : el.value.slice(el.selectionStart, el.selectionEnd);
    return String(getSelection());
  };
  const editable = () => {
    const el = deepActive();
    if (isField(el)) return !el.readOnly && !el.disabled;
    return !!(el && el.isContentEditable);
  };
  let pageData = null;
  const onCopy = (e) => {
    if (typeof copyReport !== 'function' || (e.type === 'cut' && !editable())) return;
    const text = selectedText();
    pageData = null;
    setTimeout(() => {
      const out = e.defaultPrevented ? pageData : text;
      if (out) { try { copyReport(cut(out, 262144)); } catch (err) {} }
    });
  };
  const onCopyDone = (e) => { if (e.defaultPrevented && e.clipboardData) pageData = e.clipboardData.getData('text/plain'); };
  for (const type of ['copy', 'cut']) { addEventListener(type, onCopy, true); addEventListener(type, onCopyDone); }

  // Paste: the engine hands over the clipboard's text on the player's paste key. The page hears a
  // paste event carrying it, as in a browser, and may take the text over; otherwise it goes in
  // at the caret as typed text. A focused frame of another site is left to the engine.
  const PasteEvent = ClipboardEvent, Transfer = DataTransfer;
  const dispatch = EventTarget.prototype.dispatchEvent, execCommand = Document.prototype.execCommand;
  Object.defineProperty(window, '__orvelanePaste', {value: (text) => {
    const el = deepActive();
    if (!el) return 'elsewhere';
    if (el.tagName === 'IFRAME' || el.tagName === 'FRAME') {
      try { return el.contentWindow.__orvelanePaste(text); } catch (e) { return 'elsewhere'; }
    }
    const data = new Transfer();
    data.setData('text/plain', text);
    const event = new PasteEvent('paste', {clipboardData: data, bubbles: true, cancelable: true, composed: true});
    if (!dispatch.call(el, event)) return 'taken';
    return execCommand.call(document, 'insertText', false, text) ? 'inserted' : 'elsewhere';
  }});

  // Drop-down lists: the browser draws its own list as a widget of its own, outside the page's
  // frames, and it would take the keys unseen. The list is drawn in the page instead, in the
  // top layer and a closed shadow root, and chooses as the browser's does (input, then change).
  const ListRowsShown = 20, ListOptionsMax = 10000;
  const listable = (el) => el && el.tagName === 'SELECT' && !el.multiple && el.size <= 1 && !el.disabled;
  let list = null;  // {select, host, box, rows: [{option, row}], active}
  const closeList = () => {
    if (!list) return;
    list.host.remove();
    list = null;
  };
  const paintRow = (i, marked) => {
    const r = list.rows[i];
    r.row.style.background = marked ? 'rgb(0,120,215)' : '';
    r.row.style.color = marked ? '#fff' : (r.option.disabled ? '#6d6d6d' : '');
  };
  const paintActive = (index, reveal) => {
    if (list.active >= 0) paintRow(list.active, false);
    if (index >= 0) paintRow(index, true);
    list.active = index;
    if (!reveal || index < 0) return;
    const row = list.rows[index].row, box = list.box;
    if (row.offsetTop < box.scrollTop) box.scrollTop = row.offsetTop;
    else if (row.offsetTop + row.offsetHeight > box.scrollTop + box.clientHeight)
      box.scrollTop = row.offsetTop + row.offsetHeight - box.clientHeight;
  };
  const choose = (index) => {
    const select = list.select, option = index >= 0 ? list.rows[index].option : null;
    closeList();
    if (!option || option.disabled || !select.isConnected || option.selected) return;
    option.selected = true;
    select.dispatchEvent(new Event('input', {bubbles: true, composed: true}));
    select.dispatchEvent(new Event('change', {bubbles: true}));
  };
  const enabledFrom = (index, step) => {
    for (let i = index + step; i >= 0 && i < list.rows.length; i += step)
      if (!list.rows[i].option.disabled) return i;
    return index;
  };
  const openList = (select) => {
    closeList();
    const style = getComputedStyle(select), size = parseFloat(style.fontSize) || 13;
    const lineHeight = Math.ceil(size * 1.2);
    const host = document.createElement('orvelane-list');
    const root = host.attachShadow({mode: 'closed'});
    const box = document.createElement('div');
    box.style.cssText = 'position:absolute;left:0;top:0;right:0;bottom:0;overflow-y:auto;overflow-x:hidden;' +
      'overscroll-behavior:contain;box-sizing:border-box;border:1px solid #767676;background:#fff;color:#000;' +
      'cursor:default;user-select:none;white-space:pre;';
    box.style.font = style.font;
    box.style.lineHeight = lineHeight + 'px';
    root.appendChild(box);
    const rows = [];
    const addRow = (text, option, indent) => {
      const row = document.createElement('div');
      row.textContent = text;
      row.style.cssText = 'padding:1px 6px 1px ' + (indent ? 18 : 6) + 'px;overflow:hidden;text-overflow:ellipsis;';
      if (!option) row.style.fontWeight = 'bold';
      if (option && option.disabled) row.style.color = '#6d6d6d';
      box.appendChild(row);
      if (option) rows.push({option, row});
    };
    for (const child of select.children) {
      if (rows.length >= ListOptionsMax) break;
      if (child.tagName === 'OPTION' && !child.hidden) addRow(child.label, child, false);
      if (child.tagName !== 'OPTGROUP' || child.hidden) continue;
      addRow(child.label, null, false);
      for (const option of child.children)
        if (option.tagName === 'OPTION' && !option.hidden && rows.length < ListOptionsMax) addRow(option.label, option, true);
    }
    if (!rows.length) return;
    for (const [name, value] of [['position', 'fixed'], ['margin', '0'], ['padding', '0'], ['border', '0'],
                                 ['inset', 'auto'], ['overflow', 'visible'], ['background', 'transparent'],
                                 ['display', 'block'], ['z-index', '2147483647'], ['left', '0'], ['top', '0'],
                                 ['width', '0'], ['height', '0'], ['transform', 'none'], ['opacity', '1']])
      host.style.setProperty(name, value, 'important');
    host.popover = 'manual';
    document.documentElement.appendChild(host);
    try { host.showPopover(); } catch (e) {}
    // Below the field when the rows fit or there is more room there, else above it.
    const r = select.getBoundingClientRect(), rowHeight = lineHeight + 2;
    const wanted = Math.min(box.children.length, ListRowsShown) * rowHeight + 2;
    const viewWidth = document.documentElement.clientWidth, viewHeight = document.documentElement.clientHeight;
    const below = viewHeight - r.bottom, above = r.top;
    const down = below >= wanted || below >= above;
    const height = Math.max(rowHeight + 2, Math.min(wanted, down ? below : above));
    const width = Math.min(Math.max(r.width, box.scrollWidth + 2), viewWidth);
    const left = Math.max(0, Math.min(r.left, viewWidth - width));
    const top = down ? r.bottom : r.top - height;
    for (const [name, value] of [['left', left], ['top', top], ['width', width], ['height', height]])
      host.style.setProperty(name, value + 'px', 'important');
    list = {select, host, box, rows, active: -1};
    box.addEventListener('mousedown', (e) => e.preventDefault());
    box.addEventListener('mousemove', (e) => {
      const i = rows.findIndex((r) => r.row.contains(e.target));
      if (i >= 0 && i !== list.active && !rows[i].option.disabled) paintActive(i, false);
    });
    box.addEventListener('mouseup', (e) => {
      const i = rows.findIndex((r) => r.row.contains(e.target));
      if (e.button === 0 && i >= 0 && !rows[i].option.disabled) choose(i);
    });
    paintActive(rows.findIndex((r) => r.option.selected), true);
  };
  addEventListener('mousedown', (e) => {
    if (list && e.composedPath().includes(list.host)) return;
    const select = e.button === 0 && listable(e.target) ? e.target : null;
    const same = list && select === list.select;
    closeList();
    if (!select) return;
    e.preventDefault();  // no list of the browser's own, which the screencast would not show
    select.focus({preventScroll: true});
    if (!same) openList(select);
  }, true);
  let typed = '', typedAt = 0;
  const typeAhead = (key) => {
    const now = Date.now();
    typed = (now - typedAt < 1000 ? typed : '') + key.toLowerCase();
    typedAt = now;
    const n = list.rows.length, start = typed.length > 1 ? Math.max(list.active, 0) : list.active + 1;
    for (let k = 0; k < n; ++k) {
      const i = (start + k) % n, option = list.rows[i].option;
      if (!option.disabled && option.label.toLowerCase().startsWith(typed)) return paintActive(i, true);
    }
  };
  addEventListener('keydown', (e) => {
    if (!list) {
      // The keys that open the browser's own list, which would take every key after them.
      const opens = e.key === 'F4' || (e.altKey && (e.key === 'ArrowDown' || e.key === 'ArrowUp')) ||
                    e.key === ' ' || e.key === 'Enter';
      if (opens && listable(e.target) && !e.ctrlKey) { e.preventDefault(); openList(e.target); }
      return;
    }
    const page = Math.max(1, Math.floor(list.box.clientHeight / (list.rows[0].row.offsetHeight || 1)) - 1);
    const move = {ArrowDown: 1, ArrowUp: -1, PageDown: page, PageUp: -page, End: 1e9, Home: -1e9}[e.key];
    if (e.key === 'Tab') return choose(list.active);
    e.preventDefault();
    e.stopImmediatePropagation();
    if (e.key === 'Escape' || (e.altKey && (e.key === 'ArrowDown' || e.key === 'ArrowUp')) || e.key === 'F4') return closeList();
    if (e.key === 'Enter') return choose(list.active);
    if (move) {
      let i = list.active;
      for (let step = 0; step < Math.abs(move) && i !== enabledFrom(i, Math.sign(move)); ++step) i = enabledFrom(i, Math.sign(move));
      if (list.active < 0) i = enabledFrom(-1, 1);
      return paintActive(i, true);
    }
    if (e.key.length === 1 && !e.ctrlKey && !e.altKey) typeAhead(e.key);
  }, true);
  // A press of keys the list took makes no characters in the page.
  addEventListener('keypress', (e) => { if (list) { e.preventDefault(); e.stopImmediatePropagation(); } }, true);
  addEventListener('blur', (e) => { if (e.target === window) closeList(); });
  // The engine closes the lists when the page loses the player's focus (the overlay closed, or
  // a click outside the page), which a headless page does not hear as a blur.
  Object.defineProperty(window, '__orvelaneCloseLists', {value: () => {
    closeList();
    for (let i = 0; i < window.frames.length; ++i) {
      try { window.frames[i].__orvelaneCloseLists(); } catch (e) {}
    }
  }});
  addEventListener('resize', closeList);
  addEventListener('scroll', closeList, true);
  // A page's own call opens this list too, after the player's input only, as in a browser.
  if (HTMLSelectElement.prototype.showPicker)
    HTMLSelectElement.prototype.showPicker = function () {
      if (!navigator.userActivation.isActive) throw new DOMException('showPicker() needs user input', 'NotAllowedError');
      if (listable(this)) openList(this);
    };
})();)JS";

namespace {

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
            CutUtf8(report.text, MaxReportTextBytes);
        }
    }
    json_decref(root);
    return report;
}

std::string PasteExpression(const std::string& text) {
    // A JSON string is a script string literal too.
    json_t* literal = json_stringn(text.data(), text.size());
    char* dumped = literal ? json_dumps(literal, JSON_ENCODE_ANY) : nullptr;
    std::string expression = std::string("window.__orvelanePaste ? window.__orvelanePaste(") +
                             (dumped ? dumped : "\"\"") + ") : 'elsewhere'";
    free(dumped);
    json_decref(literal);
    return expression;
}

std::string CopiedText(const char* payload) {
    if (!payload) return std::string();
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
