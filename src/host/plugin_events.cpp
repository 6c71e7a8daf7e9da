#include "host/plugin_events.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/overlay.h"
#include "engine/browser_manager.h"
#include "engine/engine_bootstrap.h"
#include "engine/web_view.h"
#include "host/plugin_views.h"

namespace {

// The first version's size: a plug-in's table is at least this long.
constexpr uint32_t CallbacksV1Size = offsetof(OrvelaneListenerCallbacks, onTabClosed) + sizeof(void*);

struct Listener {
    OrvelaneListener id;
    OrvelaneListenerCallbacks callbacks;
    void* user;
    bool engineTold;   // heard onEngineReady or onEngineFailed
    int32_t stateTold; // the overlay's state it last heard of, or saw when it was added
};

// A tab OpenTab opened for a listener, and the loads of its main frame the listener heard of.
struct TrackedTab {
    OrvelaneTab id;
    OrvelaneListener listener;
    uint32_t loadsTold;
};

// What the frame found of a tracked tab in the tab list.
struct TabReport {
    TrackedTab tracked;
    bool open;
    uint32_t loads;
    int32_t status;
};

std::mutex EventsLock;
std::condition_variable CallEnded;
std::vector<Listener> Listeners;
std::vector<TrackedTab> Tabs;
OrvelaneListener LastListenerId = 0;
// The listener whose callback runs now and its thread (0: none), under EventsLock.
OrvelaneListener ListenerInCall = 0;
DWORD CallThread = 0;
// The frame's quick test; set and cleared under EventsLock.
std::atomic<bool> AnyListener{false};

// The engine's failure: the reason and message are written once, before the flag (release).
std::atomic<bool> EngineFailed{false};
int32_t FailureReason = 0;
std::string FailureMessage;

Listener* FindListener(OrvelaneListener id) {
    for (Listener& listener : Listeners)
        if (listener.id == id) return &listener;
    return nullptr;
}

TrackedTab* FindTab(OrvelaneTab id) {
    for (TrackedTab& tab : Tabs)
        if (tab.id == id) return &tab;
    return nullptr;
}

// Calls one of a listener's callbacks unless the listener is gone. `prepare` runs under the
// lock: it records what the listener is being told and says whether there is a callback to
// call. The call itself runs outside the lock, marked, so that RemoveListener on another
// thread can wait for it to end.
template <typename Prepare, typename Call>
void Deliver(OrvelaneListener id, Prepare prepare, Call call) {
    std::unique_lock<std::mutex> hold(EventsLock);
    Listener* listener = FindListener(id);
    if (!listener || !prepare(*listener)) return;
    const OrvelaneListenerCallbacks callbacks = listener->callbacks;
    void* const user = listener->user;
    ListenerInCall = id;
    CallThread = GetCurrentThreadId();
    hold.unlock();
    call(callbacks, user);
    hold.lock();
    ListenerInCall = 0;
    CallThread = 0;
    CallEnded.notify_all();
}

void DeliverEngineOutcome(OrvelaneListener id, int32_t engine) {
    if (engine == ORVELANE_ENGINE_STARTING) return;
    Deliver(
        id,
        [&](Listener& listener) {
            if (listener.engineTold) return false;
            listener.engineTold = true;
            return engine == ORVELANE_ENGINE_READY ? listener.callbacks.onEngineReady != nullptr
                                                   : listener.callbacks.onEngineFailed != nullptr;
        },
        [&](const OrvelaneListenerCallbacks& callbacks, void* user) {
            if (engine == ORVELANE_ENGINE_READY) callbacks.onEngineReady(user);
            else callbacks.onEngineFailed(user, FailureReason, FailureMessage.c_str());
        });
}

void DeliverOverlayState(OrvelaneListener id, int32_t state) {
    int32_t previous = state;
    Deliver(
        id,
        [&](Listener& listener) {
            if (listener.stateTold == state) return false;
            previous = listener.stateTold;
            listener.stateTold = state;
            return listener.callbacks.onOverlayState != nullptr;
        },
        [&](const OrvelaneListenerCallbacks& callbacks, void* user) { callbacks.onOverlayState(user, previous, state); });
}

// Finds the tracked tabs in the tab list; a tab that is not there any more was closed.
std::vector<TabReport> ReadTabs(const std::vector<TrackedTab>& tracked) {
    std::vector<TabReport> reports;
    CBrowserManager* manager = BrowserManager();
    if (manager) manager->Lock();
    for (const TrackedTab& entry : tracked) {
        TabReport report{entry, false, 0, 0};
        if (manager)
            for (BrowserTab* tab : manager->Tabs())
                if (tab->id == entry.id) {
                    report.open = true;
                    report.loads = tab->view->MainFrameLoads();
                    report.status = tab->view->LastLoadStatus();
                }
        reports.push_back(report);
    }
    if (manager) manager->Unlock();
    return reports;
}

void DeliverTabReport(const TabReport& report) {
    if (report.open && report.loads == report.tracked.loadsTold) return;
    Deliver(
        report.tracked.listener,
        [&](Listener& listener) {
            TrackedTab* tab = FindTab(report.tracked.id);
            if (!tab) return false;
            if (!report.open) {
                Tabs.erase(Tabs.begin() + (tab - Tabs.data()));
                return listener.callbacks.onTabClosed != nullptr;
            }
            tab->loadsTold = report.loads;
            return listener.callbacks.onTabLoaded != nullptr;
        },
        [&](const OrvelaneListenerCallbacks& callbacks, void* user) {
            if (report.open) callbacks.onTabLoaded(user, report.tracked.id, report.status);
            else callbacks.onTabClosed(user, report.tracked.id);
        });
}

}  // namespace

int32_t ORVELANE_CALL PluginEngineState() {
    if (EngineReady()) return ORVELANE_ENGINE_READY;
    return EngineFailed.load(std::memory_order_acquire) ? ORVELANE_ENGINE_FAILED : ORVELANE_ENGINE_STARTING;
}

void ReportEngineFailed(int32_t reason, const char* message) {
    if (EngineFailed.load(std::memory_order_acquire)) return;
    FailureReason = reason;
    FailureMessage = message ? message : "";
    EngineFailed.store(true, std::memory_order_release);
}

OrvelaneResult ORVELANE_CALL PluginAddListener(const OrvelaneListenerCallbacks* callbacks, void* user,
                                               OrvelaneListener* listener) {
    if (!callbacks || !listener || callbacks->size < CallbacksV1Size) return ORVELANE_ERROR_ARGUMENT;
    Listener added = {};
    std::memcpy(&added.callbacks, callbacks, std::min<size_t>(callbacks->size, sizeof added.callbacks));
    added.callbacks.size = sizeof added.callbacks;
    added.user = user;
    added.stateTold = Overlay().State();
    std::lock_guard<std::mutex> hold(EventsLock);
    if (Listeners.size() >= ORVELANE_MAX_LISTENERS) return ORVELANE_ERROR_LIMIT;
    added.id = ++LastListenerId;
    Listeners.push_back(added);
    AnyListener = true;
    *listener = added.id;
    return ORVELANE_OK;
}

OrvelaneResult ORVELANE_CALL PluginRemoveListener(OrvelaneListener id) {
    std::unique_lock<std::mutex> hold(EventsLock);
    Listener* listener = FindListener(id);
    if (!listener) return ORVELANE_ERROR_NO_SUCH_HANDLE;
    Listeners.erase(Listeners.begin() + (listener - Listeners.data()));
    Tabs.erase(std::remove_if(Tabs.begin(), Tabs.end(), [id](const TrackedTab& tab) { return tab.listener == id; }),
               Tabs.end());
    AnyListener = !Listeners.empty();
    // A call of this listener on another thread ends before the plug-in may free its data;
    // from inside the call itself there is nothing to wait for.
    if (ListenerInCall == id && CallThread != GetCurrentThreadId())
        CallEnded.wait(hold, [id] { return ListenerInCall != id; });
    return ORVELANE_OK;
}

OrvelaneResult ORVELANE_CALL PluginOpenTab(const char* address, OrvelaneListener listener, OrvelaneTab* tab) {
    const char* text = address ? address : "";
    size_t length;
    if (!PluginTextLength(text, ORVELANE_MAX_ADDRESS_BYTES, &length)) return ORVELANE_ERROR_TOO_LONG;
    if (listener) {
        std::lock_guard<std::mutex> hold(EventsLock);
        if (!FindListener(listener)) return ORVELANE_ERROR_NO_SUCH_HANDLE;
    }
    // Held, so that unload cannot free the manager meanwhile.
    BrowserManagerHold engine;
    if (!engine.Manager()) return ORVELANE_ERROR_NOT_READY;
    OrvelaneTab opened = engine.Manager()->OpenTab(CefString(std::string(text, length)));
    if (listener) {
        std::lock_guard<std::mutex> hold(EventsLock);
        if (FindListener(listener)) Tabs.push_back(TrackedTab{opened, listener, 0});
    }
    if (tab) *tab = opened;
    return ORVELANE_OK;
}

void DispatchPluginEvents() {
    if (!AnyListener.load()) return;
    const int32_t engine = PluginEngineState();
    const int32_t state = Overlay().State();
    std::vector<OrvelaneListener> ids;
    std::vector<TrackedTab> tracked;
    {
        std::lock_guard<std::mutex> hold(EventsLock);
        for (const Listener& listener : Listeners) ids.push_back(listener.id);
        tracked = Tabs;
    }
    for (OrvelaneListener id : ids) {
        DeliverEngineOutcome(id, engine);
        DeliverOverlayState(id, state);
    }
    if (!tracked.empty())
        for (const TabReport& report : ReadTabs(tracked)) DeliverTabReport(report);
}
