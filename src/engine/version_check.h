#pragma once
// Once per process the first created browser asks the product's server for the current
// version; a newer one may send that tab to an update page.
#include <atomic>
#include <string>

#include "engine/cef/cef.h"

extern const char ProductVersion[];  // "3.9-alpha"
extern std::atomic<bool> VersionCheckPending;
// The longest reply body that is read; a longer one is dropped whole.
extern const size_t MaxVersionReplyBytes;

// Sends the request with this browser if it was not sent yet (engine UI thread).
void SendVersionCheckOnce(CefRefPtr<CefBrowser> browser);
// The request's address for a volume serial number.
std::string VersionCheckUrl(unsigned long volumeSerial);

class MyRequestClient : public CefURLRequestClient {
public:
    explicit MyRequestClient(CefRefPtr<CefBrowser> browser) : browser(browser) {}

    void OnRequestComplete(CefRefPtr<CefURLRequest> request) override;
    void OnUploadProgress(CefRefPtr<CefURLRequest>, int64_t, int64_t) override {}
    void OnDownloadProgress(CefRefPtr<CefURLRequest>, int64_t, int64_t) override {}
    void OnDownloadData(CefRefPtr<CefURLRequest>, const void* bytes, size_t length) override;
    bool GetAuthCredentials(bool, const CefString&, int, const CefString&, const CefString&,
                            CefRefPtr<CefAuthCallback>) override {
        return false;
    }

private:
    CefRefPtr<CefBrowser> browser;
    std::string data;
    bool tooLong = false;

    IMPLEMENT_REFCOUNTING(MyRequestClient);
};
