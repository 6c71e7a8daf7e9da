// A library with every export name of the engine interface but another binary interface, as a
// runtime of the original engine left in "cef" by another program would be: cef_api_hash
// answers with that engine's API hash, and every other entry point traps, since a real
// library of another interface would crash the game the moment the module called into it.
#include "engine/cef/cef_exports.h"

#define FOREIGN_EXPORT extern "C" __declspec(dllexport)

FOREIGN_EXPORT const char* ORV_CDECL cef_api_hash(int) { return "4150bd26e7bf639a9b1f3e5860af8c76eeae8570"; }
FOREIGN_EXPORT void ORV_CDECL cef_enable_highdpi_support() { __builtin_trap(); }
FOREIGN_EXPORT int ORV_CDECL cef_execute_process(const CefMainArgs*, CefApp*, void*) { __builtin_trap(); }
FOREIGN_EXPORT int ORV_CDECL cef_initialize(const CefMainArgs*, const CefSettings*, CefApp*, void*) { __builtin_trap(); }
FOREIGN_EXPORT void ORV_CDECL cef_shutdown() { __builtin_trap(); }
FOREIGN_EXPORT void ORV_CDECL cef_do_message_loop_work() { __builtin_trap(); }
FOREIGN_EXPORT int ORV_CDECL cef_browser_host_create_browser(const CefWindowInfo*, CefClient*, const CefString*,
                                                             const CefBrowserSettings*, CefDictionaryValue*,
                                                             CefRequestContext*) {
    __builtin_trap();
}
FOREIGN_EXPORT CefRequest* ORV_CDECL cef_request_create() { __builtin_trap(); }
FOREIGN_EXPORT CefURLRequest* ORV_CDECL cef_urlrequest_create(CefRequest*, CefURLRequestClient*, CefRequestContext*) {
    __builtin_trap();
}
FOREIGN_EXPORT void ORV_CDECL cef_close_for_exit(int) { __builtin_trap(); }
