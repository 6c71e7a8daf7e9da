#include "host/plugin_interface.h"

#include "core/overlay.h"
#include "engine/browser_manager.h"
#include "engine/engine_bootstrap.h"
#include "engine/version_check.h"
#include "engine/web_view.h"

namespace {

// Constant-initialised: the table pointer is in place before any code of the module runs,
// and stays valid until the module is unmapped.
COrvelane Instance;
static_assert(sizeof(COrvelane) == sizeof(void*), "a plug-in sees the table pointer alone");

// Major 3, minor 9, build 10; the interface code carries 1 in its top byte.
constexpr uint32_t VersionNumber = (3u << 16) | (9u << 8) | 10u;
constexpr uint32_t VersionCode = (1u << 24) | VersionNumber;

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
