#pragma once
// The engine stand-in ("libcef.dll" of the test bed): what tests may rely on beyond the engine
// interface, and the extra exports through which they read and drive it.
//
// Behaviour
// - cef_api_hash returns ORV_ENGINE_INTERFACE_VERSION; cef_execute_process returns -1.
// - cef_initialize records the settings and calls OnBeforeCommandLineProcessing on the calling
//   thread, recording each switch. It needs multi_threaded_message_loop (the only loop the
//   stand-in has) and then starts its UI thread: every client callback arrives there.
//   CefDoMessageLoopWork only counts its calls. cef_shutdown closes remaining browsers
//   (OnBeforeClose), stops the thread, drops every reference; the engine can be started again.
//   Called on the UI thread (from a callback) it does nothing.
// - Browsers are created asynchronously: OnAfterCreated, GetViewRect, then the first load.
// - A visible browser paints at its windowless_frame_rate (0: 30, at most 60): the page is one
//   colour derived from its URL (StandIn_PageColor), with two 16x16 squares (at 8,8 and at
//   width-24,height-24) whose colour changes every frame. The first paint after creation, after
//   being shown, after WasResized or Invalidate(PET_VIEW) and after a load covers the whole view;
//   the others carry the two squares as dirty rectangles. A hidden browser does not paint.
// - Loads: OnLoadingStateChange(true), OnAddressChange, OnLoadStart (main frame),
//   progress 0.1 and 0.5, then OnTitleChange, a full repaint, progress 1, OnLoadEnd(200),
//   OnLoadingStateChange(false). History as a browser keeps it (LoadURL drops forward entries).
//   Query parameters of a page URL change this:
//     standin-title=T     the title (percent-encoded UTF-8); without it the title is the URL
//                         without its scheme ("http://a.test/x" -> "a.test/x")
//     standin-hold=1      the load stops at 0.5 until the command "finish"
//     standin-error=N     the load fails with OnLoadError(N) instead of ending
//     standin-subframe=U  a sub-frame loading U starts and ends before the main frame ends
// - Scripts (CefFrame::ExecuteJavaScript) are recorded; in the main frame each
//   "standin-fill:X,Y,W,H,RRGGBB" in the code fills that rectangle of the page from the next
//   paint (a full one) until the next load.
// - Page messages follow the rules of devtools/page_messages.h: the client's allow-list is asked
//   once, before OnAfterCreated; the loaded document has window.orvelane when its URL's origin
//   is listed (query page-messages), and the command page-send plays its send.
// - A right button release asks OnBeforeContextMenu with three items; the record
//   "ContextMenu" tells how many were left (0: no menu shown).
// - URL requests run over WinHTTP on a thread of their own; the client hears them on the UI
//   thread: the body in pieces of at most 16 bytes (OnDownloadData, then OnDownloadProgress),
//   then OnRequestComplete. A 401 asks GetAuthCredentials (false fails the request with
//   ERR_ACCESS_DENIED; Continue resends once with basic credentials).
//
// Variants: a file "standin.txt" beside the DLL, read at every call it concerns, one key=value
// per line:
//   hash=<text>          what cef_api_hash returns
//   initialize=fail      cef_initialize records its call, then fails
//   initialize=hold      cef_initialize records its call, then waits until the line changes
//   execute_process=<n>  what cef_execute_process returns
//   download_chunk=<n>   the largest piece of a URL request's body (default 16)
//
// Records: one line per call received, in arrival order, recorded on the caller's thread before
// the call returns. Fields are "name=value" separated by single spaces; the last field may hold
// spaces (URLs, texts). Lines:
//   cef_api_hash entry=E | CefEnableHighDPISupport | CefExecuteProcess instance=H
//   CefInitialize instance=H | Setting <field>=<value> (every CefSettings field, in order)
//   Switch <name> | Switch <name>=<value> | CefShutdown
//   CreateBrowser windowless=W parent=P shared_texture=S external_begin_frame=X frame_rate=F
//     javascript_close_windows=C javascript_access_clipboard=A background_color=AARRGGBB
//     extra_info=0|1 request_context=0|1 url=U
//   WasHidden browser=B hidden=0|1 | WasResized browser=B | Invalidate browser=B type=T
//   SetFocus browser=B focus=F | SendFocusEvent browser=B focus=F
//   SendKeyEvent browser=B type=T modifiers=M windows_key_code=K native_key_code=N
//     is_system_key=S character=C unmodified_character=U focus_on_editable_field=E
//   SendMouseMoveEvent browser=B x=X y=Y modifiers=M leave=L
//   SendMouseClickEvent browser=B x=X y=Y modifiers=M button=T up=U clicks=N
//   SendMouseWheelEvent browser=B x=X y=Y modifiers=M dx=DX dy=DY
//   SetZoomLevel browser=B level=L (four decimals)
//   ExitFullscreen browser=B
//   Find browser=B forward=F match_case=M next=N text=T | StopFinding browser=B clear=C
//     (every page holds any text 3 times: OnFindResult follows with count 3, or 0 for "")
//   LoadURL browser=B main=0|1 url=U | GoBack / GoForward / Reload / ReloadIgnoreCache /
//     StopLoad browser=B | CloseBrowser browser=B force=F | SetWindowlessFrameRate browser=B rate=R
//   ExecuteJavaScript browser=B main=0|1 line=L url=U code=C (line breaks as \n)
//   PageMessage browser=B delivered=1 | PageMessage browser=B delivered=0 refused=R
//     (R: origin, size, format, name, payload, rate)
//   URLRequest method=M flags=F url=U
//   DialogAnswer browser=B success=0|1 input=I (the client's answer to a dialog, once)
//   DialogDefault browser=B suppressed=0|1 (the client left the dialog to the engine)
//   outcomes of callbacks: PopupDecision browser=B disposition=D cancelled=0|1,
//     ContextMenu browser=B items=N
#include <cstddef>
#include <cstdint>

#include "core/call_conv.h"

extern "C" {

// Copies the records, '\n' after each line, zero-terminated and cut to capacity; returns the
// full length without the terminator.
typedef size_t(ORV_CDECL* StandInGetRecordsFunction)(char* buffer, size_t capacity);
typedef void(ORV_CDECL* StandInClearRecordsFunction)();

// Runs a command on the UI thread and returns once it ran, with every callback it caused
// delivered. 1: done; 0: unknown command, unknown browser or bad arguments. <B> is a browser
// identifier; the last argument may hold spaces.
//   popup <B> <disposition> <url>       the page asks for a new document (OnBeforePopup, user
//                                       gesture); if allowed, a pop-up browser is created
//   status <B> [text]                   OnStatusMessage (no text: cleared)
//   tooltip <B> [text]                  OnTooltip
//   cursor <B> <cef_cursor_type_t>      OnCursorChange with the matching system cursor
//   title <B> <text> | address <B> <url>   OnTitleChange | OnAddressChange (main frame)
//   progress <B> <0..1>                 OnLoadingProgressChange
//   finish <B>                          ends a held load
//   subframe <B> <url>                  a sub-frame load starts and ends
//   popup-widget <B> show <x> <y> <w> <h> | popup-widget <B> hide
//                                       OnPopupShow and OnPopupSize, then a PET_POPUP paint
//   paint <B>                           one paint now, if the browser is visible
//   page-send <B> <raw>                 the page's window.orvelane.send, raw as the page script
//                                       hands it over (JSON of [name, payloadJson]); 1 only
//                                       when OnPageMessage was called
//   dialog <B> <alert|confirm|prompt|leave|reload> <text>
//                                       the page opens a dialog (OnJSDialog with the page's
//                                       URL and the default prompt text "default", or
//                                       OnBeforeUnloadDialog); "\n" in the text is a line
//                                       break; see DialogAnswer, DialogDefault
//   dialog-closed <B>                   OnDialogClosed
//   fullscreen <B> 1|0                  OnFullscreenModeChange (ExitFullscreen plays the 0)
//   gone <B>                            the browser ends by itself (a crash): DoClose and
//                                       OnBeforeClose without CloseBrowser
//   refuse-create <n>                   the next n CreateBrowser calls return false
//   hold-create 1|0                     creations wait (1) until released (0)
typedef int(ORV_CDECL* StandInDriveFunction)(const char* command);

// Answers a question about the stand-in's state (asked on its UI thread when it runs), copied
// like the records; returns the full length.
//   ui-thread          the UI thread's identifier (0 when not running)
//   loop-work          how often CefDoMessageLoopWork was called
//   browsers           how many browsers are open
//   url <B> | title <B> | hidden <B> | focus <B> | loading <B> | frame-rate <B>
//   size <B>           "WxH" of the view as last asked
//   history <B>        "<index> <count>"
//   frames <B>         paints made so far
//   zoom <B>           the zoom level last set
//   page-messages <B>  1 when the document shown has window.orvelane, else 0
typedef size_t(ORV_CDECL* StandInQueryFunction)(const char* question, char* buffer, size_t capacity);

// The colour (0xAARRGGBB) of the page at this URL.
typedef uint32_t(ORV_CDECL* StandInPageColorFunction)(const char* url);
}

// The colours (0xAARRGGBB) it paints besides the page: the pop-up widget, and the two squares
// in its paint number `frame` (from 1).
constexpr uint32_t StandInPopupColor = 0xFF3060C0;
constexpr uint32_t StandInSquareColor(uint64_t frame) {
    return 0xFF000000u | (static_cast<uint32_t>(frame * 2654435761u) & 0xFFFFFFu);
}
