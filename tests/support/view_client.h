#pragma once
// A plug-in's client of a view, as a plug-in writes one: its allow-list of page origins, the
// messages its pages sent (with the thread that delivered them), the engine's thread as it
// created the view, and the view's last frame. Shared by the engine stand-in's and the DevTools
// engine's page-message tests.
#include <windows.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/cef/cef.h"

namespace testsupport {

struct HeardMessage {
    std::string name, payload;
    DWORD thread;
};

class ViewClient : public CefClient, public CefLifeSpanHandler, public CefRenderHandler {
public:
    ViewClient(const std::string& origins, int width, int height) : origins_(origins), width_(width), height_(height) {}

    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
    CefString GetPageMessageOrigins() override { return origins_; }
    void OnPageMessage(CefRefPtr<CefBrowser>, const CefString& name, const CefString& payloadJson) override {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.push_back({name.ToString(), payloadJson.ToString(), GetCurrentThreadId()});
    }
    void OnAfterCreated(CefRefPtr<CefBrowser> created) override {
        std::lock_guard<std::mutex> lock(mutex_);
        browser_ = created;
        engineThread_ = GetCurrentThreadId();
    }
    void OnBeforeClose(CefRefPtr<CefBrowser>) override {
        std::lock_guard<std::mutex> lock(mutex_);
        browser_ = nullptr;
    }
    void GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override { rect = CefRect(0, 0, width_, height_); }
    void OnPaint(CefRefPtr<CefBrowser>, cef_paint_element_type_t type, const RectList&, const void* buffer, int width,
                 int height) override {
        if (type != PET_VIEW) return;
        std::lock_guard<std::mutex> lock(mutex_);
        const uint32_t* pixels = static_cast<const uint32_t*>(buffer);
        frame_.assign(pixels, pixels + size_t(width) * size_t(height));
        frameWidth_ = width;
    }

    CefRefPtr<CefBrowser> Browser() {
        std::lock_guard<std::mutex> lock(mutex_);
        return browser_;
    }
    DWORD EngineThread() {
        std::lock_guard<std::mutex> lock(mutex_);
        return engineThread_;
    }
    std::vector<HeardMessage> Messages() {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }
    // The pixel of the last frame (BGRA as one value); 0 outside it or before the first.
    uint32_t Pixel(int x, int y) {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t at = size_t(y) * size_t(frameWidth_) + size_t(x);
        return at < frame_.size() ? frame_[at] : 0;
    }

private:
    std::mutex mutex_;
    std::string origins_;
    const int width_, height_;
    CefRefPtr<CefBrowser> browser_;
    DWORD engineThread_ = 0;
    std::vector<HeardMessage> messages_;
    std::vector<uint32_t> frame_;
    int frameWidth_ = 0;
    IMPLEMENT_REFCOUNTING(ViewClient);
};

}  // namespace testsupport
