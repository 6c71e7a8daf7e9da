// Page rendering: the dirty-rectangle rule, the pop-up widget's place, paints clipped into the
// view's pixel buffer, the upload into a texture at its pitch; then, with the engine stand-in and
// a real Direct3D 9 device, the page texture through a tab's first paints, a pop-up widget and a
// device reset to a smaller screen.
#include <d3d9.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "engine_fixture.h"
#include "windowed_device.h"

namespace {

using engine_test::EngineTest;
using engine_test::WaitUntil;

// ---- without an engine ------------------------------------------------------------------

// A distinct colour for every position of an engine image.
uint32_t Pattern(int x, int y) { return 0xFF000000u | (static_cast<uint32_t>(y) << 12) | static_cast<uint32_t>(x); }

std::vector<uint32_t> PatternImage(int width, int height) {
    std::vector<uint32_t> image(size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image[size_t(y) * width + x] = Pattern(x, y);
    return image;
}

const uint32_t Fill = 0xFF102030;
const uint32_t Marker = 0xABABABAB;

// A texture whose level 0 lives in memory the test owns: one guard row above and below and a
// pitch wider than a row, all set to Marker, so a write outside the surface shows.
class FakeTexture : public IDirect3DTexture9 {
public:
    FakeTexture(UINT width, UINT height)
        : width(width), height(height), pitchPixels(width + 6), memory(size_t(pitchPixels) * (height + 2), Marker) {}

    uint32_t At(int x, int y) const { return memory[size_t(y + 1) * pitchPixels + x]; }
    // Every stored value outside the surface, and inside it where `written` is false, is Marker.
    bool OnlyWritten(const std::function<bool(int, int)>& written, const std::function<uint32_t(int, int)>& value) const {
        for (int row = -1; row <= int(height); ++row)
            for (int x = 0; x < int(pitchPixels); ++x) {
                bool inside = row >= 0 && row < int(height) && x < int(width);
                uint32_t expected = inside && written(x, row) ? value(x, row) : Marker;
                if (memory[size_t(row + 1) * pitchPixels + x] != expected) return false;
            }
        return true;
    }

    STDMETHODIMP QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetDevice(IDirect3DDevice9**) override { return D3DERR_INVALIDCALL; }
    STDMETHODIMP SetPrivateData(REFGUID, const void*, DWORD, DWORD) override { return D3DERR_INVALIDCALL; }
    STDMETHODIMP GetPrivateData(REFGUID, void*, DWORD*) override { return D3DERR_INVALIDCALL; }
    STDMETHODIMP FreePrivateData(REFGUID) override { return D3DERR_INVALIDCALL; }
    STDMETHODIMP_(DWORD) SetPriority(DWORD) override { return 0; }
    STDMETHODIMP_(DWORD) GetPriority() override { return 0; }
    STDMETHODIMP_(void) PreLoad() override {}
    STDMETHODIMP_(D3DRESOURCETYPE) GetType() override { return D3DRTYPE_TEXTURE; }
    STDMETHODIMP_(DWORD) SetLOD(DWORD) override { return 0; }
    STDMETHODIMP_(DWORD) GetLOD() override { return 0; }
    STDMETHODIMP_(DWORD) GetLevelCount() override { return 1; }
    STDMETHODIMP SetAutoGenFilterType(D3DTEXTUREFILTERTYPE) override { return D3DERR_INVALIDCALL; }
    STDMETHODIMP_(D3DTEXTUREFILTERTYPE) GetAutoGenFilterType() override { return D3DTEXF_NONE; }
    STDMETHODIMP_(void) GenerateMipSubLevels() override {}
    STDMETHODIMP GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override {
        if (level != 0) return D3DERR_INVALIDCALL;
        *desc = D3DSURFACE_DESC{D3DFMT_A8R8G8B8, D3DRTYPE_SURFACE, D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT,
                                D3DMULTISAMPLE_NONE, 0, width, height};
        return D3D_OK;
    }
    STDMETHODIMP GetSurfaceLevel(UINT, IDirect3DSurface9**) override { return D3DERR_INVALIDCALL; }
    STDMETHODIMP LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* area, DWORD flags) override {
        locks.push_back({level, area != nullptr, flags});
        if (failLock || level != 0) return D3DERR_INVALIDCALL;
        locked->Pitch = int(pitchPixels * 4);
        locked->pBits = &memory[pitchPixels];
        return D3D_OK;
    }
    STDMETHODIMP UnlockRect(UINT) override {
        ++unlocks;
        return D3D_OK;
    }
    STDMETHODIMP AddDirtyRect(const RECT* dirty) override {
        dirtyRects.push_back(CefRect(dirty->left, dirty->top, dirty->right - dirty->left, dirty->bottom - dirty->top));
        return D3D_OK;
    }

    struct Lock {
        UINT level;
        bool partial;
        DWORD flags;
    };
    const UINT width, height, pitchPixels;
    std::vector<uint32_t> memory;
    bool failLock = false;
    std::vector<Lock> locks;
    int unlocks = 0;
    std::vector<CefRect> dirtyRects;  // as AddDirtyRect received them (x, y, width, height)
};

// A page view with no engine behind it (the engine library is not loaded, so its browser is
// never created): only its rendering side is used.
class DetachedView {
public:
    DetachedView(int pageWidth, int pageHeight) : view_(new CWebView(nullptr, pageWidth, pageHeight, CefString())) {}
    ~DetachedView() { view_->Release(); }
    CWebView* operator->() const { return view_; }

    void Paint(cef_paint_element_type_t type, std::vector<CefRect> rects, const std::vector<uint32_t>& image, int width,
               int height) {
        view_->OnPaint(nullptr, type, CefRectList(rects.data(), rects.size()), image.data(), width, height);
    }
    // A buffer of this size filled with Fill, with nothing left to upload.
    void Prepare(uint32_t width, uint32_t height) {
        view_->FitPixelsTo(width, height);
        Paint(PET_VIEW, {CefRect(0, 0, int(width), int(height))}, std::vector<uint32_t>(size_t(width) * height, Fill),
              int(width), int(height));
        FakeTexture drain(width, height);
        view_->UploadPagePixels(&drain);
    }
    uint32_t Pixel(int x, int y) const {
        return reinterpret_cast<const uint32_t*>(view_->Pixels())[size_t(y) * view_->PixelWidth() + x];
    }

private:
    CWebView* view_;
};

class RenderingUnitTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(EngineLibraryLoaded()); }
};

TEST_F(RenderingUnitTest, DirtyRectangleIsDroppedOnlyWhenEveryEntryContainsIt) {
    struct Case {
        const char* name;
        std::vector<CefRect> list;
        CefRect rect;
        bool queued;
    };
    const CefRect big(0, 0, 100, 100);
    const Case cases[] = {
        {"empty list", {}, CefRect(1, 2, 3, 4), true},
        {"same rectangle twice", {CefRect(5, 5, 10, 10)}, CefRect(5, 5, 10, 10), false},
        {"strictly inside the only entry", {big}, CefRect(10, 10, 20, 20), false},
        {"inside only the second of two", {CefRect(0, 0, 10, 10), big}, CefRect(10, 10, 20, 20), true},
        {"inside only the first of two", {big, CefRect(0, 0, 10, 10)}, CefRect(10, 10, 20, 20), true},
        {"inside both entries", {big, CefRect(5, 5, 50, 50)}, CefRect(10, 10, 20, 20), false},
        {"reaching the right edge of the only entry", {big}, CefRect(50, 10, 50, 20), true},
        {"reaching the bottom edge of the only entry", {big}, CefRect(10, 50, 20, 50), true},
        {"overlapping the only entry", {big}, CefRect(90, 90, 20, 20), true},
    };
    for (const Case& c : cases) {
        std::vector<CefRect> list = c.list;
        CWebView::InsertDirtyRect(list, c.rect);
        std::vector<CefRect> expected = c.list;
        if (c.queued) expected.push_back(c.rect);
        EXPECT_EQ(list, expected) << c.name;
    }
}

TEST_F(RenderingUnitTest, PopupWidgetIsMovedInsideThePage) {
    struct Case {
        CefRect reported, stored;
    };
    const CefRect earlier(1, 2, 3, 4);
    const Case cases[] = {
        {CefRect(-5, 10, 100, 50), CefRect(0, 10, 100, 50)},
        {CefRect(750, 10, 100, 50), CefRect(700, 10, 100, 50)},
        {CefRect(10, -7, 100, 50), CefRect(10, 0, 100, 50)},
        {CefRect(10, 580, 100, 50), CefRect(10, 550, 100, 50)},
        {CefRect(100, 0, 900, 50), CefRect(0, 0, 900, 50)},  // wider than the page: at its left edge
        {CefRect(10, 10, 0, 50), earlier},                    // no size: ignored
        {CefRect(10, 10, 50, -1), earlier},
    };
    for (const Case& c : cases) {
        DetachedView view(800, 600);
        view->OnPopupSize(nullptr, earlier);
        view->OnPopupSize(nullptr, c.reported);
        EXPECT_EQ(view->PopupRect(), c.stored);
    }
}

TEST_F(RenderingUnitTest, PaintsAreClippedToThePixelBufferOnAllSides) {
    struct Case {
        const char* name;
        CefSize page;                // the page size the view tells the engine
        cef_paint_element_type_t type;
        CefSize image;               // what the engine hands over
        CefRect dirty;               // the engine's rectangle, or the pop-up widget's place
        std::vector<CefRect> queued;
        CefRect copied;              // buffer area that must hold the image
        CefPoint origin;             // where the image's (0, 0) lands in the buffer
    };
    const CefRect none;
    const Case cases[] = {
        {"10 pixels past the right edge", CefSize(100, 50), PET_VIEW, CefSize(110, 50), CefRect(20, 5, 90, 10),
         {CefRect(20, 5, 80, 10)}, CefRect(20, 5, 80, 10), CefPoint(0, 0)},
        {"past the bottom edge", CefSize(100, 50), PET_VIEW, CefSize(100, 60), CefRect(0, 45, 10, 15),
         {CefRect(0, 45, 10, 5)}, CefRect(0, 45, 10, 5), CefPoint(0, 0)},
        {"starting at the right edge", CefSize(120, 50), PET_VIEW, CefSize(120, 50), CefRect(100, 0, 20, 10), {}, none,
         CefPoint(0, 0)},
        {"starting beyond the bottom edge", CefSize(100, 70), PET_VIEW, CefSize(100, 70), CefRect(0, 60, 10, 5), {}, none,
         CefPoint(0, 0)},
        {"pop-up beyond the buffer", CefSize(800, 600), PET_POPUP, CefSize(20, 20), CefRect(150, 10, 20, 20),
         {CefRect(150, 10, 20, 20)}, none, CefPoint(150, 10)},
        {"pop-up across the corner", CefSize(800, 600), PET_POPUP, CefSize(20, 20), CefRect(90, 40, 20, 20),
         {CefRect(90, 40, 20, 20)}, CefRect(90, 40, 10, 10), CefPoint(90, 40)},
        {"pop-up image wider than the page", CefSize(100, 50), PET_POPUP, CefSize(30, 10), CefRect(80, 0, 20, 10),
         {CefRect(80, 0, 20, 10)}, CefRect(80, 0, 20, 10), CefPoint(80, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DetachedView view(c.page.width, c.page.height);
        view.Prepare(100, 50);
        if (c.type == PET_POPUP) view->OnPopupSize(nullptr, c.dirty);
        view.Paint(c.type, {c.type == PET_VIEW ? c.dirty : CefRect(0, 0, c.image.width, c.image.height)},
                   PatternImage(c.image.width, c.image.height), c.image.width, c.image.height);
        EXPECT_EQ(view->DirtyRects(), c.queued);
        EXPECT_TRUE(view->PaintPending());
        int wrong = 0;
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 100; ++x) {
                bool inside = x >= c.copied.x && x < c.copied.x + c.copied.width && y >= c.copied.y &&
                              y < c.copied.y + c.copied.height;
                wrong += view.Pixel(x, y) != (inside ? Pattern(x - c.origin.x, y - c.origin.y) : Fill);
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(RenderingUnitTest, FirstPaintOfANewViewCopiesNothingAndClosingViewsIgnorePaints) {
    const std::vector<uint32_t> image = PatternImage(64, 32);
    DetachedView fresh(64, 32);
    EXPECT_FALSE(fresh->HasPainted());
    fresh.Paint(PET_VIEW, {CefRect(0, 0, 64, 32)}, image, 64, 32);
    EXPECT_TRUE(fresh->HasPainted()) << "an empty buffer tells the frame that the page painted";
    EXPECT_EQ(fresh->PixelWidth(), 0u);
    EXPECT_EQ(fresh->PixelHeight(), 0u);
    EXPECT_TRUE(fresh->DirtyRects().empty());
    EXPECT_TRUE(fresh->PaintPending());

    DetachedView closing(64, 32);
    closing->Close();
    closing.Paint(PET_VIEW, {CefRect(0, 0, 64, 32)}, image, 64, 32);
    EXPECT_FALSE(closing->HasPainted());
    EXPECT_FALSE(closing->PaintPending());
}

TEST_F(RenderingUnitTest, UploadCopiesOnlyDirtyRectanglesAtThePitch) {
    DetachedView view(100, 50);
    view.Prepare(100, 50);
    const std::vector<uint32_t> image = PatternImage(100, 50);
    const CefRect first(0, 0, 10, 5), second(90, 45, 10, 5);
    view.Paint(PET_VIEW, {first, second}, image, 100, 50);

    FakeTexture texture(128, 64);
    view->UploadPagePixels(&texture);
    auto in = [](const CefRect& r, int x, int y) { return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height; };
    EXPECT_TRUE(texture.OnlyWritten([&](int x, int y) { return in(first, x, y) || in(second, x, y); }, Pattern));
    EXPECT_EQ(texture.dirtyRects, (std::vector<CefRect>{first, second}));
    ASSERT_EQ(texture.locks.size(), 1u);
    EXPECT_EQ(texture.locks[0].level, 0u);
    EXPECT_FALSE(texture.locks[0].partial);
    EXPECT_EQ(texture.locks[0].flags, DWORD(D3DLOCK_NO_DIRTY_UPDATE | D3DLOCK_NOSYSLOCK));
    EXPECT_EQ(texture.unlocks, 1);
    EXPECT_FALSE(view->PaintPending());
    EXPECT_TRUE(view->DirtyRects().empty());

    // A texture smaller than the buffer (the screen shrank): only its part is written.
    FakeTexture small(64, 32);
    const CefRect across(50, 20, 40, 20);
    view.Paint(PET_VIEW, {across}, image, 100, 50);
    view->UploadPagePixels(&small);
    EXPECT_TRUE(small.OnlyWritten([&](int x, int y) { return in(across, x, y); }, Pattern));
    EXPECT_EQ(small.dirtyRects, std::vector<CefRect>{CefRect(50, 20, 14, 12)});
}

// After a reset to another screen size the buffer is made anew; rectangles queued for the old
// one must not upload the new buffer's unpainted memory.
TEST_F(RenderingUnitTest, ResizedBufferUploadsOnlyWhatWasPaintedIntoIt) {
    DetachedView view(100, 50);
    view.Prepare(100, 50);
    const std::vector<uint32_t> image = PatternImage(100, 50);
    view.Paint(PET_VIEW, {CefRect(0, 0, 100, 50)}, image, 100, 50);
    EXPECT_TRUE(view->FitPixelsTo(64, 32));
    EXPECT_FALSE(view->HasPainted());

    const CefRect square(8, 8, 16, 16);
    view.Paint(PET_VIEW, {square}, image, 100, 50);
    FakeTexture texture(64, 32);
    view->UploadPagePixels(&texture);
    EXPECT_EQ(texture.dirtyRects, std::vector<CefRect>{square});
    EXPECT_TRUE(texture.OnlyWritten(
        [&](int x, int y) { return x >= square.x && x < square.x + 16 && y >= square.y && y < square.y + 16; }, Pattern));
}

// A texture that cannot be locked keeps its old texels: the rectangles wait for the next
// frame, and a good lock uploads them with those painted since.
TEST_F(RenderingUnitTest, FailedLockKeepsItsRectanglesForTheNextUpload) {
    DetachedView view(100, 50);
    view.Prepare(100, 50);
    const std::vector<uint32_t> image = PatternImage(100, 50);
    const CefRect missed(0, 0, 10, 5), later(20, 20, 10, 10);
    FakeTexture texture(100, 50);

    view.Paint(PET_VIEW, {missed}, image, 100, 50);
    texture.failLock = true;
    view->UploadPagePixels(&texture);
    EXPECT_TRUE(view->PaintPending());
    EXPECT_EQ(view->DirtyRects(), std::vector<CefRect>{missed});
    EXPECT_TRUE(texture.dirtyRects.empty());
    EXPECT_EQ(texture.unlocks, 0);

    texture.failLock = false;
    view.Paint(PET_VIEW, {later}, image, 100, 50);
    view->UploadPagePixels(&texture);
    EXPECT_EQ(texture.dirtyRects, (std::vector<CefRect>{missed, later}));
    auto in = [](const CefRect& r, int x, int y) { return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height; };
    EXPECT_TRUE(texture.OnlyWritten([&](int x, int y) { return in(missed, x, y) || in(later, x, y); }, Pattern));
    EXPECT_FALSE(view->PaintPending());
    EXPECT_TRUE(view->DirtyRects().empty());
}

// While locks keep failing (a lost device), the waiting list stays small: past its limit it
// becomes the one rectangle around everything missed, which the first good lock uploads.
TEST_F(RenderingUnitTest, RectanglesWaitingForALockStayBounded) {
    DetachedView view(100, 50);
    view.Prepare(100, 50);
    const std::vector<uint32_t> image = PatternImage(100, 50);
    FakeTexture texture(100, 50);
    texture.failLock = true;
    for (int i = 0; i < 90; ++i) {
        view.Paint(PET_VIEW, {CefRect(i, i % 40, 2, 2), CefRect(0, 49, 1, 1)}, image, 100, 50);
        view->UploadPagePixels(&texture);
        ASSERT_LE(view->DirtyRects().size(), 66u) << "after " << i + 1 << " failed uploads";
    }
    texture.failLock = false;
    view->UploadPagePixels(&texture);
    auto covered = [&](int x, int y) {
        for (const CefRect& r : texture.dirtyRects)
            if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return true;
        return false;
    };
    for (int i = 0; i < 90; ++i) EXPECT_TRUE(covered(i, i % 40) && covered(i + 1, i % 40 + 1)) << i;
    EXPECT_TRUE(covered(0, 49));
    EXPECT_EQ(texture.At(89, 9), Pattern(89, 9));
    EXPECT_TRUE(view->DirtyRects().empty());
}

// ---- with the engine stand-in on a real Direct3D 9 device ------------------------------

IDirect3DDevice9* CurrentTestDevice = nullptr;
IDirect3DDevice9* TestDevice() { return CurrentTestDevice; }

class PageTextureTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        gameDevice_ = PageTextureDevice;
        ASSERT_NO_FATAL_FAILURE(CreateDevice(800, 600));
        PageTextureDevice = TestDevice;
    }
    void TearDown() override {
        EngineTest::TearDown();  // releases the page texture with the manager
        PageTextureDevice = gameDevice_;
        if (device_) device_->Release();
        if (window_) DestroyWindow(window_);
        CurrentTestDevice = nullptr;
    }

    void CreateDevice(UINT width, UINT height) {
        window_ = CreateWindowExW(0, L"STATIC", L"page texture", WS_OVERLAPPEDWINDOW, 0, 0, int(width), int(height),
                                  nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        device_ = testsupport::CreateWindowedDevice(window_, width, height);
        ASSERT_NE(device_, nullptr);
        CurrentTestDevice = device_;
        screen_[0] = width;
        screen_[1] = height;
    }

    // What the Reset hook does around the game's reset.
    void ResetDevice(UINT width, UINT height) {
        manager_->HideAllTabs();
        manager_->ReleasePageTexture();
        D3DPRESENT_PARAMETERS parameters = testsupport::WindowedPresentParameters(window_, width, height);
        ASSERT_EQ(device_->Reset(&parameters), D3D_OK);
        screen_[0] = width;
        screen_[1] = height;
        ASSERT_TRUE(manager_->CreatePageTexture());
    }

    // One frame of the browser window: the page area, then the per-frame step.
    void Frame() {
        manager_->SetContentArea(float(area_.x), float(area_.y), float(area_.width), float(area_.height));
        manager_->UpdateFrame();
    }

    std::vector<uint32_t> ReadTexture() {
        std::vector<uint32_t> texels(size_t(manager_->textureWidth) * manager_->textureHeight);
        D3DLOCKED_RECT locked;
        if (FAILED(manager_->pageTexture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY))) return {};
        for (UINT y = 0; y < manager_->textureHeight; ++y)
            memcpy(&texels[size_t(y) * manager_->textureWidth], static_cast<uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch,
                   manager_->textureWidth * 4);
        manager_->pageTexture->UnlockRect(0);
        return texels;
    }

    void FillTexture(uint32_t value) {
        D3DLOCKED_RECT locked;
        ASSERT_EQ(manager_->pageTexture->LockRect(0, &locked, nullptr, 0), D3D_OK);
        for (UINT y = 0; y < manager_->textureHeight; ++y)
            std::fill_n(reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch),
                        manager_->textureWidth, value);
        manager_->pageTexture->UnlockRect(0);
    }

    // Texels of the page that differ from the page colour, leaving out the stand-in's two
    // changing squares; texels beside the page that differ from `beside`.
    struct Mismatches {
        int page = 0, beside = 0;
    };
    Mismatches CompareTexture(uint32_t pageColor, CefSize page, uint32_t beside) {
        std::vector<uint32_t> texels = ReadTexture();
        Mismatches found;
        if (texels.empty()) return {-1, -1};
        auto square = [](int x, int y, int left, int top) { return x >= left && x < left + 16 && y >= top && y < top + 16; };
        for (int y = 0; y < int(manager_->textureHeight); ++y)
            for (int x = 0; x < int(manager_->textureWidth); ++x) {
                uint32_t texel = texels[size_t(y) * manager_->textureWidth + x];
                if (x < page.width && y < page.height) {
                    if (!square(x, y, 8, 8) && !square(x, y, page.width - 24, page.height - 24)) found.page += texel != pageColor;
                } else {
                    found.beside += texel != beside;
                }
            }
        return found;
    }

    // Waits for two more paints of the tab: a full repaint asked for before this call has then
    // reached the view, whatever tick was already on its way.
    bool WaitForRepaint(BrowserTab* tab) {
        auto frames = [&] { return std::stoi("0" + standIn_.Query("frames " + Id(tab))); };
        const int start = frames();
        return WaitUntil([&] { return frames() >= start + 2; });
    }

    bool DirtyListHas(CWebView* view, const CefRect& rect) {
        std::vector<CefRect> list = view->DirtyRects();
        return std::find(list.begin(), list.end(), rect) != list.end();
    }

    IDirect3DDevice9* (*gameDevice_)() = nullptr;
    IDirect3DDevice9* device_ = nullptr;
    HWND window_ = nullptr;
    CefRect area_{0, 0, 700, 500};
};

TEST_F(PageTextureTest, TextureIsAtLeastTheScreenAndAtLeast640x480) {
    struct Case {
        uint32_t screenWidth, screenHeight, width, height;
    };
    for (const Case& c : {Case{1920, 1080, 1920, 1080}, Case{600, 400, 640, 480}, Case{800, 400, 800, 480},
                          Case{640, 480, 640, 480}}) {
        screen_[0] = c.screenWidth;
        screen_[1] = c.screenHeight;
        ASSERT_TRUE(manager_->CreatePageTexture());
        EXPECT_EQ(manager_->textureWidth, c.width);
        EXPECT_EQ(manager_->textureHeight, c.height);
        D3DSURFACE_DESC desc;
        ASSERT_EQ(manager_->pageTexture->GetLevelDesc(0, &desc), D3D_OK);
        EXPECT_EQ(desc.Width, c.width);
        EXPECT_EQ(desc.Height, c.height);
        EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
        EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
        EXPECT_EQ(desc.Usage, DWORD(D3DUSAGE_DYNAMIC));
        EXPECT_EQ(manager_->pageTexture->GetLevelCount(), 1u);
    }
    // No device yet: no texture, tried again later.
    PageTextureDevice = [] { return static_cast<IDirect3DDevice9*>(nullptr); };
    EXPECT_FALSE(manager_->CreatePageTexture());
    EXPECT_EQ(manager_->pageTexture, nullptr);
    manager_->UpdateFrame();
    EXPECT_EQ(manager_->pageTexture, nullptr);
}

TEST_F(PageTextureTest, PageReachesTheTextureThroughFirstPaintsPopupAndDeviceReset) {
    const std::string url = "http://paint.test/";
    const uint32_t page = standIn_.PageColor(url);
    BrowserTab* tab = OpenTab(url);
    CWebView* view = tab->view;
    const std::string b = " browser=" + Id(tab);

    // What the first frame does before it looks at the pixels: the texture is made and the
    // page shown. (A whole frame here would race with the first paint: when the engine is
    // quick, that frame already sizes the buffer.)
    ASSERT_TRUE(manager_->CreatePageTexture());
    view->Host()->WasHidden(false);
    ASSERT_NE(manager_->pageTexture, nullptr);
    ASSERT_NO_FATAL_FAILURE(FillTexture(Marker));
    // The first paint finds a buffer of 0 x 0 and copies nothing.
    ASSERT_TRUE(WaitUntil([&] { return view->HasPainted(); }));
    EXPECT_EQ(view->PixelWidth(), 0u);
    EXPECT_TRUE(view->DirtyRects().empty());
    EXPECT_TRUE(view->PaintPending());

    // The next frame sizes the buffer to the texture and asks for a full repaint ...
    standIn_.ClearRecords();
    Frame();
    EXPECT_EQ(view->PixelWidth(), 800u);
    EXPECT_EQ(view->PixelHeight(), 600u);
    EXPECT_EQ(standIn_.Lines("Invalidate"), std::vector<std::string>{"Invalidate" + b + " type=0"});
    ASSERT_TRUE(WaitForRepaint(tab));
    EXPECT_TRUE(DirtyListHas(view, CefRect(0, 0, 700, 500)));
    // ... which the frame after it uploads: the page's pixels, and nothing beside the page.
    Frame();
    Mismatches found = CompareTexture(page, CefSize(700, 500), Marker);
    EXPECT_EQ(found.page, 0);
    EXPECT_EQ(found.beside, 0);
    EXPECT_FLOAT_EQ(manager_->uvMax[0], 700.0f / 800.0f);
    EXPECT_FLOAT_EQ(manager_->uvMax[1], 500.0f / 600.0f);

    // A pop-up widget is composed over the page; closing it repaints the whole page.
    ASSERT_TRUE(standIn_.Drive("popup-widget " + Id(tab) + " show 100 100 200 150"));
    Frame();
    EXPECT_EQ(ReadTexture()[150 * 800 + 150], StandInPopupColor);
    standIn_.ClearRecords();
    ASSERT_TRUE(standIn_.Drive("popup-widget " + Id(tab) + " hide"));
    EXPECT_EQ(view->PopupRect(), CefRect());
    EXPECT_EQ(standIn_.Lines("Invalidate"), std::vector<std::string>{"Invalidate" + b + " type=0"});
    ASSERT_TRUE(WaitForRepaint(tab));
    Frame();
    EXPECT_EQ(CompareTexture(page, CefSize(700, 500), Marker).page, 0);

    // A reset to a smaller screen: a new, smaller texture; the engine still paints the old page
    // size into the new buffer until the page area follows.
    ASSERT_NO_FATAL_FAILURE(ResetDevice(640, 480));
    EXPECT_EQ(manager_->textureWidth, 640u);
    EXPECT_EQ(manager_->textureHeight, 480u);
    ASSERT_NO_FATAL_FAILURE(FillTexture(Marker));
    // The buffer is fitted at the first frame that finds no paint in progress.
    EXPECT_TRUE(WaitUntil([&] {
        Frame();
        return view->PixelWidth() == 640u;
    })) << view->PixelWidth();
    ASSERT_TRUE(WaitForRepaint(tab));
    EXPECT_TRUE(DirtyListHas(view, CefRect(0, 0, 640, 480))) << "the old page size, clipped to the new buffer";
    Frame();
    EXPECT_EQ(CompareTexture(page, CefSize(640, 480), Marker).page, 0);
    EXPECT_FLOAT_EQ(manager_->uvMax[0], 700.0f / 640.0f);

    area_ = CefRect(0, 0, 600, 400);
    ASSERT_NO_FATAL_FAILURE(FillTexture(Marker));
    Frame();
    ASSERT_TRUE(WaitForRepaint(tab));
    Frame();
    found = CompareTexture(page, CefSize(600, 400), Marker);
    EXPECT_EQ(found.page, 0);
    EXPECT_EQ(found.beside, 0);
    EXPECT_FLOAT_EQ(manager_->uvMax[0], 600.0f / 640.0f);
    EXPECT_FLOAT_EQ(manager_->uvMax[1], 400.0f / 480.0f);
    EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, nullptr));

    // With the only tab closed the frame does nothing with the engine.
    manager_->CloseTab(0);
    standIn_.ClearRecords();
    Frame();
    EXPECT_EQ(standIn_.Records(), "");
}


TEST_F(PageTextureTest, AHiddenTabKeepsNoPixelsAndComesBackWhole) {
    const std::string urlA = "http://first.test/", urlB = "http://second.test/";
    const uint32_t pageA = standIn_.PageColor(urlA), pageB = standIn_.PageColor(urlB);
    ASSERT_NE(pageA, pageB);
    ASSERT_TRUE(manager_->CreatePageTexture());
    // Frames until the texture holds the page whole (the stand-in's squares aside).
    auto showsWhole = [&](uint32_t page) {
        return WaitUntil([&] {
            Frame();
            return CompareTexture(page, CefSize(area_.width, area_.height), Marker).page == 0;
        });
    };
    BrowserTab* a = OpenTab(urlA);
    ASSERT_TRUE(showsWhole(pageA));
    ASSERT_NE(a->view->Pixels(), nullptr);

    // Opening a second tab hides the first: its buffer goes, and a paint of it that an engine
    // still sends is not kept (painted here directly: the stand-in paints no hidden browser).
    BrowserTab* b = OpenTab(urlB);
    EXPECT_EQ(a->view->Pixels(), nullptr);
    EXPECT_FALSE(a->view->HasPainted());
    ASSERT_TRUE(showsWhole(pageB));
    std::vector<uint32_t> late(size_t(area_.width) * size_t(area_.height), pageA);
    CefRect whole(0, 0, area_.width, area_.height);
    a->view->OnPaint(a->view->Browser(), PET_VIEW, CefRectList(&whole, 1), late.data(), area_.width, area_.height);
    EXPECT_EQ(a->view->Pixels(), nullptr);
    EXPECT_FALSE(a->view->HasPainted());
    EXPECT_FALSE(a->view->PaintPending());
    Frame();
    EXPECT_EQ(CompareTexture(pageB, CefSize(area_.width, area_.height), Marker).page, 0) << "the shown tab's pixels stay";

    // Selecting it again repaints it whole; now the other tab gives its buffer up.
    ASSERT_NO_FATAL_FAILURE(FillTexture(Marker));
    manager_->SelectTab(0);
    EXPECT_EQ(b->view->Pixels(), nullptr);
    ASSERT_TRUE(showsWhole(pageA));
    EXPECT_EQ(CompareTexture(pageA, CefSize(area_.width, area_.height), Marker).beside, 0);
    EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, nullptr));
}


// Replays the stand-in's records: the most browsers shown at once, and how often a page was
// shown. Unknown browsers count as hidden (a new browser is hidden by OnAfterCreated); a
// browser asked to close counts as gone.
struct Visibility {
    size_t mostShown = 0;
    int shows = 0;
};
Visibility ReplayVisibility(const std::vector<std::string>& lines) {
    Visibility seen;
    std::set<int> shown;
    for (const std::string& line : lines) {
        int browser = engine_test::RecordBrowser(line);
        if (line.compare(0, 9, "WasHidden") == 0) {
            if (line.find(" hidden=0") != std::string::npos) {
                shown.insert(browser);
                ++seen.shows;
            } else {
                shown.erase(browser);
            }
        } else if (line.compare(0, 12, "CloseBrowser") == 0) {
            shown.erase(browser);
        }
        seen.mostShown = std::max(seen.mostShown, shown.size());
    }
    return seen;
}

// Tabs opened, closed and selected from three threads (pages asking for tabs among them) while
// a render thread draws frames into the page texture, and a fourth thread destroys the manager
// at a random moment. Every thread but the destroyer reaches the manager as other plug-ins do,
// through a hold; pages ask through their views. Nothing may be used after it is freed, every
// browser is closed by the module, and never is more than one shown.
TEST_F(PageTextureTest, TabsChangeOnThreeThreadsWhileFramesRunAndTheManagerGoesAtRandom) {
    manager_->Destroy();
    manager_ = nullptr;
    area_ = CefRect(0, 0, 64, 48);
    std::mt19937 random(GetTickCount());
    const int rounds = 25;
    int frames = 0, shows = 0, popups = 0;
    for (int round = 0; round < rounds; ++round) {
        auto manager = new CBrowserManager(screen_);
        manager->contentWidth = 64;
        manager->contentHeight = 48;
        ASSERT_TRUE(PublishBrowserManager(manager));
        std::atomic<int> roundFrames{0}, roundPopups{0};
        std::mutex pagesLock;
        std::vector<std::thread> pages;  // the pages' requests, each on its way to the engine
        // Each thread repeats its step with the manager held, until the manager is gone.
        auto repeat = [&](unsigned seed, std::function<void(CBrowserManager*, std::mt19937&)> step) {
            return std::thread([seed, step] {
                std::mt19937 own(seed);
                for (int i = 0; i < 400; ++i) {
                    {
                        BrowserManagerHold hold;
                        if (!hold.Manager()) return;
                        step(hold.Manager(), own);
                    }
                    Sleep(own() % 3);
                }
            });
        };
        auto count = [](CBrowserManager* m) {
            TabListLock hold(m);
            return m->Tabs().size();
        };
        std::vector<std::thread> threads;
        threads.push_back(repeat(random(), [&](CBrowserManager* m, std::mt19937& own) {
            if (count(m) < 6) m->OpenTab("http://stress-" + std::to_string(own() % 1000) + ".test/");
        }));
        threads.push_back(repeat(random(), [&](CBrowserManager* m, std::mt19937& own) {
            m->CloseTab(own() % std::max<size_t>(1, count(m)));
        }));
        threads.push_back(repeat(random(), [&](CBrowserManager* m, std::mt19937& own) {
            m->SelectTab(own() % std::max<size_t>(1, count(m)));
            if (own() % 4) return;
            // A page asks for a tab: its browser is named under the hold, and the request
            // arrives on the engine's thread whenever it comes, the hold long gone.
            std::string id;
            {
                TabListLock hold(m);
                if (!m->Tabs().empty()) id = Id(m->Tabs()[own() % m->Tabs().size()]);
            }
            if (id == "none" || id.empty()) return;
            std::lock_guard<std::mutex> hold(pagesLock);
            pages.emplace_back([this, id, &roundPopups] {
                if (standIn_.Drive("popup " + id + " 3 http://popup.test/")) ++roundPopups;
            });
        }));
        threads.push_back(repeat(random(), [&](CBrowserManager* m, std::mt19937&) {
            m->SetContentArea(0.0f, 0.0f, float(area_.width), float(area_.height));
            m->UpdateFrame();
            ++roundFrames;
        }));
        const DWORD destroyAfter = 5 + random() % 150;
        threads.emplace_back([destroyAfter] {
            Sleep(destroyAfter);
            DestroyBrowserManager();
        });
        for (std::thread& thread : threads) thread.join();
        for (std::thread& page : pages) page.join();

        // Every browser the module created is closed by it, before any engine shutdown (the
        // stand-in's queries run after the creations and closes asked for so far).
        EXPECT_TRUE(WaitUntil([&] { return standIn_.Query("browsers") == "0"; })) << "round " << round;
        Visibility seen = ReplayVisibility(standIn_.Lines(""));
        EXPECT_LE(seen.mostShown, 1u) << "round " << round;
        frames += roundFrames;
        shows += seen.shows;
        popups += roundPopups;
        standIn_.ClearRecords();
        if (HasFailure()) break;
    }
    // The rounds did what they are for.
    EXPECT_GT(frames, rounds);
    EXPECT_GT(shows, 0);
    EXPECT_GT(popups, 0);
    EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, nullptr));
}

}  // namespace
