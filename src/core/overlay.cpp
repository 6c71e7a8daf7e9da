#include "core/overlay.h"

#include <condition_variable>
#include <mutex>

OverlayData TheOverlayData;

namespace {

// Whether the overlay can be drawn: settled once, waited for by the worker.
enum class Drawing { Unknown, Ready, Unavailable };
std::mutex DrawingLock;
std::condition_variable DrawingSettled;
Drawing DrawingState = Drawing::Unknown;  // under DrawingLock
std::atomic<bool> DrawingUnavailable{false};

}  // namespace

// The one writer of the overlay's state.
struct OverlayTransition {
    static void Store(int32_t state) { Overlay().state_.store(state, std::memory_order_relaxed); }
    static bool Replace(int32_t expected, int32_t state) {
        return Overlay().state_.compare_exchange_strong(expected, state, std::memory_order_relaxed);
    }

    // The player's own changes: ignored until the engine is ready; the window takes its opening
    // step when it is the new state.
    // With `seen`, only if the state is still that value (the hot key: a dialog posted since
    // it looked stays up). True when the state changed.
    static bool Change(int32_t state, bool save, const int32_t* seen = nullptr) {
        OverlayData& data = Overlay();
        if (!data.links.engineReady || !data.links.engineReady()) return false;
        if (seen) {
            if (!Replace(*seen, state)) return false;
        } else {
            Store(state);
        }
        data.windowJustOpened.store(state == Window, std::memory_order_relaxed);
        if (data.links.notifyHost) data.links.notifyHost();
        if (save && data.links.saveSettings) data.links.saveSettings();
        return true;
    }
};

void SetPluginDir(const std::wstring& dir) {
    Overlay().pluginDir = dir;
    Overlay().runtimeDir = dir + L"cef\\";
}

void OverlayOpen() { OverlayTransition::Change(Window, false); }
bool OverlayOpenFrom(int32_t seen) { return OverlayTransition::Change(Window, false, &seen); }
void OverlayMinimise() { OverlayTransition::Change(Passive, false); }
void OverlayCloseAndSave() { OverlayTransition::Change(Hidden, true); }
void OverlayShowDialog() { OverlayTransition::Store(Dialog); }
void OverlayDialogAnswered() { OverlayTransition::Store(Hidden); }
void OverlayShowProgress() { OverlayTransition::Store(Progress); }
bool OverlayShowProgressFrom(int32_t seen) { return OverlayTransition::Replace(seen, Progress); }
void OverlayHideIfProgress() { OverlayTransition::Replace(Progress, Hidden); }
void OverlayHide() { OverlayTransition::Store(Hidden); }
void OverlaySetRaw(int32_t state) { OverlayTransition::Store(state); }

void OverlaySettleDrawing(bool drawable) {
    {
        std::lock_guard<std::mutex> hold(DrawingLock);
        if (DrawingState != Drawing::Unknown) return;
        DrawingState = drawable ? Drawing::Ready : Drawing::Unavailable;
        DrawingUnavailable.store(!drawable, std::memory_order_release);
    }
    DrawingSettled.notify_all();
}

bool OverlayWaitUntilSettled() {
    std::unique_lock<std::mutex> hold(DrawingLock);
    DrawingSettled.wait(hold, [] { return DrawingState != Drawing::Unknown; });
    return DrawingState == Drawing::Ready;
}

bool OverlayUnavailable() { return DrawingUnavailable.load(std::memory_order_acquire); }
