// An engine library that lacks one entry point (cef_urlrequest_create): the loader must refuse
// it as a whole. Every other entry point exists and fails if it were ever called.
#include "engine/cef/cef_exports.h"

#define MISSING_EXPORT extern "C" __declspec(dllexport)

MISSING_EXPORT const char* ORV_CDECL cef_api_hash(int) { return ORV_ENGINE_INTERFACE_VERSION; }
MISSING_EXPORT void ORV_CDECL cef_enable_highdpi_support() {}
MISSING_EXPORT int ORV_CDECL cef_execute_process(const CefMainArgs*, CefApp*, void*) { return 1; }
MISSING_EXPORT int ORV_CDECL cef_initialize(const CefMainArgs*, const CefSettings*, CefApp*, void*) { return 0; }
MISSING_EXPORT void ORV_CDECL cef_shutdown() {}
MISSING_EXPORT void ORV_CDECL cef_do_message_loop_work() {}
MISSING_EXPORT int ORV_CDECL cef_browser_host_create_browser(const CefWindowInfo*, CefClient*, const CefString*,
                                                             const CefBrowserSettings*, CefDictionaryValue*,
                                                             CefRequestContext*) {
    return 0;
}
MISSING_EXPORT CefRequest* ORV_CDECL cef_request_create() { return nullptr; }
MISSING_EXPORT void ORV_CDECL cef_close_for_exit(int) {}
