#pragma once
// The exports of an engine library ("libcef.dll"): the contract between the module and any
// library that implements the engine (the test bed's stand-in, the DevTools engine).
//
// ABI rules, for both sides:
// - Both sides are built by the same compiler, each with its own static C++ run time. Only these
//   cross the boundary: abstract classes made of virtual functions (the headers in this folder),
//   the plain structures of cef_types.h, and CefString (its characters live on the process heap).
//   Never a standard-library container, never an exception.
// - Every export is extern "C", __cdecl (ORV_CDECL), with an undecorated name.
// - Objects passed in are borrowed for the call: the library takes its own reference
//   (CefRefPtr) to keep one. Objects returned carry one reference, which the caller adopts.
// - Each object is freed by the library that made it, in its own Release().
//
// What an engine library must do:
// - cef_api_hash(0) returns ORV_ENGINE_INTERFACE_VERSION, the version of this interface (40
//   lower-case hex digits, zero-terminated, valid for the library's lifetime). The export keeps
//   the original engine's name, so that engine's runtime (same export names, another binary
//   interface) answers with its own API hash and is refused before anything else is called.
// - cef_execute_process returns a negative number for the browser process.
// - cef_initialize calls application->OnBeforeCommandLineProcessing on the calling thread, and
//   with multi_threaded_message_loop set runs a UI thread of its own on which every client
//   callback arrives from then on. It returns 1 on success, 0 on failure, and fails for a
//   second call without cef_shutdown in between.
// - cef_browser_host_create_browser returns at once (1: creation started); the browser is
//   announced by OnAfterCreated on the UI thread. A windowless browser asks GetViewRect, paints
//   through OnPaint at windowless_frame_rate while it is not hidden, and reports navigation,
//   display and life-span events through the client's handlers.
// - Browser, host and frame calls may come from any thread.
// - cef_shutdown closes remaining browsers (OnBeforeClose), stops the UI thread and drops every
//   reference to the module's objects before it returns.
// - cef_close_for_exit(timeout_ms) says the process ends next (the game's window is gone): a
//   browser the engine started is asked to close, so that it writes its profile, and the call
//   returns once it has closed or after timeout_ms; none is started again. Any thread but the UI
//   thread; cef_shutdown may still follow.
#include "core/call_conv.h"
#include "engine/cef/cef_app.h"
#include "engine/cef/cef_browser.h"
#include "engine/cef/cef_client.h"
#include "engine/cef/cef_request.h"

// The version of the interface these headers describe: SHA-1 of "Orvelane engine interface 4".
// Change it (the next number) with any change of a class layout, a virtual slot or an export's
// signature, and rebuild both engine libraries with it.
#define ORV_ENGINE_INTERFACE_VERSION "96e8e2f33443d2a5a00e3b5dd35140396a45bdd8"

// X(name, result type, parameter list): every export, in binding order. The loader binds them
// all or none; an engine library defines them all.
#define CEF_ENGINE_EXPORTS(X)                                                                         \
    X(cef_api_hash, const char*, (int entry))                                                         \
    X(cef_enable_highdpi_support, void, ())                                                           \
    X(cef_execute_process, int, (const CefMainArgs* args, CefApp* application, void* sandbox_info))   \
    X(cef_initialize, int,                                                                            \
      (const CefMainArgs* args, const CefSettings* settings, CefApp* application, void* sandbox_info)) \
    X(cef_shutdown, void, ())                                                                         \
    X(cef_do_message_loop_work, void, ())                                                             \
    X(cef_browser_host_create_browser, int,                                                           \
      (const CefWindowInfo* window_info, CefClient* client, const CefString* url,                     \
       const CefBrowserSettings* settings, CefDictionaryValue* extra_info,                            \
       CefRequestContext* request_context))                                                           \
    X(cef_request_create, CefRequest*, ())                                                            \
    X(cef_urlrequest_create, CefURLRequest*,                                                          \
      (CefRequest* request, CefURLRequestClient* client, CefRequestContext* request_context))        \
    X(cef_close_for_exit, void, (int timeout_ms))
