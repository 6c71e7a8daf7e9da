/* Orvelane's plain C interface for other plug-ins in the game process: views of their own
   pages (pixels, input, scripts, page messages), and events of the browser engine, the
   overlay and the tabs they open. Plain C99 and C++, fixed-size types, no C++ object crosses
   it: any compiler that builds 32-bit Windows code can use it (Microsoft's, clang, GCC).

   Reaching it:
       HMODULE module = GetModuleHandleW(L"orvelane.asi");
       OrvelaneGetApiFunction getApi =
           (OrvelaneGetApiFunction)(void*)GetProcAddress(module, "Orvelane_GetApi");
       const OrvelaneApi* api = getApi ? getApi(ORVELANE_API_VERSION) : NULL;
   Orvelane_GetApi returns the table of the version asked for, or NULL for 0 or a version the
   module does not know (an older module than the header). Later versions only append
   functions to the tables and fields to the structures, so a plug-in built against this
   header keeps working with every later module. The table is static: valid from the
   module's load to its unload, never freed.

   Conventions:
   - Every function and callback is __cdecl (ORVELANE_CALL); on x86_64 the one Windows x64
     convention.
   - Texts are UTF-8, zero-terminated. Texts given to Orvelane are copied before the call
     returns; texts given to a callback are valid during that callback only.
   - Functions return ORVELANE_OK (0) or a negative ORVELANE_ERROR_* value; an error changes
     nothing.
   - Handles (views, tabs, listeners) are numbers, never 0, never reused within a run. A handle
     that was closed, removed or never issued is refused with ORVELANE_ERROR_NO_SUCH_HANDLE.
   - Structures passed in start with their size (sizeof of the structure the plug-in was built
     with); Orvelane reads only the fields that size covers, and refuses a size below the
     first version's.

   Threads:
   - Every function of OrvelaneApi may be called on any thread, also from inside any callback.
     None waits for the engine, except RemoveListener (see there).
   - View callbacks (OrvelaneViewCallbacks) run on the engine's UI thread, one at a time, in
     the order the engine reports. Never block there or wait for the game's thread: store what
     you need and act on it on your own thread or in the game's frame.
   - Listener callbacks (OrvelaneListenerCallbacks) run on the game's thread, from the game's
     per-frame function before the game's own frame work, one at a time. Keep them short:
     the game waits for them. Direct3D may be used there. */
#ifndef ORVELANE_C_H
#define ORVELANE_C_H

#include <stddef.h>
#include <stdint.h>

#if defined(_M_IX86) || defined(__i386__)
#if defined(_MSC_VER)
#define ORVELANE_CALL __cdecl
#else
#define ORVELANE_CALL __attribute__((cdecl))
#endif
#else
#define ORVELANE_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of the tables this header describes. */
#define ORVELANE_API_VERSION 1u

/* Results. */
#define ORVELANE_OK 0
#define ORVELANE_ERROR_ARGUMENT (-1)       /* a null pointer, a size or value out of range */
#define ORVELANE_ERROR_TOO_LONG (-2)       /* a text over its cap */
#define ORVELANE_ERROR_NOT_READY (-3)      /* the engine has not started (or failed to) */
#define ORVELANE_ERROR_NO_SUCH_HANDLE (-4) /* a closed, removed or never issued handle */
#define ORVELANE_ERROR_PENDING (-5)        /* the view's browser is still being created */
#define ORVELANE_ERROR_LIMIT (-6)          /* too many views or listeners at once */
#define ORVELANE_ERROR_ENGINE (-7)         /* the engine refused to create the browser */

/* Caps, in bytes of UTF-8 without the terminating zero. */
#define ORVELANE_MAX_ADDRESS_BYTES (2u * 1024u * 1024u) /* addresses, as the browser's own cap */
#define ORVELANE_MAX_SCRIPT_BYTES (1024u * 1024u)       /* RunScript's code */
#define ORVELANE_MAX_ORIGINS_BYTES 4096u                /* a view's allowedOrigins */
#define ORVELANE_MAX_VIEW_SIDE 4096                     /* a view's width and height, in pixels */
#define ORVELANE_MAX_FRAME_RATE 60                      /* frames a second, at least 1 */
#define ORVELANE_MAX_VIEWS 16                           /* views open at once, all plug-ins */
#define ORVELANE_MAX_LISTENERS 64                       /* listeners at once, all plug-ins */
/* What a page may send with window.orvelane.send: the name and the payload's JSON text.
   Messages over a cap, or beyond the rate, are dropped by the engine and never arrive. */
#define ORVELANE_MAX_MESSAGE_NAME_BYTES 256u
#define ORVELANE_MAX_MESSAGE_PAYLOAD_BYTES 65536u
#define ORVELANE_MAX_MESSAGES_PER_SECOND 200

/* The engine's state (GetEngineState). */
#define ORVELANE_ENGINE_STARTING 0
#define ORVELANE_ENGINE_READY 1
#define ORVELANE_ENGINE_FAILED 2

/* Why the engine did not start (onEngineFailed). */
#define ORVELANE_FAILED_NO_OVERLAY 1   /* the overlay cannot draw in this game, so nothing starts */
#define ORVELANE_FAILED_NOT_INSTALLED 2 /* the runtime was not installed (declined or failed) */
#define ORVELANE_FAILED_START 3        /* the engine's library did not load or start */

/* The overlay's state (GetOverlayState, onOverlayState). */
#define ORVELANE_OVERLAY_HIDDEN 0
#define ORVELANE_OVERLAY_WINDOW 1   /* the browser window */
#define ORVELANE_OVERLAY_PASSIVE 2  /* the page drawn translucent, without input */
#define ORVELANE_OVERLAY_DIALOG 7   /* a message or question of Orvelane's installer */
#define ORVELANE_OVERLAY_PROGRESS 8 /* the installer's download window */

/* Load events of a view's main frame (onLoad) and of a tab (onTabLoaded). */
#define ORVELANE_LOAD_STARTED 1  /* code: 0 */
#define ORVELANE_LOAD_FINISHED 2 /* code: the HTTP status (0 for a local file) */
#define ORVELANE_LOAD_FAILED 3   /* code: the network error, negative */

/* Input. Modifier bits of every event. */
#define ORVELANE_MOD_CAPS_LOCK (1u << 0)
#define ORVELANE_MOD_SHIFT (1u << 1)
#define ORVELANE_MOD_CONTROL (1u << 2)
#define ORVELANE_MOD_ALT (1u << 3)
#define ORVELANE_MOD_LEFT_BUTTON (1u << 4)   /* held during a mouse event */
#define ORVELANE_MOD_MIDDLE_BUTTON (1u << 5)
#define ORVELANE_MOD_RIGHT_BUTTON (1u << 6)
#define ORVELANE_MOD_NUM_LOCK (1u << 8)
#define ORVELANE_MOD_KEYPAD (1u << 9)
/* Mouse buttons. */
#define ORVELANE_BUTTON_LEFT 0
#define ORVELANE_BUTTON_MIDDLE 1
#define ORVELANE_BUTTON_RIGHT 2
/* Key events: a key went down or up (its Windows virtual key), or a character was typed. */
#define ORVELANE_KEY_DOWN 0
#define ORVELANE_KEY_UP 2
#define ORVELANE_KEY_CHAR 3

/* The page's cursor (onCursor); other values are further kinds of the engine's. */
#define ORVELANE_CURSOR_POINTER 0
#define ORVELANE_CURSOR_CROSS 1
#define ORVELANE_CURSOR_HAND 2
#define ORVELANE_CURSOR_IBEAM 3
#define ORVELANE_CURSOR_WAIT 4
#define ORVELANE_CURSOR_NONE 42

typedef int32_t OrvelaneResult;
typedef uint32_t OrvelaneView;
typedef uint32_t OrvelaneTab;
typedef uint32_t OrvelaneListener;

typedef struct OrvelaneRect {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
} OrvelaneRect;

/* What CreateView makes. */
typedef struct OrvelaneViewParams {
    uint32_t size;              /* sizeof(OrvelaneViewParams) */
    const char* address;        /* the first page; at most ORVELANE_MAX_ADDRESS_BYTES */
    int32_t width;              /* 1 to ORVELANE_MAX_VIEW_SIDE */
    int32_t height;             /* 1 to ORVELANE_MAX_VIEW_SIDE */
    int32_t frameRate;          /* 1 to ORVELANE_MAX_FRAME_RATE */
    uint32_t background;        /* ARGB, shown where the page draws nothing */
    const char* allowedOrigins; /* origins whose pages may send page messages, separated by
                                   spaces, as location.origin writes them
                                   ("http://127.0.0.1:8080", "file://" for local files); NULL
                                   or "": none. At most 32 are used. */
} OrvelaneViewParams;

/* A view's callbacks, on the engine's UI thread. Any may be NULL. The table is copied by
   CreateView. `user` is the pointer given to CreateView. */
typedef struct OrvelaneViewCallbacks {
    uint32_t size; /* sizeof(OrvelaneViewCallbacks) */
    /* New pixels: the whole view, BGRA, `width` x `height`, rows of width * 4 bytes, top row
       first, valid during the call only; `dirty` lists the `dirtyCount` rectangles that
       changed since the last paint. */
    void(ORVELANE_CALL* onPaint)(void* user, OrvelaneView view, const void* bgra, int32_t width, int32_t height,
                                 const OrvelaneRect* dirty, uint32_t dirtyCount);
    /* The page called window.orvelane.send(name, payload): the payload as its JSON text,
       `payloadBytes` long. Treat it as input from the web. */
    void(ORVELANE_CALL* onMessage)(void* user, OrvelaneView view, const char* name, const char* payloadJson,
                                   uint32_t payloadBytes);
    /* The main frame started, finished or failed loading (ORVELANE_LOAD_*). The browser
       takes input and scripts from the first ORVELANE_LOAD_STARTED on. */
    void(ORVELANE_CALL* onLoad)(void* user, OrvelaneView view, int32_t event, int32_t code);
    /* The page's title changed. */
    void(ORVELANE_CALL* onTitle)(void* user, OrvelaneView view, const char* title);
    /* The page wants this cursor over it (ORVELANE_CURSOR_*); `handle` is the HCURSOR to
       show with SetCursor, or NULL. */
    void(ORVELANE_CALL* onCursor)(void* user, OrvelaneView view, int32_t cursor, void* handle);
    /* The view is gone: closed by CloseView, or by the engine (its page crashed, the engine
       ended). The last callback of the view, exactly once; free what `user` points to here. */
    void(ORVELANE_CALL* onClosed)(void* user, OrvelaneView view);
} OrvelaneViewCallbacks;

/* A listener's callbacks, on the game's thread. Any may be NULL. The table is copied by
   AddListener. `user` is the pointer given to AddListener. */
typedef struct OrvelaneListenerCallbacks {
    uint32_t size; /* sizeof(OrvelaneListenerCallbacks) */
    /* The engine started. Called once for each listener: in the first frame after it was
       added when the engine was already running. */
    void(ORVELANE_CALL* onEngineReady)(void* user);
    /* The engine will not start in this run (ORVELANE_FAILED_*); `message` says why, as the
       player was told, or "". Once for each listener, like onEngineReady. */
    void(ORVELANE_CALL* onEngineFailed)(void* user, int32_t reason, const char* message);
    /* What the overlay shows changed (ORVELANE_OVERLAY_*), as seen from frame to frame. */
    void(ORVELANE_CALL* onOverlayState)(void* user, int32_t previous, int32_t current);
    /* A tab opened with OpenTab naming this listener finished loading its main frame
       (ORVELANE_LOAD_FINISHED with the HTTP status), again after every later load. */
    void(ORVELANE_CALL* onTabLoaded)(void* user, OrvelaneTab tab, int32_t httpStatus);
    /* That tab was closed (by the player, or with the engine); its handle is no longer
       reported. */
    void(ORVELANE_CALL* onTabClosed)(void* user, OrvelaneTab tab);
} OrvelaneListenerCallbacks;

typedef struct OrvelaneApi {
    uint32_t version; /* the version of this table: at least the one asked for */
    uint32_t size;    /* sizeof(OrvelaneApi) of that version */

    /* The product's version, "3.9-alpha"; static. */
    const char*(ORVELANE_CALL* GetVersionString)(void);
    /* ORVELANE_ENGINE_STARTING, _READY or _FAILED. */
    int32_t(ORVELANE_CALL* GetEngineState)(void);
    /* ORVELANE_OVERLAY_*, or another value a plug-in stored through the C++ interface. */
    int32_t(ORVELANE_CALL* GetOverlayState)(void);

    /* Events. AddListener stores *listener; at most ORVELANE_MAX_LISTENERS at once. After
       RemoveListener returns, none of the listener's callbacks is called again: called from
       inside a callback (the game's thread) it returns at once; called on another thread
       while a callback of that listener runs, it waits until the callback has returned. */
    OrvelaneResult(ORVELANE_CALL* AddListener)(const OrvelaneListenerCallbacks* callbacks, void* user,
                                                OrvelaneListener* listener);
    OrvelaneResult(ORVELANE_CALL* RemoveListener)(OrvelaneListener listener);

    /* Opens a new tab in the browser window for the address (NULL: an empty address) and
       makes it the active tab; the window itself opens when the player opens it. `listener`
       (0: none) hears the tab's onTabLoaded and onTabClosed. *tab (may be NULL) receives the
       tab's handle, valid until onTabClosed. ORVELANE_ERROR_NOT_READY before the engine
       runs. */
    OrvelaneResult(ORVELANE_CALL* OpenTab)(const char* address, OrvelaneListener listener, OrvelaneTab* tab);

    /* Views: off-screen browsers of the plug-in's own, never tabs. CreateView stores *view
       and starts the browser; the view's callbacks follow on the engine's UI thread. At most
       ORVELANE_MAX_VIEWS views exist at once (a closed view counts until its onClosed). */
    OrvelaneResult(ORVELANE_CALL* CreateView)(const OrvelaneViewParams* params, const OrvelaneViewCallbacks* callbacks,
                                               void* user, OrvelaneView* view);
    /* A new size (1 to ORVELANE_MAX_VIEW_SIDE); the next paint has it. */
    OrvelaneResult(ORVELANE_CALL* ResizeView)(OrvelaneView view, int32_t width, int32_t height);
    /* A hidden view does not paint (and costs little) until shown again. Views start shown. */
    OrvelaneResult(ORVELANE_CALL* ShowView)(OrvelaneView view, int32_t visible);
    /* Gives the page keyboard focus, or takes it. */
    OrvelaneResult(ORVELANE_CALL* FocusView)(OrvelaneView view, int32_t focused);
    /* Mouse input at view coordinates; `leave` nonzero: the mouse left the view. The input
       functions return ORVELANE_ERROR_PENDING until the browser exists (see onLoad). */
    OrvelaneResult(ORVELANE_CALL* SendMouseMove)(OrvelaneView view, int32_t x, int32_t y, uint32_t modifiers,
                                                  int32_t leave);
    /* A press (up 0) or release (up nonzero) of ORVELANE_BUTTON_*; clickCount 2 for the
       second press of a double click (1 to 3). */
    OrvelaneResult(ORVELANE_CALL* SendMouseButton)(OrvelaneView view, int32_t x, int32_t y, int32_t button,
                                                    int32_t up, int32_t clickCount, uint32_t modifiers);
    /* Wheel turns, 120 a notch: deltaY positive away from the user, deltaX to the right. */
    OrvelaneResult(ORVELANE_CALL* SendMouseWheel)(OrvelaneView view, int32_t x, int32_t y, int32_t deltaX,
                                                   int32_t deltaY, uint32_t modifiers);
    /* ORVELANE_KEY_DOWN or _UP with a Windows virtual key in `key`, or ORVELANE_KEY_CHAR with
       a Unicode code point (at most 0x10FFFF, no surrogate) in `key`. */
    OrvelaneResult(ORVELANE_CALL* SendKey)(OrvelaneView view, int32_t type, uint32_t key, uint32_t modifiers);
    /* Runs the script in the page's main frame, in the page's own world; returns at once, the
       result is not reported (send it back with window.orvelane.send). A script that arrives
       before the page has loaded is lost with the blank document: start from onLoad's
       ORVELANE_LOAD_FINISHED. At most ORVELANE_MAX_SCRIPT_BYTES. */
    OrvelaneResult(ORVELANE_CALL* RunScript)(OrvelaneView view, const char* code);
    /* Loads another address in the view (before the browser exists: once it does). */
    OrvelaneResult(ORVELANE_CALL* Navigate)(OrvelaneView view, const char* address);
    /* Closes the view: the handle is refused from now on, and after this returns no callback
       of the view starts but onClosed (one already running on the engine's thread finishes;
       onClosed comes after it). */
    OrvelaneResult(ORVELANE_CALL* CloseView)(OrvelaneView view);
} OrvelaneApi;

typedef const OrvelaneApi*(ORVELANE_CALL* OrvelaneGetApiFunction)(uint32_t version);

#ifdef __cplusplus
}
#endif

#endif
