// Screencast and frames of a page target: the view's size, the screencast that runs while the
// browser is shown, and its frames, painted where they differ from the frame before. The frame
// worker (frame_pipeline.h) decodes and compares them and the UI thread paints what it made;
// with the worker switched off, the UI thread decodes PNG frames itself. The UI thread's;
// SetHidden, Resized and Repaint may be called from any thread and post their work, and the
// worker's announcement of a frame posts too.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "browser_target.h"
#include "engine_core.h"
#include "ui_thread.h"

namespace devtools {
namespace {

const int DefaultViewWidth = 800;
const int DefaultViewHeight = 600;
const int MaxViewSide = 16384;

std::atomic<bool> UseFrameWorker{true};

}  // namespace

void SetFrameWorkerUse(bool use) { UseFrameWorker = use; }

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

// A zoomed page lays out for the view's size divided by its scale and draws at the scale, so
// the view's pixels stay the view's: a desktop browser's zoom, which the page sees as its
// devicePixelRatio.
void DevToolsBrowser::SendDeviceMetrics() {
    double scale = ZoomScale();
    int width = std::max(1, static_cast<int>(viewWidth_ / scale + 0.5));
    int height = std::max(1, static_cast<int>(viewHeight_ / scale + 0.5));
    SendToPage("Emulation.setDeviceMetricsOverride",
               json_pack("{s:i, s:i, s:f, s:b}", "width", width, "height", height, "deviceScaleFactor", scale,
                         "mobile", 0));
}

double DevToolsBrowser::ZoomLevel() {
    std::lock_guard<std::mutex> lock(mutex_);
    return zoomLevel_;
}

double DevToolsBrowser::ZoomScale() {
    double scale = std::pow(1.2, ZoomLevel());
    return std::min(std::max(scale, 0.25), 5.0);
}

void DevToolsBrowser::SetZoom(double level) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!std::isfinite(level) || level == zoomLevel_) return;
        zoomLevel_ = level;
    }
    Post([](DevToolsBrowser* b) {
        if (b->created_) b->SendDeviceMetrics();
    });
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
    if (!wanted) {
        SendToPage("Page.stopScreencast", nullptr);
        return DropFrames();
    }
    if (UseFrameWorker) {
        BrowserRef self(this);
        frames_ = OpenFrameStream(sessionId_, [self] { self->Post([](DevToolsBrowser* b) { b->TakeFrames(); }); });
    }
    // Starting sends a first frame of the page as it is now, also of a page that changed
    // while hidden and of one that does not change.
    StartScreencastAs(true, false);
}

// A page that is not shown keeps no frame: showing it starts the screencast again, whose
// first frame is painted whole.
void DevToolsBrowser::DropFrames() {
    CloseFrameStream(frames_);
    frames_ = nullptr;
    lastFrame_ = nullptr;
}

void DevToolsBrowser::StartScreencast() { StartScreencastAs(lossless_, true); }

void DevToolsBrowser::StartScreencastAs(bool lossless, bool running) {
    // JPEG has no alpha: a page over a see-through background keeps PNG.
    unsigned backgroundAlpha = background_ >> 24;
    bool seeThrough = backgroundAlpha != 0 && backgroundAlpha != 0xFF;
    lossless_ = lossless || !frames_ || seeThrough;
    SendScreencastStart(running);
    ++screencastStarts_;
    arrivalsAtStart_ = FramesArrived();
    losslessAtStart_ = frames_ ? FrameArrivalsOf(*frames_).losslessFrames : 0;
    WatchFirstFrame(screencastStarts_, FirstFrameRetries);
}

// Lossless frames are PNG, the others JPEG; without the frame worker every frame is PNG.
void DevToolsBrowser::SendScreencastStart(bool running) {
    // The browser refuses a second start while one runs.
    if (running) SendToPage("Page.stopScreencast", nullptr);
    json_t* params = json_pack("{s:s, s:i, s:i, s:i}", "format", lossless_ ? "png" : "jpeg", "maxWidth", viewWidth_,
                               "maxHeight", viewHeight_, "everyNthFrame", 1);
    if (!lossless_) json_object_set_new(params, "quality", json_integer(JpegQuality));
    SendToPage("Page.startScreencast", params);
    CountScreencastStart();
}

unsigned DevToolsBrowser::FramesArrived() { return frames_ ? FrameArrivalsOf(*frames_).frames : uiThreadArrivals_; }

// A start sends a first frame, but one that races a new document's renderer can be lost,
// and a page that does not change sends nothing more: without a frame soon, start again.
void DevToolsBrowser::WatchFirstFrame(unsigned start, int retriesLeft) {
    BrowserRef self(this);
    engine_ui::PostDelayedTask([self, start, retriesLeft] {
        if (self->closed_ || !self->screencasting_ || self->screencastStarts_ != start ||
            self->FramesArrived() != self->arrivalsAtStart_ || retriesLeft <= 0)
            return;
        self->SendScreencastStart(true);
        self->WatchFirstFrame(start, retriesLeft - 1);
    }, FirstFrameWaitMs);
}

// A frame for the UI thread to decode: the frame worker was off when the screencast started.
// It was acknowledged on arrival (engine_core.cpp).
void DevToolsBrowser::OnScreencastFrame(json_t* params) {
    // A frame that was on its way when the page was hidden, or one the worker was not told of.
    if (!screencasting_ || frames_) return;
    ++uiThreadArrivals_;
    const char* data = json_string_value(json_object_get(params, "data"));
    if (data) ShowFrame(data);
}

// Decodes a frame and paints what differs from the last one.
void DevToolsBrowser::ShowFrame(const char* data) {
    FrameUpdate update;
    if (DecodeFrame(data, std::strlen(data), lastFrame_, &update)) Show(std::move(update));
}

// The frame worker's newest frame, decoded and compared with the one before.
void DevToolsBrowser::TakeFrames() {
    FrameUpdate update;
    if (!frames_ || !TakeFrame(*frames_, &update)) return;
    Show(std::move(update));
    ChooseFormat();
}

void DevToolsBrowser::Show(FrameUpdate&& update) {
    lastFrame_ = std::move(update.image);
    if (!update.changed.empty()) Paint(update.changed);
}

// JPEG while frames follow each other closely (scrolling, animation, video), then one exact
// PNG frame once the page rests, so that a still page is always shown pixel for pixel.
void DevToolsBrowser::ChooseFormat() {
    if (!lossless_) {
        if (restCheckPosted_) return;
        restCheckPosted_ = true;
        BrowserRef self(this);
        engine_ui::PostDelayedTask([self] { self->CheckRest(); }, RestMs);
        return;
    }
    FrameArrivals arrivals = FrameArrivalsOf(*frames_);
    if (arrivals.losslessFrames - losslessAtStart_ < 2 || arrivals.losslessGapMs >= QuickFrameMs) return;
    restShift_ = restSwitchMs_ ? NextRestShift(restShift_, GetTickCount64() - restSwitchMs_) : 0;
    StartScreencastAs(false, true);
}

void DevToolsBrowser::CheckRest() {
    restCheckPosted_ = false;
    if (closed_ || !screencasting_ || !frames_ || lossless_) return;
    FrameArrivals arrivals = FrameArrivalsOf(*frames_);
    uint64_t rest = RestNeededMs(arrivals.gapMs, restShift_);
    uint64_t now = GetTickCount64();
    uint64_t quiet = now - arrivals.lastMs;
    if (quiet >= rest) {
        restSwitchMs_ = now;
        return StartScreencastAs(true, true);
    }
    restCheckPosted_ = true;
    BrowserRef self(this);
    engine_ui::PostDelayedTask([self] { self->CheckRest(); }, static_cast<unsigned>(rest - quiet));
}

void DevToolsBrowser::PaintWholeFrame() {
    if (!lastFrame_) return;  // the first frame is on its way
    std::vector<CefRect> all(1, CefRect(0, 0, lastFrame_->width, lastFrame_->height));
    Paint(all);
}

namespace {

// Bilinear stretch of a packed BGRA image to width x height; each channel is weighed apart.
void Stretch(const DecodedImage& from, int width, int height, std::vector<uint32_t>& to) {
    to.resize(static_cast<size_t>(width) * height);
    const double sx = static_cast<double>(from.width) / width, sy = static_cast<double>(from.height) / height;
    for (int y = 0; y < height; ++y) {
        double fy = std::max(0.0, (y + 0.5) * sy - 0.5);
        int y0 = std::min(static_cast<int>(fy), from.height - 1), y1 = std::min(y0 + 1, from.height - 1);
        int wy = static_cast<int>((fy - y0) * 256);
        const uint32_t* row0 = &from.pixels[static_cast<size_t>(y0) * from.width];
        const uint32_t* row1 = &from.pixels[static_cast<size_t>(y1) * from.width];
        uint32_t* out = &to[static_cast<size_t>(y) * width];
        for (int x = 0; x < width; ++x) {
            double fx = std::max(0.0, (x + 0.5) * sx - 0.5);
            int x0 = std::min(static_cast<int>(fx), from.width - 1), x1 = std::min(x0 + 1, from.width - 1);
            int wx = static_cast<int>((fx - x0) * 256);
            uint32_t pixel = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                auto at = [shift](uint32_t p) { return static_cast<int>((p >> shift) & 0xFF); };
                int top = at(row0[x0]) * (256 - wx) + at(row0[x1]) * wx;
                int bottom = at(row1[x0]) * (256 - wx) + at(row1[x1]) * wx;
                pixel |= static_cast<uint32_t>(((top * (256 - wy) + bottom * wy) >> 16) & 0xFF) << shift;
            }
            out[x] = pixel;
        }
    }
}

// A frame rectangle on the stretched image: whole pixels around it, and the one beside each
// edge that the stretch blends in.
CefRect Stretched(const CefRect& r, double sx, double sy, int width, int height) {
    int left = std::max(0, static_cast<int>(std::floor(r.x * sx)) - 1);
    int top = std::max(0, static_cast<int>(std::floor(r.y * sy)) - 1);
    int right = std::min(width, static_cast<int>(std::ceil((r.x + r.width) * sx)) + 1);
    int bottom = std::min(height, static_cast<int>(std::ceil((r.y + r.height) * sy)) + 1);
    return CefRect(left, top, std::max(0, right - left), std::max(0, bottom - top));
}

}  // namespace

// A zoomed page's frames come at its layout size (the view's divided by the scale): they are
// stretched to the view, and so is each changed rectangle.
void DevToolsBrowser::Paint(const std::vector<CefRect>& rects) {
    auto render = Render();
    if (!render || !lastFrame_) return;
    const DecodedImage& frame = *lastFrame_;
    bool zoomed = ZoomScale() != 1.0 && frame.width > 0 && frame.height > 0 &&
                  (frame.width != viewWidth_ || frame.height != viewHeight_);
    if (!zoomed) {
        render->OnPaint(this, PET_VIEW, CefRectList(rects.data(), rects.size()), frame.pixels.data(), frame.width,
                        frame.height);
        return;
    }
    Stretch(frame, viewWidth_, viewHeight_, zoomedPixels_);
    double sx = static_cast<double>(viewWidth_) / frame.width, sy = static_cast<double>(viewHeight_) / frame.height;
    std::vector<CefRect> stretched;
    for (const CefRect& r : rects) stretched.push_back(Stretched(r, sx, sy, viewWidth_, viewHeight_));
    render->OnPaint(this, PET_VIEW, CefRectList(stretched.data(), stretched.size()), zoomedPixels_.data(), viewWidth_,
                    viewHeight_);
}

void DevToolsHost::WasHidden(bool hidden) { browser_->SetHidden(hidden); }
void DevToolsHost::WasResized() { browser_->Resized(); }
void DevToolsHost::Invalidate(cef_paint_element_type_t type) {
    if (type == PET_VIEW) browser_->Repaint();
}
int DevToolsHost::GetWindowlessFrameRate() { return browser_->FrameRate(); }
double DevToolsHost::GetZoomLevel() { return browser_->ZoomLevel(); }
void DevToolsHost::SetZoomLevel(double zoomLevel) { browser_->SetZoom(zoomLevel); }
void DevToolsHost::SetWindowlessFrameRate(int frame_rate) { browser_->SetFrameRate(frame_rate); }

}  // namespace devtools
