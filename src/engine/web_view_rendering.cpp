// Painting of a view's pixels and their upload into the page texture (the texture itself is the
// manager's, in browser_manager_texture.cpp).
#include <cstring>

#include "engine/browser_manager.h"
#include "engine/critical_section_hold.h"
#include "engine/web_view.h"

namespace {

bool Contains(const CefRect& r, int px, int py) {
    return r.x <= px && px < r.x + r.width && r.y <= py && py < r.y + r.height;
}

// Intersection of a rectangle with [0, width) x [0, height); empty when nothing is left.
CefRect ClipTo(CefRect r, int width, int height) {
    int left = r.x < 0 ? 0 : r.x, top = r.y < 0 ? 0 : r.y;
    int right = r.x + r.width > width ? width : r.x + r.width;
    int bottom = r.y + r.height > height ? height : r.y + r.height;
    if (right <= left || bottom <= top) return CefRect();
    return CefRect(left, top, right - left, bottom - top);
}

// Copies `rows` rows of `width` pixels between two BGRA surfaces with their own strides.
void CopyRows(uint8_t* target, size_t targetStride, const uint8_t* source, size_t sourceStride, int width, int rows) {
    for (int row = 0; row < rows; ++row)
        std::memcpy(target + row * targetStride, source + row * sourceStride, static_cast<size_t>(width) * 4);
}

}  // namespace

void CWebView::InsertDirtyRect(std::vector<CefRect>& list, const CefRect& rect) {
    for (const CefRect& entry : list) {
        bool covered = entry == rect || (Contains(entry, rect.x, rect.y) &&
                                         Contains(entry, rect.x + rect.width, rect.y + rect.height));
        if (!covered) {
            list.push_back(rect);
            return;
        }
    }
    if (list.empty()) list.push_back(rect);
}

void CWebView::GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) { rect = CefRect(0, 0, viewRect.width, viewRect.height); }

void CWebView::OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) {
    if (show) return;
    {
        CriticalSectionHold hold(&pixelLock);
        popupRect = CefRect();
    }
    browser->GetHost()->Invalidate(PET_VIEW);
}

void CWebView::OnPopupSize(CefRefPtr<CefBrowser>, const CefRect& rect) {
    if (rect.width <= 0 || rect.height <= 0) return;
    CefRect placed = rect;
    if (placed.x < 0) placed.x = 0;
    if (placed.y < 0) placed.y = 0;
    if (viewRect.width < placed.x + placed.width) placed.x = viewRect.width - placed.width;
    if (viewRect.height < placed.y + placed.height) placed.y = viewRect.height - placed.height;
    if (placed.x < 0) placed.x = 0;
    if (placed.y < 0) placed.y = 0;
    CriticalSectionHold hold(&pixelLock);
    popupRect = placed;
}

CefRect CWebView::PopupRect() const {
    CriticalSectionHold hold(&pixelLock);
    return popupRect;
}

std::vector<CefRect> CWebView::DirtyRects() const {
    CriticalSectionHold hold(&rectLock);
    return dirtyRects;
}

void CWebView::OnPaint(CefRefPtr<CefBrowser>, cef_paint_element_type_t type, const RectList& rects,
                       const void* buffer, int width, int height) {
    CriticalSectionHold hold(&pixelLock);
    if (closing.load(std::memory_order_acquire)) return;
    // Only the render thread changes the size, and only under pixelLock.
    const uint32_t pixelWidth = this->pixelWidth.load(std::memory_order_relaxed);
    const uint32_t pixelHeight = this->pixelHeight.load(std::memory_order_relaxed);
    if (!pixels) {
        uint64_t bytes = static_cast<uint64_t>(pixelWidth) * pixelHeight * 4;
        if (bytes > UINT32_MAX) return;
        pixels = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, static_cast<size_t>(bytes)));
        if (!pixels) return;
        hasPixels.store(true, std::memory_order_release);
    }
    const auto* source = static_cast<const uint8_t*>(buffer);
    int bufferWidth = static_cast<int>(pixelWidth), bufferHeight = static_cast<int>(pixelHeight);
    if (type == PET_VIEW) {
        for (const CefRect& dirty : rects) {
            // Clipped to the engine's image and to our buffer, on every side.
            CefRect r = ClipTo(ClipTo(dirty, width, height), bufferWidth, bufferHeight);
            if (r.width == 0) continue;
            CopyRows(pixels + (static_cast<size_t>(r.y) * pixelWidth + r.x) * 4, pixelWidth * 4,
                     source + (static_cast<size_t>(r.y) * width + r.x) * 4, static_cast<size_t>(width) * 4, r.width, r.height);
            CriticalSectionHold rectHold(&rectLock);
            InsertDirtyRect(dirtyRects, r);
        }
    } else if (type == PET_POPUP) {
        int x0 = popupRect.x < 0 ? 0 : popupRect.x, y0 = popupRect.y < 0 ? 0 : popupRect.y;
        int w = x0 + width > viewRect.width ? viewRect.width - x0 : width;
        int h = y0 + height > viewRect.height ? viewRect.height - y0 : height;
        CefRect r = ClipTo(CefRect(x0, y0, w, h), bufferWidth, bufferHeight);
        if (r.width > 0)
            CopyRows(pixels + (static_cast<size_t>(r.y) * pixelWidth + r.x) * 4, pixelWidth * 4,
                     source + (static_cast<size_t>(r.y - y0) * width + (r.x - x0)) * 4, static_cast<size_t>(width) * 4,
                     r.width, r.height);
        CriticalSectionHold rectHold(&rectLock);
        InsertDirtyRect(dirtyRects, popupRect);
    }
    paintPending.store(true, std::memory_order_release);
}

// Render thread. Tries the lock only: a paint holding it is copying the page, and the resize
// waits for the next frame rather than the frame for the copy.
bool CWebView::FitPixelsTo(uint32_t width, uint32_t height) {
    if (PixelWidth() == width && PixelHeight() == height) return false;
    if (!TryEnterCriticalSection(&pixelLock)) return true;
    HeapFree(GetProcessHeap(), 0, pixels);
    pixels = nullptr;
    hasPixels.store(false, std::memory_order_release);
    pixelWidth.store(width, std::memory_order_release);
    pixelHeight.store(height, std::memory_order_release);
    {
        // Rectangles queued for the freed buffer would upload the new one's unpainted memory
        // (and hide the new paints that they contain); the full repaint below marks it anew.
        CriticalSectionHold rectHold(&rectLock);
        dirtyRects.clear();
        paintPending.store(false, std::memory_order_release);
    }
    LeaveCriticalSection(&pixelLock);
    SetActive(true);
    return true;
}

// A list that outgrows this while uploads fail becomes the one rectangle around it.
constexpr size_t RequeueLimit = 64;

void CWebView::Requeue(std::vector<CefRect>& rects) {
    CriticalSectionHold hold(&rectLock);
    for (const CefRect& painted : dirtyRects) InsertDirtyRect(rects, painted);
    if (rects.size() > RequeueLimit) {
        int left = rects[0].x, top = rects[0].y, right = left + rects[0].width, bottom = top + rects[0].height;
        for (const CefRect& r : rects) {
            left = r.x < left ? r.x : left;
            top = r.y < top ? r.y : top;
            right = r.x + r.width > right ? r.x + r.width : right;
            bottom = r.y + r.height > bottom ? r.y + r.height : bottom;
        }
        rects.assign(1, CefRect(left, top, right - left, bottom - top));
    }
    rects.swap(dirtyRects);
    paintPending.store(true, std::memory_order_release);
}

void CWebView::UploadPagePixels(IDirect3DTexture9* texture) {
    // The two lists trade places, each keeping its storage: no allocation per frame.
    std::vector<CefRect>& rects = uploadRects;
    rects.clear();
    {
        // The flag is cleared with the list taken, so no paint's rectangles wait for a later one.
        CriticalSectionHold hold(&rectLock);
        rects.swap(dirtyRects);
        paintPending.store(false, std::memory_order_release);
    }
    // Read without pixelLock, so the frame never waits for a page copy (nor the copy for the
    // frame): once published, the buffer and its size change only on this thread (FitPixelsTo).
    // A paint running meanwhile may mix old and new pixels here; its rectangles are queued
    // again and uploaded next frame.
    D3DLOCKED_RECT locked;
    if (!HasPainted() ||
        FAILED(texture->LockRect(0, &locked, nullptr, D3DLOCK_NO_DIRTY_UPDATE | D3DLOCK_NOSYSLOCK))) {
        // Dropped, they would leave stale texels until the page happened to paint there again.
        Requeue(rects);
        return;
    }
    const uint32_t pixelWidth = PixelWidth(), pixelHeight = PixelHeight();
    D3DSURFACE_DESC desc;
    texture->GetLevelDesc(0, &desc);
    int limitWidth = static_cast<int>(desc.Width < pixelWidth ? desc.Width : pixelWidth);
    int limitHeight = static_cast<int>(desc.Height < pixelHeight ? desc.Height : pixelHeight);
    int pitchPixels = locked.Pitch / 4;
    auto* bits = static_cast<uint8_t*>(locked.pBits);
    for (const CefRect& dirty : rects) {
        CefRect r = ClipTo(dirty, limitWidth, limitHeight);
        if (r.width == 0) continue;
        CopyRows(bits + (static_cast<size_t>(r.y) * pitchPixels + r.x) * 4, static_cast<size_t>(pitchPixels) * 4,
                 pixels + (static_cast<size_t>(r.y) * pixelWidth + r.x) * 4, pixelWidth * 4, r.width, r.height);
        RECT area{r.x, r.y, r.x + r.width, r.y + r.height};
        texture->AddDirtyRect(&area);
    }
    texture->UnlockRect(0);
}
