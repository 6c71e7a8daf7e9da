#include "core/overlay.h"

OverlayData TheOverlayData;

// The one writer of the overlay's state.
struct OverlayTransition {
    static void Store(int32_t state) { Overlay().state_.store(state, std::memory_order_relaxed); }
    static bool Replace(int32_t expected, int32_t state) {
        return Overlay().state_.compare_exchange_strong(expected, state, std::memory_order_relaxed);
    }

    // The player's own changes: ignored until the engine is ready; the window takes its opening
    // step when it is the new state.
    static void Change(int32_t state, bool save) {
        OverlayData& data = Overlay();
        if (!data.links.engineReady || !data.links.engineReady()) return;
        Store(state);
        data.windowJustOpened.store(state == Window, std::memory_order_relaxed);
        if (data.links.notifyHost) data.links.notifyHost();
        if (save && data.links.saveSettings) data.links.saveSettings();
    }
};

void SetPluginDir(const std::wstring& dir) {
    Overlay().pluginDir = dir;
    Overlay().runtimeDir = dir + L"cef\\";
}

void OverlayOpen() { OverlayTransition::Change(Window, false); }
void OverlayMinimise() { OverlayTransition::Change(Passive, false); }
void OverlayCloseAndSave() { OverlayTransition::Change(Hidden, true); }
void OverlayShowDialog() { OverlayTransition::Store(Dialog); }
void OverlayDialogAnswered() { OverlayTransition::Store(Hidden); }
void OverlayShowProgress() { OverlayTransition::Store(Progress); }
void OverlayHideIfProgress() { OverlayTransition::Replace(Progress, Hidden); }
void OverlayHide() { OverlayTransition::Store(Hidden); }
void OverlaySetRaw(int32_t state) { OverlayTransition::Store(state); }
