/*
 * Runs CEF URL requests over WinHTTP with blocking calls on a thread per request from
 * StartLibraryThread. The client sees each piece of body data, progress and the completion as
 * tasks posted to the UI thread, in posting order. LoaderURLRequest's mutex_ guards what the
 * transfer thread, the UI thread and Cancel callers share: status, error, response, client and the
 * open WinHTTP handle. Active holds a reference to every started request; CreateUrlRequest prunes
 * those whose client has heard completion, and CancelAllUrlRequests cancels them all and waits for
 * each transfer to end.
 */
#include "url_request.h"

#include <winhttp.h>

#include <algorithm>
#include <cstdint>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "ui_thread.h"

namespace devtools {
namespace {

using engine_ui::PostTask;
using engine_ui::RunOnUiThread;
using engine_ui::StartLibraryThread;

// Filled by the client and read by the transfer thread, so every field is read and written under
// mutex_; the method starts as GET and the flags as UR_FLAG_NONE.
class LoaderRequest : public CefRequest {
public:
    CefString GetURL() override { return Get(url_); }
    void SetURL(const CefString& url) override { Set(url_, url); }
    CefString GetMethod() override { return Get(method_); }
    void SetMethod(const CefString& method) override { Set(method_, method); }
    int GetFlags() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return flags_;
    }
    void SetFlags(int flags) override {
        std::lock_guard<std::mutex> lock(mutex_);
        flags_ = flags;
    }

private:
    // Returns by value, so the copy is made while the lock is held.
    CefString Get(const CefString& field) {
        std::lock_guard<std::mutex> lock(mutex_);
        return field;
    }
    void Set(CefString& field, const CefString& value) {
        std::lock_guard<std::mutex> lock(mutex_);
        field = value;
    }

    std::mutex mutex_;
    CefString url_;
    CefString method_ = CefString(L"GET");
    int flags_ = UR_FLAG_NONE;
    IMPLEMENT_REFCOUNTING(LoaderRequest);
};

// Never changes after construction, so its getters take no lock.
class LoaderResponse : public CefResponse {
public:
    LoaderResponse(int status, const std::wstring& text, const std::wstring& mime)
        : status_(status), text_(text), mime_(mime) {}
    int GetStatus() override { return status_; }
    CefString GetStatusText() override { return text_; }
    CefString GetMimeType() override { return mime_; }

private:
    const int status_;
    const CefString text_, mime_;
    IMPLEMENT_REFCOUNTING(LoaderResponse);
};

// The answer of GetAuthCredentials, which may come later than the call.
class LoaderAuthCallback : public CefAuthCallback {
public:
    // Only the first Continue counts: a later Continue, or one after Cancel, is ignored.
    void Continue(const CefString& username, const CefString& password) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (answered_) return;
        answered_ = granted_ = true;
        username_ = username.ToWString();
        password_ = password.ToWString();
        changed_.notify_all();
    }
    void Cancel() override {
        std::lock_guard<std::mutex> lock(mutex_);
        answered_ = true;
        changed_.notify_all();
    }
    // Waits for the answer (or cancellation of the request); true with credentials.
    template <typename Stop>
    bool Wait(Stop stop, std::wstring& username, std::wstring& password) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!answered_ && !stop()) changed_.wait_for(lock, std::chrono::milliseconds(50));
        username = username_;
        password = password_;
        return answered_ && granted_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool answered_ = false, granted_ = false;
    std::wstring username_, password_;
    IMPLEMENT_REFCOUNTING(LoaderAuthCallback);
};

// Any WinHTTP error not listed here becomes ERR_FAILED.
cef_errorcode_t ErrorFromWinHttp(DWORD error) {
    switch (error) {
        case ERROR_WINHTTP_CANNOT_CONNECT: return ERR_CONNECTION_REFUSED;
        case ERROR_WINHTTP_NAME_NOT_RESOLVED: return ERR_NAME_NOT_RESOLVED;
        case ERROR_WINHTTP_TIMEOUT: return ERR_TIMED_OUT;
        case ERROR_WINHTTP_OPERATION_CANCELLED: return ERR_ABORTED;
        case ERROR_WINHTTP_CONNECTION_ERROR: return ERR_CONNECTION_RESET;
        case ERROR_WINHTTP_INVALID_URL: return ERR_INVALID_URL;
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return ERR_UNKNOWN_URL_SCHEME;
        case ERROR_WINHTTP_SECURE_FAILURE: return ERR_SSL_PROTOCOL_ERROR;
        case ERROR_WINHTTP_REDIRECT_FAILED: return ERR_TOO_MANY_REDIRECTS;
        default: return ERR_FAILED;
    }
}

class LoaderURLRequest;
std::mutex ActiveMutex;
// The list's reference keeps a request alive while its thread runs, even after the client drops
// its own.
std::list<CefRefPtr<LoaderURLRequest>> Active;  // requests whose thread runs

class LoaderURLRequest : public CefURLRequest {
public:
    LoaderURLRequest(CefRefPtr<CefRequest> request, CefRefPtr<CefURLRequestClient> client, UrlLoaderOptions options)
        : request_(request), client_(client), options_(std::move(options)) {}

    CefRefPtr<CefRequest> GetRequest() override { return request_; }
    CefRefPtr<CefURLRequestClient> GetClient() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return client_;
    }
    cef_urlrequest_status_t GetRequestStatus() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return status_;
    }
    cef_errorcode_t GetRequestError() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return error_;
    }
    CefRefPtr<CefResponse> GetResponse() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return response_;
    }
    // Callable from any thread; the handle is closed and cleared under mutex_, and Run and
    // Transfer also take mutex_ before touching requestHandle_.
    void Cancel() override {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled_ = true;
        // Closing the handle ends a blocking WinHTTP call at once.
        if (requestHandle_) WinHttpCloseHandle(requestHandle_);
        requestHandle_ = nullptr;
    }

    // The lambda's reference keeps this object alive for the whole thread; runDone_ is set once
    // Run returns, after its Finish task has been posted but not necessarily run.
    void Start() {
        status_ = UR_IO_PENDING;
        // Written before the thread exists, so no other thread reads it yet.
        CefRefPtr<LoaderURLRequest> self(this);
        StartLibraryThread([self] {
            self->Run();
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->runDone_ = true;
            self->runDoneChanged_.notify_all();
        });
    }
    // Waits for the transfer to end, not for the thread to exit (see StopUiThread).
    void Join() {
        std::unique_lock<std::mutex> lock(mutex_);
        runDoneChanged_.wait(lock, [this] { return runDone_; });
    }
    bool Finished() {
        std::lock_guard<std::mutex> lock(mutex_);
        return finished_;
    }

private:
    bool Cancelled() {
        std::lock_guard<std::mutex> lock(mutex_);
        return cancelled_;
    }
    HINTERNET RequestHandle() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requestHandle_;
    }
    // Hands work to the UI thread with this request kept alive.
    template <typename Work>
    void OnUi(Work work) {
        CefRefPtr<LoaderURLRequest> self(this);
        PostTask([self, work] { work(self.get()); });
    }

    void Run();
    bool Transfer(HINTERNET connection, const std::wstring& host, int port, const std::wstring& path, bool secure);
    bool AskCredentials(HINTERNET request, const std::wstring& host, int port);
    void Finish(cef_urlrequest_status_t status, cef_errorcode_t error);

    CefRefPtr<CefRequest> request_;
    CefRefPtr<CefURLRequestClient> client_;
    const UrlLoaderOptions options_;
    std::mutex mutex_;
    std::condition_variable runDoneChanged_;
    bool runDone_ = false;
    cef_urlrequest_status_t status_ = UR_UNKNOWN;
    cef_errorcode_t error_ = ERR_NONE;
    CefRefPtr<CefResponse> response_;
    bool cancelled_ = false;
    bool finished_ = false;  // the client heard OnRequestComplete
    HINTERNET requestHandle_ = nullptr;
    IMPLEMENT_REFCOUNTING(LoaderURLRequest);
};

// Cracks the URL into host, path and query, connects with no proxy, transfers, closes the three
// handles and reports exactly one Finish.
void LoaderURLRequest::Run() {
    std::wstring url = request_->GetURL().ToWString();
    URL_COMPONENTS parts = {};
    parts.dwStructSize = sizeof parts;
    wchar_t host[256] = {};
    parts.lpszHostName = host;
    parts.dwHostNameLength = ARRAYSIZE(host);
    // A length of -1 with a null pointer makes WinHttpCrackUrl point into url rather than copy.
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return Finish(UR_FAILED, ErrorFromWinHttp(GetLastError()));
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
        return Finish(UR_FAILED, ERR_UNKNOWN_URL_SCHEME);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    std::wstring agent = options_.userAgent ? options_.userAgent() : L"";
    HINTERNET session = WinHttpOpen(agent.empty() ? nullptr : agent.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
    HINTERNET connection = session ? WinHttpConnect(session, host, parts.nPort, 0) : nullptr;
    bool done = connection && Transfer(connection, host, parts.nPort, path, parts.nScheme == INTERNET_SCHEME_HTTPS);
    // Read before the handles are closed, since closing them could overwrite it.
    DWORD lastError = GetLastError();
    if (HINTERNET request = RequestHandle()) {
        std::lock_guard<std::mutex> lock(mutex_);
        WinHttpCloseHandle(request);
        requestHandle_ = nullptr;
    }
    if (connection) WinHttpCloseHandle(connection);
    if (session) WinHttpCloseHandle(session);
    // Success wins over a late Cancel; any failure after Cancel is reported as UR_CANCELED
    // whatever WinHTTP said.
    if (done) return Finish(UR_SUCCESS, ERR_NONE);
    if (Cancelled()) return Finish(UR_CANCELED, ERR_ABORTED);
    if (lastError == ERROR_ACCESS_DENIED) return Finish(UR_FAILED, ERR_ACCESS_DENIED);
    Finish(UR_FAILED, ErrorFromWinHttp(lastError));
}

// Sends the request and streams the answer to the client; false with GetLastError set.
bool LoaderURLRequest::Transfer(HINTERNET connection, const std::wstring& host, int port, const std::wstring& path,
                                bool secure) {
    std::wstring method = request_->GetMethod().ToWString();
    HINTERNET request = WinHttpOpenRequest(connection, method.empty() ? L"GET" : method.c_str(), path.c_str(), nullptr,
                                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                           secure ? WINHTTP_FLAG_SECURE : 0);
    if (!request) return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A Cancel that came before the handle was stored had nothing to close, so the handle is
        // closed here and the request never goes out.
        if (cancelled_) {
            WinHttpCloseHandle(request);
            SetLastError(ERROR_WINHTTP_OPERATION_CANCELLED);
            return false;
        }
        requestHandle_ = request;
    }
    int flags = request_->GetFlags();
    // Both cache flags become no-cache request headers.
    if (flags & (UR_FLAG_SKIP_CACHE | UR_FLAG_DISABLE_CACHE))
        WinHttpAddRequestHeaders(request, L"Cache-Control: no-cache\r\nPragma: no-cache", static_cast<DWORD>(-1),
                                 WINHTTP_ADDREQ_FLAG_ADD);
    DWORD status = 0;
    // A first 401 asks the client for credentials and sends again; 401 then 200 delivers the 200,
    // and 401 then 401 delivers the 401.
    for (int attempt = 0;; ++attempt) {
        if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
            !WinHttpReceiveResponse(request, nullptr))
            return false;
        DWORD size = sizeof status;
        WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                            &status, &size, WINHTTP_NO_HEADER_INDEX);
        if (status != 401) break;
        // One round of credentials; a second refusal is delivered as the answer it is.
        if (attempt > 0) break;
        if (!AskCredentials(request, host, port)) {
            SetLastError(Cancelled() ? ERROR_WINHTTP_OPERATION_CANCELLED : ERROR_ACCESS_DENIED);
            return false;
        }
    }
    // text holds 512 wide characters while size is in bytes; when a query fails, text stays zeroed
    // and the header reads as an empty string.
    auto header = [request](DWORD query) {
        wchar_t text[512] = {};
        DWORD size = sizeof text;
        WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, text, &size, WINHTTP_NO_HEADER_INDEX);
        return std::wstring(text);
    };
    std::wstring mime = header(WINHTTP_QUERY_CONTENT_TYPE);
    // "text/html; charset=utf-8" becomes "text/html"; with no ';', find returns npos and the whole
    // string is kept.
    mime = mime.substr(0, mime.find(L';'));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        response_ = new LoaderResponse(static_cast<int>(status), header(WINHTTP_QUERY_STATUS_TEXT), mime);
    }
    // Stays -1 when there is no Content-Length, and is passed as the total in every progress call.
    int64_t total = -1;
    DWORD length = 0, size = sizeof length;
    if (WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &length, &size, WINHTTP_NO_HEADER_INDEX))
        total = length;

    size_t chunk = options_.downloadChunk ? options_.downloadChunk() : 0;
    // Zero means no splitting: each read of up to 64 KiB goes out as one piece. With a chunk of
    // 16384, a 65536-byte read becomes four pieces, reported as progress 16384, 32768, 49152 and
    // 65536.
    if (chunk == 0) chunk = SIZE_MAX;
    int64_t received = 0;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        DWORD got = 0;
        if (!WinHttpReadData(request, buffer.data(), static_cast<DWORD>(buffer.size()), &got)) return false;
        if (got == 0) return true;
        for (DWORD offset = 0; offset < got;) {
            size_t piece = std::min<size_t>(chunk, got - offset);
            std::string data(buffer.data() + offset, piece);
            offset += static_cast<DWORD>(piece);
            received += static_cast<int64_t>(piece);
            // Bytes are still counted, but neither data nor progress is posted.
            if (flags & UR_FLAG_NO_DOWNLOAD_DATA) continue;
            int64_t current = received;
            // Each task gets its own copy of the piece, so buffer can be reused at once; the UI
            // thread runs the tasks in order, so the client sees the bytes in order.
            OnUi([data, current, total](LoaderURLRequest* r) {
                CefRefPtr<CefURLRequestClient> client = r->GetClient();
                client->OnDownloadData(r, data.data(), data.size());
                client->OnDownloadProgress(r, current, total);
            });
        }
    }
}

bool LoaderURLRequest::AskCredentials(HINTERNET request, const std::wstring& host, int port) {
    CefRefPtr<LoaderAuthCallback> callback = new LoaderAuthCallback;
    bool asked = false;
    // RunOnUiThread waits for the task, so capturing asked by reference is sound; when the UI
    // thread is not running the task does not run, asked stays false, and the transfer fails with
    // access denied.
    RunOnUiThread([&] {
        asked = GetClient()->GetAuthCredentials(false, host, port, CefString(), "basic", callback.get());
    });
    if (!asked) return false;
    std::wstring username, password;
    // Cancellation also ends the wait, and Transfer then reports
    // ERROR_WINHTTP_OPERATION_CANCELLED.
    if (!callback->Wait([this] { return Cancelled(); }, username, password)) return false;
    return WinHttpSetCredentials(request, WINHTTP_AUTH_TARGET_SERVER, WINHTTP_AUTH_SCHEME_BASIC, username.c_str(),
                                 password.c_str(), nullptr) != FALSE;
}

void LoaderURLRequest::Finish(cef_urlrequest_status_t status, cef_errorcode_t error) {
    // Status and error are stored on the UI thread just before OnRequestComplete, so the client
    // reads the final values inside the callback; client_ is released afterwards, and finished_
    // lets CreateUrlRequest prune the request.
    OnUi([status, error](LoaderURLRequest* r) {
        {
            std::lock_guard<std::mutex> lock(r->mutex_);
            r->status_ = status;
            r->error_ = error;
        }
        CefRefPtr<CefURLRequestClient> client = r->GetClient();
        client->OnRequestComplete(r);
        // The engine is done with the client now.
        std::lock_guard<std::mutex> lock(r->mutex_);
        r->client_ = nullptr;
        r->finished_ = true;
    });
}

}  // namespace

CefRequest* CreateRequest() {
    // The caller gets the one reference taken here.
    CefRequest* request = new LoaderRequest;
    request->AddRef();
    return request;
}

CefURLRequest* CreateUrlRequest(CefRequest* request, CefURLRequestClient* client, const UrlLoaderOptions& options) {
    // Null when either argument is missing or the UI thread is not running, since every client
    // callback runs there.
    if (!request || !client || !engine_ui::UiThreadRunning()) return nullptr;
    CefRefPtr<LoaderURLRequest> urlRequest = new LoaderURLRequest(request, client, options);
    std::list<CefRefPtr<LoaderURLRequest>> finished;
    {
        std::lock_guard<std::mutex> lock(ActiveMutex);
        for (auto it = Active.begin(); it != Active.end();) {
            auto next = std::next(it);
            // Only requests whose client heard OnRequestComplete are pruned; they move to finished
            // under the lock and are joined outside it, since Join may wait.
            if ((*it)->Finished()) finished.splice(finished.end(), Active, it);
            it = next;
        }
        Active.push_back(urlRequest);
    }
    // finished_ can be set on the UI thread before Run has returned, so this wait can be brief but
    // real.
    for (auto& done : finished) done->Join();
    urlRequest->Start();
    // Active keeps its own reference; Detach hands this one to the caller.
    return urlRequest.Detach();
}

void CancelAllUrlRequests() {
    std::list<CefRefPtr<LoaderURLRequest>> active;
    {
        std::lock_guard<std::mutex> lock(ActiveMutex);
        // Swapping the list out lets new requests start while these are cancelled; they land in a
        // fresh Active.
        active.swap(Active);
    }
    for (auto& request : active) {
        request->Cancel();
        // Waits for the transfer thread's Run to return; the completion task it posted still runs
        // later on the UI thread.
        request->Join();
    }
}

}  // namespace devtools
