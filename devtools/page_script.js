// The engine's script in every document of a page, run in a world of the engine's own: the
// page's scripts share the document's nodes and events with it, but none of its variables,
// functions or prototypes, and cannot reach its bindings. It reports what only the page knows
// (its title, the link under the mouse, title attributes, the computed cursor, links to open
// elsewhere), hands the player's pastes and copies between the page and the engine, and draws
// drop-down lists. Only trusted events (the player's input, as the browser delivers it) make
// reports; a page dispatching events of its own makes none.
(() => {
  const report = globalThis.__orvelaneReport, copyReport = globalThis.__orvelaneCopy;
  if (typeof report !== 'function' || globalThis.__orvelaneScript) return;
  delete globalThis.__orvelaneReport;
  delete globalThis.__orvelaneCopy;
  Object.defineProperty(globalThis, '__orvelaneScript', {value: true});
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
  const isFrame = (el) => el && (el.tagName === 'IFRAME' || el.tagName === 'FRAME' ||
                                 el.tagName === 'OBJECT' || el.tagName === 'EMBED');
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
  // `leaving`: the pointer left this document (for another frame, or the view).
  const update = (el, leaving) => {
    const link = linkOf(el);
    const nextStatus = link ? cut(link.href, 2048) : '';
    if (nextStatus !== status) { status = nextStatus; send({kind: 'status', text: status, leaving}); }
    const nextTooltip = cut(titleOf(el), 4096);
    if (nextTooltip !== tooltip) { tooltip = nextTooltip; send({kind: 'tooltip', text: tooltip, leaving}); }
    const nextCursor = cursorOf(el);
    if (nextCursor !== cursor) { cursor = nextCursor; send({kind: 'cursor', text: cursor, leaving}); }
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

  // Over a frame, the frame's own document reports (the engine hears this one only if it
  // came first).
  // Coming into this document (from another frame, or from outside the view), it reports all
  // three afresh: what the tab shows was another document's.
  addEventListener('mouseover', (e) => {
    if (!e.isTrusted) return;
    if (!e.relatedTarget) status = tooltip = cursor = null;
    isFrame(e.target) ? update(null, true) : update(e.target, false);
  }, true);
  addEventListener('mouseout', (e) => { if (e.isTrusted && !e.relatedTarget) update(null, true); }, true);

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
    if (e.defaultPrevented || !e.isTrusted) return;
    const link = linkOf(e.target);
    if (!link || link.hasAttribute('download')) return;
    if (!how && !opensElsewhere(link)) return;
    if (!how) how = e.shiftKey ? 'window' : (e.ctrlKey || e.metaKey) ? 'background' : 'foreground';
    e.preventDefault();
    send({kind: 'open', text: String(link.href), how: how});
  };
  addEventListener('click', (e) => { if (e.button === 0) openLinks(e, null); });
  addEventListener('auxclick', (e) => { if (e.button === 1) openLinks(e, 'background'); });
  // The page's own window.open is left to the browser, which records whether the player's
  // input asked for it (the engine hears of it as Page.windowOpen).

  // Copy and cut: the browser does them on the player's keys in the focused frame and fires
  // that document's events; what it would put on the clipboard goes to the engine, which takes
  // it only right after such a key. Only the first copy made while this document handles a key
  // of the player's counts (the browser's, made in that key's task): a page copying by itself,
  // later or in another frame, is not heard.
  // Password fields get no such event.
  let keyHandled = false;
  addEventListener('keydown', (e) => {
    if (!e.isTrusted || keyHandled) return;
    keyHandled = true;
    setTimeout(() => { keyHandled = false; });
  }, true);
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
    if (typeof copyReport !== 'function' || !e.isTrusted || !keyHandled) return;
    keyHandled = false;  // one copy for each key
    if (e.type === 'cut' && !editable()) return;
    const text = selectedText();
    pageData = null;
    setTimeout(() => {
      const out = e.defaultPrevented ? pageData : text;
      if (out) { try { copyReport(cut(out, 262144)); } catch (err) {} }
    });
  };
  const onCopyDone = (e) => { if (e.defaultPrevented && e.clipboardData) pageData = e.clipboardData.getData('text/plain'); };
  for (const type of ['copy', 'cut']) { addEventListener(type, onCopy, true); addEventListener(type, onCopyDone); }

  // Paste: the engine asks each frame's world whether it holds the focus, and hands the
  // clipboard's text on the player's paste key to that one only. The page hears a paste event
  // carrying it, as in a browser, and may take the text over; otherwise it goes in at the caret
  // as typed text. A document whose focus is in one of its frames holds it only through that
  // frame's world.
  const focusedHere = () => document.hasFocus() && !isFrame(deepActive());
  Object.defineProperty(globalThis, '__orvelaneFocused', {value: focusedHere});
  Object.defineProperty(globalThis, '__orvelanePaste', {value: (text) => {
    const el = deepActive();
    if (!el || !focusedHere()) return 'elsewhere';
    const data = new DataTransfer();
    data.setData('text/plain', text);
    const event = new ClipboardEvent('paste', {clipboardData: data, bubbles: true, cancelable: true, composed: true});
    if (!el.dispatchEvent(event)) return 'taken';
    return document.execCommand('insertText', false, text) ? 'inserted' : 'elsewhere';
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
    if (!e.isTrusted || (list && e.composedPath().includes(list.host))) return;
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
    if (!e.isTrusted) return;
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
  // The engine closes the lists, in every frame's world, when the page loses the player's focus
  // (the overlay closed, or a click outside the page), which a headless page does not hear as a blur.
  Object.defineProperty(globalThis, '__orvelaneCloseLists', {value: closeList});
  // A page's own showPicker() opens this list too, after the player's input only, as in a
  // browser: the page's world asks with an event (PickerShim), and the real state of the user's
  // activation decides, which a page dispatching that event itself cannot change.
  addEventListener('orvelane-show-picker', (e) => {
    if (navigator.userActivation.isActive && listable(e.target)) openList(e.target);
  }, true);
  addEventListener('resize', closeList);
  addEventListener('scroll', closeList, true);
})();
