#pragma once
// A URL request's client that records what the engine told it: the outcome, the body, the
// progress and the threads the calls came on. Fields are read under `mutex`.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "engine/cef/cef.h"

namespace testsupport {

class RecordingUrlClient : public CefURLRequestClient {
public:
    void OnRequestComplete(CefRefPtr<CefURLRequest> request) override {
        std::lock_guard<std::mutex> lock(mutex);
        threads.insert(GetCurrentThreadId());
        status = request->GetRequestStatus();
        error = request->GetRequestError();
        if (CefRefPtr<CefResponse> response = request->GetResponse()) {
            httpStatus = response->GetStatus();
            mime = response->GetMimeType().ToString();
        }
        ++completions;
        changed.notify_all();
    }
    void OnUploadProgress(CefRefPtr<CefURLRequest>, int64_t, int64_t) override {}
    void OnDownloadProgress(CefRefPtr<CefURLRequest>, int64_t current, int64_t total) override {
        std::lock_guard<std::mutex> lock(mutex);
        lastProgress = current;
        progressTotal = total;
    }
    void OnDownloadData(CefRefPtr<CefURLRequest>, const void* data, size_t length) override {
        std::lock_guard<std::mutex> lock(mutex);
        threads.insert(GetCurrentThreadId());
        body.append(static_cast<const char*>(data), length);
        ++pieces;
    }
    bool GetAuthCredentials(bool, const CefString&, int, const CefString&, const CefString&,
                            CefRefPtr<CefAuthCallback>) override {
        return false;
    }

    bool Completed() {
        std::lock_guard<std::mutex> lock(mutex);
        return completions > 0;
    }
    // Waits (a hang guard) until the request completed; false when it did not.
    bool WaitComplete(std::chrono::milliseconds patience) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, patience, [&] { return completions > 0; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    int completions = 0;
    cef_urlrequest_status_t status = UR_UNKNOWN;
    cef_errorcode_t error = ERR_NONE;
    int httpStatus = 0, pieces = 0;
    std::string mime, body;
    int64_t lastProgress = 0, progressTotal = 0;
    std::set<DWORD> threads;
    IMPLEMENT_REFCOUNTING(RecordingUrlClient);
};

}  // namespace testsupport
