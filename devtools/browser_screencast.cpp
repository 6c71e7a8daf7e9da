// Screencast and frames of a page target: the view's size, the screencast that runs while the
// browser is shown, and the frames it sends, decoded and painted where they differ. The UI
// thread's; SetHidden, Resized and Repaint may be called from any thread and post their work.
#include <algorithm>
#include <cstring>

#include "browser_target.h"
#include "engine_core.h"
#include "frame_diff.h"
#include "ui_thread.h"

namespace devtools {
namespace {

const int DefaultViewWidth = 800;
const int DefaultViewHeight = 600;
const int MaxViewSide = 16384;

}  // namespace

void DevToolsBrowser::SetHidden(bool hidden) {
    {
        // Called every frame for the active page: only a change costs anything.
        std::lock_guard<std::mutex> lock(mutex_);
        if (hidden_ == hidden) return;
        hidden_ = hidden;
    }
    Post([](DevToolsBrowser* b) { b->UpdateScreencast(); });
}

void DevToolsBrowser::Resized() { Post([](DevToolsBrowser* b) { b->ApplyViewSize(true); }); }

void DevToolsBrowser::Repaint() { Post([](DevToolsBrowser* b) { b->PaintWholeFrame(); }); }

// The view's size from GetViewRect, within what a page can be.
void DevToolsBrowser::ApplyViewSize(bool tellPage) {
    CefRect rect(0, 0, DefaultViewWidth, DefaultViewHeight);
    if (auto render = Render()) render->GetViewRect(this, rect);
    int width = std::min(std::max(rect.width, 1), MaxViewSide);
    int height = std::min(std::max(rect.height, 1), MaxViewSide);
    if (width == viewWidth_ && height == viewHeight_) return;
    viewWidth_ = width;
    viewHeight_ = height;
    if (!tellPage || !created_) return;
    SendDeviceMetrics();
    if (screencasting_) StartScreencast();
}

void DevToolsBrowser::SendDeviceMetrics() {
    SendToPage("Emulation.setDeviceMetricsOverride",
               json_pack("{s:i, s:i, s:i, s:b}", "width", viewWidth_, "height", viewHeight_, "deviceScaleFactor", 1,
                         "mobile", 0));
}

// Frames come while the browser is shown, and stop while it is hidden.
void DevToolsBrowser::UpdateScreencast() {
    bool hidden;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hidden = hidden_;
    }
    bool wanted = created_ && !closing_ && !hidden;
    if (wanted == screencasting_) return;
    screencasting_ = wanted;
    // Starting sends a first frame of the page as it is now, also of a page that changed
    // while hidden and of one that does not change.
    if (!wanted) return SendToPage("Page.stopScreencast", nullptr);
    StartScreencast();
}

void DevToolsBrowser::StartScreencast() {
    // PNG: lossless, so the pixels handed to OnPaint are the page's own.
    SendToPage("Page.startScreencast", json_pack("{s:s, s:i, s:i, s:i}", "format", "png", "maxWidth", viewWidth_,
                                                 "maxHeight", viewHeight_, "everyNthFrame", 1));
    ++screencastStarts_;
    framesSinceStart_ = 0;
    WatchFirstFrame(screencastStarts_, FirstFrameRetries);
}

// A start sends a first frame, but one that races a new document's renderer can be lost,
// and a page that does not change sends nothing more: without a frame soon, start again.
void DevToolsBrowser::WatchFirstFrame(unsigned start, int retriesLeft) {
    BrowserRef self(this);
    engine_ui::PostDelayedTask([self, start, retriesLeft] {
        if (self->closed_ || !self->screencasting_ || self->screencastStarts_ != start ||
            self->framesSinceStart_ > 0 || retriesLeft <= 0)
            return;
        self->SendToPage("Page.startScreencast",
                         json_pack("{s:s, s:i, s:i, s:i}", "format", "png", "maxWidth", self->viewWidth_,
                                   "maxHeight", self->viewHeight_, "everyNthFrame", 1));
        self->WatchFirstFrame(start, retriesLeft - 1);
    }, FirstFrameWaitMs);
}

// The frame was acknowledged on arrival (engine_core.cpp).
void DevToolsBrowser::OnScreencastFrame(json_t* params) {
    if (!screencasting_) return;  // a frame that was on its way when the page was hidden
    ++framesSinceStart_;
    const char* data = json_string_value(json_object_get(params, "data"));
    if (data) ShowFrame(data);
}

// Decodes a frame and paints what differs from the last one.
void DevToolsBrowser::ShowFrame(const char* data) {
    std::string bytes;
    DecodedImage image;
    if (!DecodeBase64(data, std::strlen(data), &bytes) || !DecodeImage(bytes.data(), bytes.size(), &image)) return;
    std::vector<CefRect> changed = ChangedRects(lastFrame_.pixels.empty() ? nullptr : lastFrame_.pixels.data(),
                                                lastFrame_.width, lastFrame_.height, image.pixels.data(),
                                                image.width, image.height);
    lastFrame_ = std::move(image);
    if (!changed.empty()) Paint(changed);
}

void DevToolsBrowser::PaintWholeFrame() {
    if (lastFrame_.pixels.empty()) return;  // the first frame is on its way
    std::vector<CefRect> all(1, CefRect(0, 0, lastFrame_.width, lastFrame_.height));
    Paint(all);
}

void DevToolsBrowser::Paint(const std::vector<CefRect>& rects) {
    auto render = Render();
    if (!render) return;
    render->OnPaint(this, PET_VIEW, CefRectList(rects.data(), rects.size()), lastFrame_.pixels.data(),
                    lastFrame_.width, lastFrame_.height);
}

void DevToolsHost::WasHidden(bool hidden) { browser_->SetHidden(hidden); }
void DevToolsHost::WasResized() { browser_->Resized(); }
void DevToolsHost::Invalidate(cef_paint_element_type_t type) {
    if (type == PET_VIEW) browser_->Repaint();
}
int DevToolsHost::GetWindowlessFrameRate() { return browser_->FrameRate(); }
void DevToolsHost::SetWindowlessFrameRate(int frame_rate) { browser_->SetFrameRate(frame_rate); }

}  // namespace devtools
