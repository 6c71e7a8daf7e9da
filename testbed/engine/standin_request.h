#pragma once
// The stand-in's requests and URL requests: the engine's own URL loader (devtools/url_request),
// with each request recorded, the stand-in's user agent and small download pieces.
#include "engine/cef/cef_exports.h"

namespace standin {

CefRequest* NewRequest();  // one reference, for the caller
// Null when the engine does not run or the request is unusable.
CefURLRequest* StartUrlRequest(CefRequest* request, CefURLRequestClient* client);
// Cancels every request in flight and waits for their threads (before the UI thread stops).
void CancelAllUrlRequests();

}  // namespace standin
