#include "host/plugin_interface.h"

#include "core/overlay.h"
#include "engine/browser_manager.h"
#include "engine/engine_bootstrap.h"
#include "engine/version_check.h"
#include "engine/web_view.h"
#include "host/plugin_events.h"
#include "host/plugin_views.h"

namespace {

// Constant-initialised: the table pointer is in place before any code of the module runs,
// and stays valid until the module is unmapped.
COrvelane Instance;
static_assert(sizeof(COrvelane) == sizeof(void*), "a plug-in sees the table pointer alone");

// Major 3, minor 9, build 10; the interface code carries 1 in its top byte.
constexpr uint32_t VersionNumber = (3u << 16) | (9u << 8) | 10u;
constexpr uint32_t VersionCode = (1u << 24) | VersionNumber;

const char* ORVELANE_CALL ApiVersionString() { return ProductVersion; }
int32_t ORVELANE_CALL ApiOverlayState() { return Overlay().State(); }

// The C interface's first version. A later version appends to it, and the module then answers
// every version up to its own with the newest table.
constexpr OrvelaneApi ApiTable = {
    ORVELANE_API_VERSION, sizeof(OrvelaneApi), &ApiVersionString, &PluginEngineState, &ApiOverlayState,
    &PluginAddListener, &PluginRemoveListener, &PluginOpenTab, &PluginCreateView, &PluginResizeView,
    &PluginShowView, &PluginFocusView, &PluginSendMouseMove, &PluginSendMouseButton, &PluginSendMouseWheel,
    &PluginSendKey, &PluginRunScript, &PluginNavigate, &PluginCloseView,
};

}  // namespace

uint32_t COrvelane::GetVersionCode() { return VersionCode; }

uint32_t COrvelane::GetVersionNumber() { return VersionNumber; }

const char* COrvelane::GetVersionString() { return ProductVersion; }

bool COrvelane::IsEngineReady() { return EngineReady(); }

bool COrvelane::IsOverlayVisible() { return Overlay().State() != Hidden; }

int32_t COrvelane::GetState() { return Overlay().State(); }

void COrvelane::SetState(int32_t state) { OverlaySetRaw(state); }

void COrvelane::OpenUrl(const char* address) {
    // Another plug-in's thread: held, so that unload cannot free the manager meanwhile.
    BrowserManagerHold hold;
    if (CBrowserManager* manager = hold.Manager()) manager->OpenTab(CefString(address ? address : ""));
}

bool COrvelane::CreateView(CefRefPtr<CefClient> client, const CefString& address, int frameRate,
                           uint32_t background) {
    if (!EngineReady()) return false;
    return CreateWindowlessBrowser(address, frameRate, client, background);
}

extern "C" COrvelane* ORV_CDECL Orvelane_Get() { return &Instance; }

extern "C" const OrvelaneApi* ORVELANE_CALL Orvelane_GetApi(uint32_t version) {
    return version >= 1 && version <= ApiTable.version ? &ApiTable : nullptr;
}
