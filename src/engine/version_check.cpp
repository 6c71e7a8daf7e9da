#include "engine/version_check.h"

#include <jansson.h>

#include <cstdio>
#include <cstring>

#include "core/server_address.h"

const char ProductVersion[] = "3.9-alpha";
const size_t MaxVersionReplyBytes = 4096;
std::atomic<bool> VersionCheckPending{true};

namespace {

constexpr size_t MaxUpdateUrlBytes = 2048;

// A reply with an HTTP error status is no answer, whatever its body holds.
bool ReplySucceeded(CefRefPtr<CefURLRequest> request) {
    if (request->GetRequestStatus() != UR_SUCCESS || request->GetRequestError() != ERR_NONE) return false;
    CefRefPtr<CefResponse> response = request->GetResponse();
    int status = response ? response->GetStatus() : 200;
    return status >= 200 && status < 300;
}

// The update page is opened in a player's tab: a web address only, never a script, a local
// file or one of the engine's own pages.
bool IsUpdatePageAddress(const char* url) {
    if (_strnicmp(url, "http://", 7) != 0 && _strnicmp(url, "https://", 8) != 0) return false;
    size_t length = std::strlen(url);
    if (length > MaxUpdateUrlBytes) return false;
    for (size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(url[i]) < 0x20 || url[i] == 0x7F) return false;
    return true;
}

}  // namespace

std::string VersionCheckUrl(unsigned long volumeSerial) {
    char query[96];
    snprintf(query, sizeof query, "/orvelane/version.php?v=%s&vsn=%u", ProductVersion, static_cast<unsigned>(volumeSerial));
    return ServerUrl() + query;
}

void SendVersionCheckOnce(CefRefPtr<CefBrowser> browser) {
    // Taken before sending: whatever happens to this request, no other browser sends one.
    if (!VersionCheckPending.exchange(false, std::memory_order_acq_rel)) return;
    DWORD serial = 0;
    GetVolumeInformationW(nullptr, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0);
    CefRefPtr<CefRequest> request = CefRequest::Create();
    if (request) {
        request->SetURL(VersionCheckUrl(serial));
        request->SetMethod("GET");
        request->SetFlags(UR_FLAG_SKIP_CACHE);
        CefURLRequest::Create(request, new MyRequestClient(browser), nullptr);
    }
}

// The reply is a few members of JSON: a longer body is no reply, and is not kept.
void MyRequestClient::OnDownloadData(CefRefPtr<CefURLRequest> request, const void* bytes, size_t length) {
    if (tooLong) return;
    if (length > MaxVersionReplyBytes - data.size()) {
        tooLong = true;
        data.clear();
        data.shrink_to_fit();
        request->Cancel();
        return;
    }
    data.append(static_cast<const char*>(bytes), length);
}

void MyRequestClient::OnRequestComplete(CefRefPtr<CefURLRequest> request) {
    if (tooLong || !ReplySucceeded(request)) return;
    json_t* root = json_loadb(data.data(), data.size(), 0, nullptr);
    if (!root) return;
    json_t* version = json_object_get(root, "version");
    json_t* updateUrl = json_object_get(root, "update-url");
    json_t* ignoreCache = json_object_get(root, "ignore-cache");
    bool outdated = json_is_string(version) && std::string(json_string_value(version)) != ProductVersion;
    if (outdated && json_is_string(updateUrl) && IsUpdatePageAddress(json_string_value(updateUrl)) &&
        json_is_boolean(ignoreCache) && browser) {
        // A browser closed meanwhile may have no main frame left.
        if (CefRefPtr<CefFrame> frame = browser->GetMainFrame()) {
            frame->LoadURL(CefString(json_string_value(updateUrl)));
            if (json_is_true(ignoreCache)) browser->ReloadIgnoreCache();
        }
    }
    json_decref(root);
}
