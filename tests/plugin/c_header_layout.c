/* The plain C interface's structures as every compiler must lay them out: their sizes and
   field offsets on 32-bit and on 64-bit Windows, written down once and checked at compile time
   by mingw-w64 GCC (the module's compiler) and by clang laying structures out as Microsoft's
   compiler does (a *-windows-msvc target). check_c_header.sh runs them all. */
#include "host/orvelane_c.h"

#ifdef __cplusplus
#define LAYOUT_CHECK(name, condition) static_assert(condition, #name)
#else
#define LAYOUT_CHECK(name, condition) typedef char layout_check_##name[(condition) ? 1 : -1]
#endif
#define ON_WIN32_OR_WIN64(on32, on64) (sizeof(void*) == 4 ? (on32) : (on64))
#define SIZE(type, on32, on64) LAYOUT_CHECK(size_##type, sizeof(type) == ON_WIN32_OR_WIN64(on32, on64))
#define FIELD(type, field, on32, on64) \
    LAYOUT_CHECK(type##_##field, offsetof(type, field) == ON_WIN32_OR_WIN64(on32, on64))

LAYOUT_CHECK(pointers, sizeof(void*) == 4 || sizeof(void*) == 8);
LAYOUT_CHECK(handles, sizeof(OrvelaneView) == 4 && sizeof(OrvelaneTab) == 4 && sizeof(OrvelaneListener) == 4 &&
                          sizeof(OrvelaneResult) == 4);

SIZE(OrvelaneRect, 16, 16);
FIELD(OrvelaneRect, x, 0, 0);
FIELD(OrvelaneRect, y, 4, 4);
FIELD(OrvelaneRect, width, 8, 8);
FIELD(OrvelaneRect, height, 12, 12);

SIZE(OrvelaneViewParams, 28, 40);
FIELD(OrvelaneViewParams, size, 0, 0);
FIELD(OrvelaneViewParams, address, 4, 8);
FIELD(OrvelaneViewParams, width, 8, 16);
FIELD(OrvelaneViewParams, height, 12, 20);
FIELD(OrvelaneViewParams, frameRate, 16, 24);
FIELD(OrvelaneViewParams, background, 20, 28);
FIELD(OrvelaneViewParams, allowedOrigins, 24, 32);

SIZE(OrvelaneViewCallbacks, 28, 56);
FIELD(OrvelaneViewCallbacks, size, 0, 0);
FIELD(OrvelaneViewCallbacks, onPaint, 4, 8);
FIELD(OrvelaneViewCallbacks, onMessage, 8, 16);
FIELD(OrvelaneViewCallbacks, onLoad, 12, 24);
FIELD(OrvelaneViewCallbacks, onTitle, 16, 32);
FIELD(OrvelaneViewCallbacks, onCursor, 20, 40);
FIELD(OrvelaneViewCallbacks, onClosed, 24, 48);

SIZE(OrvelaneListenerCallbacks, 24, 48);
FIELD(OrvelaneListenerCallbacks, size, 0, 0);
FIELD(OrvelaneListenerCallbacks, onEngineReady, 4, 8);
FIELD(OrvelaneListenerCallbacks, onEngineFailed, 8, 16);
FIELD(OrvelaneListenerCallbacks, onOverlayState, 12, 24);
FIELD(OrvelaneListenerCallbacks, onTabLoaded, 16, 32);
FIELD(OrvelaneListenerCallbacks, onTabClosed, 20, 40);

SIZE(OrvelaneApi, 76, 144);
FIELD(OrvelaneApi, version, 0, 0);
FIELD(OrvelaneApi, size, 4, 4);
FIELD(OrvelaneApi, GetVersionString, 8, 8);
FIELD(OrvelaneApi, GetEngineState, 12, 16);
FIELD(OrvelaneApi, GetOverlayState, 16, 24);
FIELD(OrvelaneApi, AddListener, 20, 32);
FIELD(OrvelaneApi, RemoveListener, 24, 40);
FIELD(OrvelaneApi, OpenTab, 28, 48);
FIELD(OrvelaneApi, CreateView, 32, 56);
FIELD(OrvelaneApi, ResizeView, 36, 64);
FIELD(OrvelaneApi, ShowView, 40, 72);
FIELD(OrvelaneApi, FocusView, 44, 80);
FIELD(OrvelaneApi, SendMouseMove, 48, 88);
FIELD(OrvelaneApi, SendMouseButton, 52, 96);
FIELD(OrvelaneApi, SendMouseWheel, 56, 104);
FIELD(OrvelaneApi, SendKey, 60, 112);
FIELD(OrvelaneApi, RunScript, 64, 120);
FIELD(OrvelaneApi, Navigate, 68, 128);
FIELD(OrvelaneApi, CloseView, 72, 136);

/* The conventions are the header's own: a table of __cdecl functions fits its types also where
   the compiler's default is another (check_c_header.sh builds this with -mrtd, __stdcall). */
#if defined(_MSC_VER)
#define EXPLICIT_CDECL __cdecl
#elif defined(__i386__)
#define EXPLICIT_CDECL __attribute__((cdecl))
#else
#define EXPLICIT_CDECL
#endif
static void EXPLICIT_CDECL Closed(void* user, OrvelaneView view) {
    (void)user;
    (void)view;
}
extern const OrvelaneViewCallbacks CdeclCallbacks;
const OrvelaneViewCallbacks CdeclCallbacks = {sizeof(OrvelaneViewCallbacks), 0, 0, 0, 0, 0, Closed};
