#pragma once
// The engine's browsers: each windowless browser is a page target of the browser the engine
// drives, attached through a flattened session. This file owns every browser, routes the
// protocol's events to them on the UI thread, and implements CefBrowser, CefBrowserHost and
// CefFrame on top of the protocol.
#include <jansson.h>

#include <string>

#include "engine/cef/cef_client.h"

namespace devtools {

// What every page is told when it is attached: the application's user agent and languages
// (empty: the browser's own).
struct PageDefaults {
    std::string userAgent;
    std::string acceptLanguage;
};
void SetPageDefaults(const PageDefaults& defaults);

// Starts creating a browser (any thread); it is announced by OnAfterCreated on the UI thread.
bool CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client, const std::string& url,
                   const CefBrowserSettings& settings);

// UI thread: one event of the connection; sessionId is empty for the browser's own session.
void RouteEvent(const std::string& method, const std::string& sessionId, json_t* params);
// UI thread: closes every browser at once, each ending with OnBeforeClose (engine shutdown, or
// the browser went away).
void CloseAllBrowsers();
// Any thread: whether screencasts started from now on have their frames decoded by the frame
// worker (JPEG while the page moves, PNG at rest) or, as before it existed, on the UI thread
// (PNG only). On by default; benchmarks compare the two.
void SetFrameWorkerUse(bool use);
// UI thread: browsers created and not yet closed.
int OpenBrowserCount();

}  // namespace devtools
