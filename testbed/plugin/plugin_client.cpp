// A minimal off-screen client: it keeps its browser, writes down what the engine told it,
// and takes the pixels without using them.
#include "plugin_client.h"

#include <mutex>

#include "engine/cef/cef.h"

namespace {

// Serves as its own life-span and render handler, so both getters return this; mutex_ guards seen_
// and browser_ between the engine's callbacks and the C functions below.
class PluginClient : public CefClient, public CefLifeSpanHandler, public CefRenderHandler {
public:
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }

    void OnAfterCreated(CefRefPtr<CefBrowser> created) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only the first creation records thread, identifier and browser; later creations only
        // raise the count.
        if (seen_.created++ == 0) {
            seen_.createdThread = GetCurrentThreadId();
            seen_.browserId = created->GetIdentifier();
            browser_ = created;
        }
    }
    void OnBeforeClose(CefRefPtr<CefBrowser>) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++seen_.closed;
        // Dropping the reference stops the client from keeping a closed browser, and
        // PluginClient_CloseBrowser then does nothing.
        browser_ = nullptr;
    }
    void GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override {
        rect = CefRect(0, 0, PluginViewWidth, PluginViewHeight);
    }
    void OnPaint(CefRefPtr<CefBrowser>, cef_paint_element_type_t type, const RectList&, const void*, int width,
                 int height) override {
        // Popup paints are ignored; only paints of the main view count.
        if (type != PET_VIEW) return;
        std::lock_guard<std::mutex> lock(mutex_);
        ++seen_.paints;
        seen_.paintWidth = width;
        seen_.paintHeight = height;
    }

    // Returns a copy, taken under the lock as one consistent snapshot.
    PluginClientSeen Seen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }
    CefRefPtr<CefBrowser> Browser() {
        std::lock_guard<std::mutex> lock(mutex_);
        return browser_;
    }

private:
    std::mutex mutex_;
    PluginClientSeen seen_ = {};
    CefRefPtr<CefBrowser> browser_;
    IMPLEMENT_REFCOUNTING(PluginClient);
};

// The handle points at the CefClient base, as PluginClient_New returns it, so it is cast down from
// that base rather than directly.
PluginClient* FromHandle(void* client) { return static_cast<PluginClient*>(static_cast<CefClient*>(client)); }

}  // namespace

extern "C" {

// This AddRef is the caller's reference, which PluginClient_Release gives back.
void* PluginClient_New(void) {
    CefClient* client = new PluginClient;
    client->AddRef();
    return client;
}

void PluginClient_Release(void* client) { static_cast<CefClient*>(client)->Release(); }

// True once the engine holds no references and only the caller's remains.
bool PluginClient_HasOneRef(void* client) { return static_cast<CefClient*>(client)->HasOneRef(); }

void PluginClient_Read(void* client, PluginClientSeen* seen) { *seen = FromHandle(client)->Seen(); }

void PluginClient_CloseBrowser(void* client) {
    // The copied pointer keeps the browser alive during the call.
    if (CefRefPtr<CefBrowser> browser = FromHandle(client)->Browser()) browser->GetHost()->CloseBrowser(false);
}

}  // extern "C"
