#pragma once
// HTTP requests made through the engine's own URL loader.
#include <cstdint>

#include "engine/cef/cef_base.h"
#include "engine/cef/cef_browser.h"
#include "engine/cef/cef_string.h"
#include "engine/cef/cef_types.h"

class CefURLRequestClient;

// A request description. Engine-implemented; create with CefRequest::Create.
class CefRequest : public virtual CefBaseRefCounted {
public:
    // A new, empty request (method "GET"); null when the engine is not loaded. Implemented by
    // the module's engine loader.
    static CefRefPtr<CefRequest> Create();

    virtual CefString GetURL() = 0;
    virtual void SetURL(const CefString& url) = 0;
    virtual CefString GetMethod() = 0;
    virtual void SetMethod(const CefString& method) = 0;
    virtual int GetFlags() = 0;
    // cef_urlrequest_flags_t bits.
    virtual void SetFlags(int flags) = 0;
};

// The answer's head. Engine-implemented.
class CefResponse : public virtual CefBaseRefCounted {
public:
    // HTTP status code; 0 before the head arrived.
    virtual int GetStatus() = 0;
    virtual CefString GetStatusText() = 0;
    virtual CefString GetMimeType() = 0;
};

// Handed to GetAuthCredentials. Engine-implemented.
class CefAuthCallback : public virtual CefBaseRefCounted {
public:
    virtual void Continue(const CefString& username, const CefString& password) = 0;
    virtual void Cancel() = 0;
};

// A request in flight. Engine-implemented; the engine keeps it alive until it completed, so the
// caller may drop its reference at once.
class CefURLRequest : public virtual CefBaseRefCounted {
public:
    // Starts the request; the client hears about it on the engine's UI thread. Returns null when
    // the engine is not loaded or the request cannot start. Implemented by the module's engine
    // loader.
    static CefRefPtr<CefURLRequest> Create(CefRefPtr<CefRequest> request, CefRefPtr<CefURLRequestClient> client,
                                           CefRefPtr<CefRequestContext> request_context);

    virtual CefRefPtr<CefRequest> GetRequest() = 0;
    virtual CefRefPtr<CefURLRequestClient> GetClient() = 0;
    virtual cef_urlrequest_status_t GetRequestStatus() = 0;
    // ERR_NONE unless the request failed or was cancelled.
    virtual cef_errorcode_t GetRequestError() = 0;
    // Null until the head arrived.
    virtual CefRefPtr<CefResponse> GetResponse() = 0;
    virtual void Cancel() = 0;
};

// Implemented by the module: hears one URL request, on the engine's UI thread.
class CefURLRequestClient : public virtual CefBaseRefCounted {
public:
    // The request ended: GetRequestStatus tells how (UR_SUCCESS also for HTTP error codes,
    // which GetResponse carries).
    virtual void OnRequestComplete(CefRefPtr<CefURLRequest> request) = 0;
    virtual void OnUploadProgress(CefRefPtr<CefURLRequest> request, int64_t current, int64_t total) = 0;
    // total is -1 when the length is unknown.
    virtual void OnDownloadProgress(CefRefPtr<CefURLRequest> request, int64_t current, int64_t total) = 0;
    // One more piece of the body, in arrival order.
    virtual void OnDownloadData(CefRefPtr<CefURLRequest> request, const void* data, size_t data_length) = 0;
    // The server asks for credentials. Return true and call the callback (now or later) to
    // answer; false fails the request.
    virtual bool GetAuthCredentials(bool isProxy, const CefString& host, int port, const CefString& realm,
                                    const CefString& scheme, CefRefPtr<CefAuthCallback> callback) = 0;
};
