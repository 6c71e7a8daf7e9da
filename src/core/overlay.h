#pragma once
// The overlay's core: one record of what the hooks, the engine, the UI and the installer share,
// reached through Overlay() (in the manner of Dear ImGui's back-end data), and the overlay's
// transitions. The overlay's state is written by the transitions below and nowhere else.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include <imgui.h>

enum OverlayStateValue : int32_t {
    Hidden = 0,
    Window = 1,
    Passive = 2,
    Dialog = 7,
    Progress = 8,
};

// What the transitions need from the layers above the core, set once by the start-up wiring.
// Unset: the engine counts as not ready, nobody is notified and nothing is saved.
struct OverlayLinks {
    bool (*engineReady)() = nullptr;
    void (*notifyHost)() = nullptr;
    void (*saveSettings)() = nullptr;
};

class OverlayData {
public:
    // What the overlay shows. A plain 32-bit value written by several threads and read anew at
    // every use; atomic so those reads and writes are well defined, relaxed because nothing
    // else is published through it.
    int32_t State() const { return state_.load(std::memory_order_relaxed); }

    // Set when the browser window is to take its opening step on the next frame; the window
    // clears it once taken.
    std::atomic<bool> windowJustOpened{false};
    // Hover and focus of the whole browser window (with its children), written by the window
    // once per frame on the render thread and read by the window message hook. Each keeps its
    // last value in frames in which the window is not drawn.
    std::atomic<bool> windowFocused{false};
    std::atomic<bool> windowHovered{false};
    // The same for the page area alone: while it has focus keys go to the page, and while the
    // mouse is over it mouse input does.
    std::atomic<bool> contentFocused{false};
    std::atomic<bool> contentHovered{false};
    // The page area's size when the window last drew it; the Passive view draws the page this
    // size. Render thread only.
    ImVec2 contentSize{0.0f, 0.0f};
    // True from the start of the runtime download until the install flow has ended (after its
    // failure message, if there is one). While it is set the hot key brings the installer
    // window back.
    std::atomic<bool> installPending{false};

    // The module's own instance handle, stored first thing on attach.
    HMODULE moduleHandle = nullptr;
    // The module's folder with its trailing separator, and the engine's runtime folder in it
    // (its files, cache and log): set together by SetPluginDir, once on attach.
    std::wstring pluginDir;
    std::wstring runtimeDir;
    // The game's screen size, taken from the host before every overlay frame.
    std::atomic<uint32_t> screenWidth{0};
    std::atomic<uint32_t> screenHeight{0};
    // The user agent of the engine's pages and of the module's own downloads.
    const char* userAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:89.0) Gecko/20100101 Firefox/89.0";

    OverlayLinks links;

private:
    friend struct OverlayTransition;  // overlay.cpp
    std::atomic<int32_t> state_{Hidden};
};

// The one record; use Overlay().
extern OverlayData TheOverlayData;
inline OverlayData& Overlay() { return TheOverlayData; }

// Sets the plugin folder and the runtime folder in it (dir + "cef\").
void SetPluginDir(const std::wstring& dir);

// The transitions. Each line says whether it notifies the host and whether it saves the settings.
// Open, minimise and close-and-save are ignored until the engine is ready.
void OverlayOpen();            // -> Window, opening step next frame. Notifies the host; saves nothing.
// The hot key's two, from the state it saw (Hidden or Passive): nothing happens when the state
// has changed since (a dialog the worker posted at that moment stays up). True when they did.
bool OverlayOpenFrom(int32_t seen);          // -> Window, as OverlayOpen.
bool OverlayShowProgressFrom(int32_t seen);  // -> Progress, as OverlayShowProgress.
void OverlayMinimise();        // -> Passive. Notifies the host; saves nothing.
void OverlayCloseAndSave();    // -> Hidden. Notifies the host; saves the settings.
void OverlayShowDialog();      // -> Dialog (the dialog bridge posted a request). No notice, no save.
void OverlayDialogAnswered();  // -> Hidden (the dialog's poster took it down). No notice, no save.
void OverlayShowProgress();    // -> Progress (the installer window). No notice, no save.
void OverlayHideIfProgress();  // -> Hidden, only from Progress (the installer window closed). No notice, no save.
void OverlayHide();            // -> Hidden (the install flow ended). No notice, no save.
void OverlaySetRaw(int32_t state);  // -> any value (the exported interface's SetState). No notice, no save.

// Whether the overlay can be drawn at all, settled once: by the render hook's first Present
// (ImGui and the fonts set up, or not), or as unavailable when Present could not be hooked or
// the hooks are taken out before that. The first call decides; later ones change nothing.
void OverlaySettleDrawing(bool drawable);
// The worker, before its first dialog: waits until settled; true when the overlay can draw.
bool OverlayWaitUntilSettled();
// True once settled as unavailable: the hooks then leave the game alone. Any thread.
bool OverlayUnavailable();
