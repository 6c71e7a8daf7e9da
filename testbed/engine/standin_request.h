#pragma once
// The stand-in's requests and URL requests: real HTTP over WinHTTP, each on a thread of its
// own, reported to the client on the UI thread.
#include "engine/cef/cef_exports.h"

namespace standin {

CefRequest* NewRequest();  // one reference, for the caller
// Null when the engine does not run or the request is unusable.
CefURLRequest* StartUrlRequest(CefRequest* request, CefURLRequestClient* client);
// Cancels every request in flight and waits for their threads (before the UI thread stops).
void CancelAllUrlRequests();

}  // namespace standin
