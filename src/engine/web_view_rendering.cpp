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
    if (!pixels) {
        uint64_t bytes = static_cast<uint64_t>(pixelWidth) * pixelHeight * 4;
        if (bytes > UINT32_MAX) return;
        pixels = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, static_cast<size_t>(bytes)));
        if (!pixels) return;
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

bool CWebView::HasPainted() const {
    CriticalSectionHold hold(&pixelLock);
    return pixels != nullptr;
}

bool CWebView::FitPixelsTo(uint32_t width, uint32_t height) {
    {
        CriticalSectionHold hold(&pixelLock);
        if (pixelWidth == width && pixelHeight == height) return false;
        HeapFree(GetProcessHeap(), 0, pixels);
        pixels = nullptr;
        pixelWidth = width;
        pixelHeight = height;
        // Rectangles queued for the freed buffer would upload the new one's unpainted memory
        // (and hide the new paints that they contain); the full repaint below marks it anew.
        CriticalSectionHold rectHold(&rectLock);
        dirtyRects.clear();
        paintPending.store(false, std::memory_order_release);
    }
    SetActive(true);
    return true;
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
    D3DLOCKED_RECT locked;
    if (FAILED(texture->LockRect(0, &locked, nullptr, D3DLOCK_NO_DIRTY_UPDATE | D3DLOCK_NOSYSLOCK))) return;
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
