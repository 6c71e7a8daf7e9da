/* The HUD example plug-in written in plain C against Orvelane's C interface (orvelane_c.h)
   alone: the same HUD as hud_example.cpp, built by any C compiler. It
     - waits for Orvelane's engine through a listener (no polling of the engine),
     - makes a view of its own showing hud.html and draws its pixels into the game's Direct3D 9
       device every frame, from a texture of its own, copying only the rectangles that changed,
     - forwards the player's clicks on the HUD to the page,
     - hears the page's button (window.orvelane.send, allowed for its page's origin only),
     - and shows how often the game heard it in the page, with RunScript.
   It writes what happens to hud_example_c.log beside itself. The page's address comes from
   hud_example_c.txt beside it ("page=<address>"), by default hud.html beside it.

   Threads: the loader's thread only starts a short thread that finds Orvelane and adds the
   listener. The listener's callbacks and Present and the window procedure run on the game's
   thread; the view's callbacks (pixels, messages, loads) on the engine's UI thread. The pixels
   they share sit under one lock; the counters are interlocked. */
#define COBJMACROS
#include <windows.h>
#include <d3d9.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "orvelane_c.h"

/* The HUD's place on the screen and the size of its page. */
#define HUD_X 16
#define HUD_Y 16
#define HUD_WIDTH 320
#define HUD_HEIGHT 120
/* The game's Direct3D device pointer, null until the game created its device. */
#define GAME_DEVICE_ADDRESS ((uintptr_t)0xC97C28)
/* IDirect3DDevice9's Present in its table of functions. */
#define PRESENT_SLOT 17
#define ADDRESS_CAPACITY 2048

static HMODULE Self;
static wchar_t Folder[MAX_PATH]; /* this plug-in's folder, with a separator */
static CRITICAL_SECTION LogLock, PixelLock;

static const OrvelaneApi* Api;
static OrvelaneView View;          /* game thread */
static int32_t OverlayState;       /* game thread, from the listener */
static volatile LONG Loaded;       /* the page has loaded: the counter may go in */
static volatile LONG NewDocument;  /* a page loaded since the counter last went in */
static volatile LONG ButtonPresses;
static LONG ShownPresses = -1;     /* game thread; -1: show the counter again */

/* The page's pixels as the engine painted them, and the part not yet uploaded. */
static uint32_t Pixels[HUD_WIDTH * HUD_HEIGHT];
static RECT Changed;
static BOOL HasChanges;

/* A file beside the plug-in. */
static void PathBeside(wchar_t* path, const wchar_t* name) {
    wcscpy(path, Folder);
    wcscat(path, name);
}

static void Log(const char* format, ...) {
    wchar_t path[MAX_PATH + 32];
    char line[512];
    va_list args;
    FILE* file;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    PathBeside(path, L"hud_example_c.log");
    EnterCriticalSection(&LogLock);
    file = _wfopen(path, L"ab");
    if (file) {
        fprintf(file, "%s\n", line);
        fclose(file);
    }
    LeaveCriticalSection(&LogLock);
}

/* The page's address from hud_example_c.txt, or hud.html beside the plug-in. */
static void PageAddress(char* address, size_t capacity) {
    wchar_t path[MAX_PATH + 32];
    char line[ADDRESS_CAPACITY];
    FILE* file;
    address[0] = 0;
    PathBeside(path, L"hud_example_c.txt");
    file = _wfopen(path, L"rb");
    if (file) {
        while (fgets(line, sizeof line, file)) {
            line[strcspn(line, "\r\n")] = 0;
            if (strncmp(line, "page=", 5) == 0) snprintf(address, capacity, "%s", line + 5);
        }
        fclose(file);
    }
    if (address[0]) return;
    {
        char folder[MAX_PATH * 3];
        char* c;
        WideCharToMultiByte(CP_UTF8, 0, Folder, -1, folder, sizeof folder, NULL, NULL);
        for (c = folder; *c; ++c)
            if (*c == '\\') *c = '/';
        snprintf(address, capacity, "file:///%shud.html", folder);
    }
}

/* The origin of an address as the allow-list names it: "scheme://host[:port]", or "file://". */
static void OriginOf(const char* address, char* origin, size_t capacity) {
    const char* host = strstr(address, "://");
    size_t length;
    if (strncmp(address, "file:", 5) == 0 || !host) {
        snprintf(origin, capacity, "%s", host ? "file://" : "");
        return;
    }
    length = (size_t)(host + 3 - address) + strcspn(host + 3, "/?#");
    snprintf(origin, capacity, "%.*s", (int)length, address);
}

/* ---- the view's callbacks, on the engine's UI thread --------------------------------- */

static void ORVELANE_CALL OnPaint(void* user, OrvelaneView view, const void* bgra, int32_t width, int32_t height,
                                  const OrvelaneRect* dirty, uint32_t dirtyCount) {
    const uint32_t* source = (const uint32_t*)bgra;
    uint32_t i;
    int32_t y;
    (void)user;
    (void)view;
    if (width != HUD_WIDTH || height != HUD_HEIGHT) return;
    EnterCriticalSection(&PixelLock);
    for (i = 0; i < dirtyCount; ++i) {
        RECT rect = {dirty[i].x, dirty[i].y, dirty[i].x + dirty[i].width, dirty[i].y + dirty[i].height};
        RECT whole = {0, 0, HUD_WIDTH, HUD_HEIGHT};
        if (!IntersectRect(&rect, &rect, &whole)) continue;
        for (y = rect.top; y < rect.bottom; ++y)
            memcpy(&Pixels[y * HUD_WIDTH + rect.left], &source[y * HUD_WIDTH + rect.left],
                   (size_t)(rect.right - rect.left) * sizeof(uint32_t));
        if (HasChanges) UnionRect(&Changed, &Changed, &rect);
        else Changed = rect;
        HasChanges = TRUE;
    }
    LeaveCriticalSection(&PixelLock);
}

static void ORVELANE_CALL OnMessage(void* user, OrvelaneView view, const char* name, const char* payloadJson,
                                    uint32_t payloadBytes) {
    (void)user;
    (void)view;
    Log("message %s %.*s", name, (int)(payloadBytes < 200 ? payloadBytes : 200), payloadJson);
    if (strcmp(name, "button") == 0) InterlockedIncrement(&ButtonPresses);
}

static void ORVELANE_CALL OnLoad(void* user, OrvelaneView view, int32_t event, int32_t code) {
    static LONG created;
    (void)user;
    (void)view;
    if (event == ORVELANE_LOAD_STARTED && InterlockedExchange(&created, 1) == 0) Log("view created");
    if (event != ORVELANE_LOAD_FINISHED) return;
    Log("page loaded %d", (int)code);
    InterlockedExchange(&NewDocument, 1);
    InterlockedExchange(&Loaded, 1);
}

static void ORVELANE_CALL OnClosed(void* user, OrvelaneView view) {
    (void)user;
    (void)view;
    InterlockedExchange(&Loaded, 0);
    Log("view closed");
}

/* ---- drawing, on the game's thread ---------------------------------------------------- */

typedef HRESULT(WINAPI* PresentFunction)(IDirect3DDevice9*, const RECT*, const RECT*, HWND, const RGNDATA*);
static PresentFunction OriginalPresent;
static IDirect3DTexture9* HudTexture; /* managed: it survives a device reset */
static WNDPROC OriginalWindowProc;

typedef struct HudVertex {
    float x, y, z, rhw, u, v;
} HudVertex;

/* A new document shows the counter again; the counter goes in whenever it changed. */
static void UpdateCounter(void) {
    char script[64];
    LONG presses = ButtonPresses;
    if (InterlockedExchange(&NewDocument, 0)) ShownPresses = -1;
    if (!Loaded || presses == ShownPresses) return;
    snprintf(script, sizeof script, "hud.setCounter(%ld);", presses);
    if (Api->RunScript(View, script) != ORVELANE_OK) return;
    ShownPresses = presses;
    Log("counter %ld", presses);
}

static void UploadPixels(IDirect3DDevice9* device) {
    D3DLOCKED_RECT locked;
    RECT changed;
    LONG y;
    if (!HudTexture && FAILED(IDirect3DDevice9_CreateTexture(device, HUD_WIDTH, HUD_HEIGHT, 1, 0, D3DFMT_A8R8G8B8,
                                                             D3DPOOL_MANAGED, &HudTexture, NULL)))
        return;
    EnterCriticalSection(&PixelLock);
    changed = Changed;
    if (HasChanges && SUCCEEDED(IDirect3DTexture9_LockRect(HudTexture, 0, &locked, &changed, 0))) {
        for (y = changed.top; y < changed.bottom; ++y)
            memcpy((uint8_t*)locked.pBits + (size_t)(y - changed.top) * (size_t)locked.Pitch,
                   &Pixels[y * HUD_WIDTH + changed.left], (size_t)(changed.right - changed.left) * sizeof(uint32_t));
        IDirect3DTexture9_UnlockRect(HudTexture, 0);
        HasChanges = FALSE;
    }
    LeaveCriticalSection(&PixelLock);
}

static void DrawHud(IDirect3DDevice9* device) {
    IDirect3DStateBlock9* saved = NULL;
    /* Texel centres on pixel centres. */
    const float left = HUD_X - 0.5f, top = HUD_Y - 0.5f, right = left + HUD_WIDTH, bottom = top + HUD_HEIGHT;
    const HudVertex quad[4] = {
        {left, top, 0, 1, 0, 0}, {right, top, 0, 1, 1, 0}, {left, bottom, 0, 1, 0, 1}, {right, bottom, 0, 1, 1, 1}};
    if (FAILED(IDirect3DDevice9_CreateStateBlock(device, D3DSBT_ALL, &saved))) return; /* the game's, put back below */
    IDirect3DDevice9_SetPixelShader(device, NULL);
    IDirect3DDevice9_SetVertexShader(device, NULL);
    IDirect3DDevice9_SetFVF(device, D3DFVF_XYZRHW | D3DFVF_TEX1);
    IDirect3DDevice9_SetRenderState(device, D3DRS_ZENABLE, FALSE);
    IDirect3DDevice9_SetRenderState(device, D3DRS_LIGHTING, FALSE);
    IDirect3DDevice9_SetRenderState(device, D3DRS_FOGENABLE, FALSE);
    IDirect3DDevice9_SetRenderState(device, D3DRS_CULLMODE, D3DCULL_NONE);
    IDirect3DDevice9_SetRenderState(device, D3DRS_SCISSORTESTENABLE, FALSE);
    IDirect3DDevice9_SetRenderState(device, D3DRS_ALPHABLENDENABLE, FALSE);
    IDirect3DDevice9_SetTexture(device, 0, (IDirect3DBaseTexture9*)HudTexture);
    IDirect3DDevice9_SetTextureStageState(device, 0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    IDirect3DDevice9_SetTextureStageState(device, 0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    IDirect3DDevice9_SetTextureStageState(device, 1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    IDirect3DDevice9_SetSamplerState(device, 0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    IDirect3DDevice9_SetSamplerState(device, 0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    if (SUCCEEDED(IDirect3DDevice9_BeginScene(device))) {
        IDirect3DDevice9_DrawPrimitiveUP(device, D3DPT_TRIANGLESTRIP, 2, quad, sizeof(HudVertex));
        IDirect3DDevice9_EndScene(device);
    }
    IDirect3DStateBlock9_Apply(saved);
    IDirect3DStateBlock9_Release(saved);
}

static BOOL InsideHud(LPARAM lParam, int32_t* x, int32_t* y) {
    *x = (short)LOWORD(lParam) - HUD_X;
    *y = (short)HIWORD(lParam) - HUD_Y;
    return *x >= 0 && *y >= 0 && *x < HUD_WIDTH && *y < HUD_HEIGHT;
}

/* Clicks on the HUD go to its page, not to the game; everything else passes on. While
   Orvelane's own browser window is open it owns the input. */
static LRESULT CALLBACK HudWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    int32_t x, y;
    BOOL mouse = message == WM_MOUSEMOVE || message == WM_LBUTTONDOWN || message == WM_LBUTTONUP;
    if (mouse && OverlayState != ORVELANE_OVERLAY_WINDOW && InsideHud(lParam, &x, &y)) {
        Api->SendMouseMove(View, x, y, 0, 0);
        if (message == WM_MOUSEMOVE) return CallWindowProcW(OriginalWindowProc, window, message, wParam, lParam);
        Api->SendMouseButton(View, x, y, ORVELANE_BUTTON_LEFT, message == WM_LBUTTONUP, 1, 0);
        return 0;
    }
    return CallWindowProcW(OriginalWindowProc, window, message, wParam, lParam);
}

static HRESULT WINAPI HudPresent(IDirect3DDevice9* device, const RECT* source, const RECT* dest, HWND window,
                                 const RGNDATA* dirty) {
    if (!OriginalWindowProc) {
        D3DDEVICE_CREATION_PARAMETERS creation;
        if (SUCCEEDED(IDirect3DDevice9_GetCreationParameters(device, &creation)) && creation.hFocusWindow)
            OriginalWindowProc =
                (WNDPROC)SetWindowLongPtrW(creation.hFocusWindow, GWLP_WNDPROC, (LONG_PTR)&HudWindowProc);
    }
    UpdateCounter();
    UploadPixels(device);
    if (HudTexture) DrawHud(device);
    return OriginalPresent(device, source, dest, window, dirty);
}

/* Puts HudPresent in the device's table of functions; the game's next Present calls it. */
static BOOL HookPresent(IDirect3DDevice9* device) {
    void** slot = *(void***)device + PRESENT_SLOT;
    DWORD protection;
    if (!VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &protection)) return FALSE;
    OriginalPresent = (PresentFunction)*slot;
    InterlockedExchangePointer(slot, (void*)&HudPresent);
    VirtualProtect(slot, sizeof(void*), protection, &protection);
    return TRUE;
}

/* ---- the listener's callbacks, on the game's thread ----------------------------------- */

static void ORVELANE_CALL OnEngineReady(void* user) {
    char address[ADDRESS_CAPACITY], origin[ADDRESS_CAPACITY];
    OrvelaneViewParams params;
    OrvelaneViewCallbacks callbacks;
    OrvelaneResult result;
    IDirect3DDevice9* device;
    (void)user;
    PageAddress(address, sizeof address);
    OriginOf(address, origin, sizeof origin);
    memset(&params, 0, sizeof params);
    params.size = sizeof params;
    params.address = address;
    params.width = HUD_WIDTH;
    params.height = HUD_HEIGHT;
    params.frameRate = 30;
    params.background = 0xFF202830;
    params.allowedOrigins = origin; /* only our own page may talk to us */
    memset(&callbacks, 0, sizeof callbacks);
    callbacks.size = sizeof callbacks;
    callbacks.onPaint = OnPaint;
    callbacks.onMessage = OnMessage;
    callbacks.onLoad = OnLoad;
    callbacks.onClosed = OnClosed;
    result = Api->CreateView(&params, &callbacks, NULL, &View);
    if (result != ORVELANE_OK) {
        Log("no view (%d)", (int)result);
        return;
    }
    Log("view asked for %s", address);
    device = *(IDirect3DDevice9* volatile*)GAME_DEVICE_ADDRESS;
    if (!device || !HookPresent(device)) Log("no device");
}

static void ORVELANE_CALL OnEngineFailed(void* user, int32_t reason, const char* message) {
    (void)user;
    Log("no browser engine (%d) %s", (int)reason, message);
}

static void ORVELANE_CALL OnOverlayState(void* user, int32_t previous, int32_t current) {
    (void)user;
    (void)previous;
    OverlayState = current;
}

/* ---- start ----------------------------------------------------------------------------- */

static DWORD WINAPI Start(void* unused) {
    OrvelaneListenerCallbacks listener;
    OrvelaneListener added;
    int waited;
    (void)unused;
    /* Plug-ins load in any order: give Orvelane a minute to be there. */
    for (waited = 0; waited < 600 && !Api; ++waited) {
        HMODULE module = GetModuleHandleW(L"orvelane.asi");
        OrvelaneGetApiFunction getApi =
            module ? (OrvelaneGetApiFunction)(void*)GetProcAddress(module, "Orvelane_GetApi") : NULL;
        Api = getApi ? getApi(ORVELANE_API_VERSION) : NULL;
        if (!Api) Sleep(100);
    }
    if (!Api) {
        Log("no Orvelane");
        return 0;
    }
    memset(&listener, 0, sizeof listener);
    listener.size = sizeof listener;
    listener.onEngineReady = OnEngineReady;
    listener.onEngineFailed = OnEngineFailed;
    listener.onOverlayState = OnOverlayState;
    if (Api->AddListener(&listener, NULL, &added) != ORVELANE_OK) Log("no listener");
    return 0;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void* reserved) {
    DWORD length;
    HANDLE thread;
    (void)reserved;
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    DisableThreadLibraryCalls(instance);
    /* Code the game and the engine call back stays mapped for the process's life. */
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN, (LPCWSTR)(void*)&DllMain,
                       &Self);
    InitializeCriticalSection(&LogLock);
    InitializeCriticalSection(&PixelLock);
    length = GetModuleFileNameW(instance, Folder, MAX_PATH);
    while (length > 0 && Folder[length - 1] != L'\\' && Folder[length - 1] != L'/') --length;
    Folder[length] = 0;
    thread = CreateThread(NULL, 0, Start, NULL, 0, NULL);
    if (thread) CloseHandle(thread);
    return TRUE;
}
