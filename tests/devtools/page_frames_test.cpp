// The frames of real pages: what the engine keeps of a page that is not shown, and what a page
// at rest looks like in the page texture after it moved.
//
// still.html: a block of rgb(200,40,120) at (20,20)-(140,80), a line of text at (20,110), and a
// striped bar that move(ms) slides along (0,200)-(640,260) before it rests where it started.
#include <cstring>
#include <mutex>

#include "devtools_fixture.h"
#include "page_engine_fixture.h"

namespace devtoolstest {
namespace {

const uint32_t Magenta = 0xFFC82878;
const uint32_t Orange = 0xFFFF8000;

// A plug-in's view that keeps what was painted to it and counts the whole-view paints.
class FrameClient : public CefClient, public CefLifeSpanHandler, public CefRenderHandler {
public:
    static constexpr int Width = 320, Height = 200;

    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
    void OnAfterCreated(CefRefPtr<CefBrowser> created) override {
        std::lock_guard<std::mutex> lock(mutex_);
        browser_ = created;
    }
    void OnBeforeClose(CefRefPtr<CefBrowser>) override {
        std::lock_guard<std::mutex> lock(mutex_);
        browser_ = nullptr;
    }
    void GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override { rect = CefRect(0, 0, Width, Height); }
    void OnPaint(CefRefPtr<CefBrowser>, cef_paint_element_type_t type, const RectList& rects, const void* buffer,
                 int width, int height) override {
        if (type != PET_VIEW || width != Width || height != Height) return;
        std::lock_guard<std::mutex> lock(mutex_);
        const uint32_t* pixels = static_cast<const uint32_t*>(buffer);
        frame_.resize(size_t(Width) * Height);
        for (const CefRect& r : rects)
            for (int y = r.y; y < r.y + r.height; ++y)
                std::memcpy(&frame_[size_t(y) * Width + r.x], &pixels[size_t(y) * Width + r.x], size_t(r.width) * 4);
        if (rects.size() == 1 && rects[0] == CefRect(0, 0, Width, Height)) ++wholePaints_;
    }

    CefRefPtr<CefBrowser> Browser() {
        std::lock_guard<std::mutex> lock(mutex_);
        return browser_;
    }
    uint32_t Pixel(int x, int y) {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t at = size_t(y) * Width + size_t(x);
        return at < frame_.size() ? frame_[at] : 0;
    }
    int WholePaints() {
        std::lock_guard<std::mutex> lock(mutex_);
        return wholePaints_;
    }

private:
    std::mutex mutex_;
    CefRefPtr<CefBrowser> browser_;
    std::vector<uint32_t> frame_;
    int wholePaints_ = 0;
    IMPLEMENT_REFCOUNTING(FrameClient);
};

class PageFrames : public PageEngineTest {
protected:
    // Texels of the page area that differ from the image, which must be of the area's size.
    size_t TexelsDifferingFrom(const devtools::DecodedImage& image) {
        if (image.width != area_.width || image.height != area_.height) return size_t(area_.width) * area_.height;
        D3DLOCKED_RECT locked;
        if (FAILED(manager_->pageTexture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY)))
            return size_t(area_.width) * area_.height;
        size_t differing = 0;
        for (int y = 0; y < image.height; ++y) {
            const uint32_t* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.pBits) +
                                                                    size_t(y) * locked.Pitch);
            for (int x = 0; x < image.width; ++x) differing += row[x] != image.pixels[size_t(y) * image.width + x];
        }
        manager_->pageTexture->UnlockRect(0);
        return differing;
    }
};

// With the frame worker and with the UI thread's decoding alike.
TEST_F(PageFrames, AHiddenViewKeepsNoFrameAndShowsTheCurrentPageAgain) {
    for (bool worker : {true, false}) {
        SCOPED_TRACE(worker ? "frame worker" : "UI thread");
        UseFrameWorker(worker);
        std::string url = TestPageUrl(worker ? "still.html?held-worker" : "still.html?held-ui");
        CefRefPtr<FrameClient> view = new FrameClient;
        ASSERT_TRUE(CreateWindowlessBrowser(CefString(url), 30, view.get(), 0xFFFFFFFF));
        ASSERT_TRUE(WaitUntil([&] { return view->Pixel(70, 50) == Magenta; })) << std::hex << view->Pixel(70, 50);
        const int64_t frameBytes = int64_t(FrameClient::Width) * FrameClient::Height * 4;
        EXPECT_GE(EngineFrameCounter("held-frame-bytes"), frameBytes);

        CefRefPtr<CefBrowserHost> host = view->Browser()->GetHost();
        host->WasHidden(true);
        EXPECT_TRUE(WaitUntil([&] { return EngineFrameCounter("held-frame-bytes") == 0; }))
            << EngineFrameCounter("held-frame-bytes");
        // The page changes while nobody sees it; shown again, it is painted as it is now.
        EXPECT_EQ(Evaluate(url.substr(url.find("still.html")),
                           "document.getElementById('block').style.background = 'rgb(255, 128, 0)', 'done'"),
                  "\"done\"");
        host->WasHidden(false);
        EXPECT_TRUE(WaitUntil([&] { return view->Pixel(70, 50) == Orange; })) << std::hex << view->Pixel(70, 50);
        EXPECT_GE(EngineFrameCounter("held-frame-bytes"), frameBytes);
        // A repaint paints the frame it holds, whole.
        int paints = view->WholePaints();
        host->Invalidate(PET_VIEW);
        EXPECT_TRUE(WaitUntil([&] { return view->WholePaints() > paints; }));

        host->CloseBrowser(true);
        ASSERT_TRUE(WaitUntil([&] { return view->Browser() == nullptr; }));
        EXPECT_TRUE(WaitUntil([&] { return EngineFrameCounter("held-frame-bytes") == 0; }));
    }
}

// JPEG frames while the page moves, then, at rest, the texture equals chromium's own lossless
// capture of the page, texel for texel.
TEST_F(PageFrames, APageAtRestIsShownPixelForPixelAfterItMoved) {
    OpenTab(TestPageUrl("still.html"));
    ASSERT_TRUE(FramesUntil([&] { return Texel(80, 50) == Magenta; })) << std::hex << Texel(80, 50);
    int64_t lossy = EngineFrameCounter("lossy-frames-taken");
    ASSERT_EQ(Evaluate("still.html", "move(2500), 'moving'"), "\"moving\"");
    EXPECT_TRUE(FramesUntil([&] { return EngineFrameCounter("lossy-frames-taken") >= lossy + 3; }))
        << EngineFrameCounter("lossy-frames-taken") - lossy << " lossy frames while the page moved";
    ASSERT_TRUE(FramesUntil([&] { return Evaluate("still.html", "window.moved") == "true"; }));

    // At rest: no lossy frame for two seconds, and a lossless one taken after the last lossy one.
    int64_t lastLossy = -1, losslessAtLastLossy = 0;
    DWORD lastLossyTick = 0;
    ASSERT_TRUE(FramesUntil([&] {
        int64_t lossyNow = EngineFrameCounter("lossy-frames-taken");
        int64_t losslessNow = EngineFrameCounter("lossless-frames-taken");
        if (lossyNow != lastLossy) {
            lastLossy = lossyNow;
            losslessAtLastLossy = losslessNow;
            lastLossyTick = GetTickCount();
        }
        return GetTickCount() - lastLossyTick > 2000 && losslessNow > losslessAtLastLossy;
    })) << "the page never came to rest";

    // A capture makes chromium send a frame of its own: captures are far apart, so that they
    // never look like motion.
    devtools::DecodedImage capture;
    size_t differing = 0;
    bool exact = false;
    for (int attempt = 0; attempt < 3 && !exact; ++attempt) {
        if (attempt > 0) FramesUntil([] { return false; }, 1500);
        ASSERT_TRUE(CapturePage("still.html", &capture));
        differing = TexelsDifferingFrom(capture);
        exact = differing == 0;
    }
    if (!exact) SaveScreenshot(L"devtools_still_not_exact.png");
    ASSERT_TRUE(exact) << differing << " texels differ from the capture (" << capture.width << " x " << capture.height
                       << ")\nengine log:\n" << EngineLogText();
    EXPECT_EQ(Magenta, Texel(21, 21));
    EXPECT_EQ(Magenta, Texel(139, 79));
    EXPECT_EQ(0xFFFFFFFFu, Texel(141, 50));
    // Dark text pixels on the line.
    bool text = false;
    for (int x = 20; x < 300 && !text; ++x) text = (Texel(x, 120) & 0xFF) < 0x60;
    EXPECT_TRUE(text);
    // And it stays so.
    FramesUntil([] { return false; }, 1500);
    ASSERT_TRUE(CapturePage("still.html", &capture));
    EXPECT_EQ(0u, TexelsDifferingFrom(capture));
    SaveScreenshot(L"devtools_still.png");
}

}  // namespace
}  // namespace devtoolstest
