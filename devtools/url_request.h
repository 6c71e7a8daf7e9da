#pragma once
// The engine's own URL loader (CefRequest, CefURLRequest) over WinHTTP: each request runs on a
// thread of its own and reports to its client on the engine's UI thread (engine_ui), which
// must be running. Shared by the DevTools engine and the test bed's stand-in.
#include <cstddef>
#include <functional>
#include <string>

#include "engine/cef/cef_exports.h"

namespace devtools {

// What the engine that ships the loader decides; read at the start of each request.
struct UrlLoaderOptions {
    std::function<std::wstring()> userAgent;  // empty or "": WinHTTP's default
    // Bytes per OnDownloadData at most; empty or 0: as WinHTTP delivers them.
    std::function<size_t()> downloadChunk;
};

// A new request ("GET", no flags) with one reference for the caller.
CefRequest* CreateRequest();
// Starts the request and returns it with one reference for the caller; null when the UI thread
// does not run or an argument is missing. The loader keeps it alive until the client heard
// OnRequestComplete, so the caller may drop its reference at once.
CefURLRequest* CreateUrlRequest(CefRequest* request, CefURLRequestClient* client, const UrlLoaderOptions& options);
// Cancels every request in flight and waits until their transfers ended: before the UI thread
// stops, so no report is left to a thread that is gone.
void CancelAllUrlRequests();

}  // namespace devtools
