/* A plug-in in C that listens to Orvelane through its plain C interface and writes every event
   it hears to events_plugin.log beside itself, one line each:
     ready | failed REASON MESSAGE | state PREVIOUS CURRENT | opened TAB | tab-loaded TAB STATUS |
     tab-closed TAB | second state PREVIOUS CURRENT | second removed RESULT
   Its first listener opens a tab when the engine is ready. Its second listener removes itself
   from inside its first overlay-state callback, so it must hear no further state. */
#include <windows.h>

#include <stdarg.h>
#include <stdio.h>

#include "orvelane_c.h"

static wchar_t LogPath[MAX_PATH + 32];
static CRITICAL_SECTION LogLock;
static const OrvelaneApi* Api;
static OrvelaneListener First, Second;

static void Log(const char* format, ...) {
    char line[512];
    FILE* file;
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    EnterCriticalSection(&LogLock);
    file = _wfopen(LogPath, L"ab");
    if (file) {
        fprintf(file, "%s\n", line);
        fclose(file);
    }
    LeaveCriticalSection(&LogLock);
}

static void ORVELANE_CALL OnReady(void* user) {
    OrvelaneTab tab = 0;
    OrvelaneResult result;
    (void)user;
    Log("ready");
    result = Api->OpenTab("http://events.test/opened", First, &tab);
    Log("opened %u %d", (unsigned)tab, (int)result);
}

static void ORVELANE_CALL OnFailed(void* user, int32_t reason, const char* message) {
    (void)user;
    Log("failed %d %s", (int)reason, message);
}

static void ORVELANE_CALL OnState(void* user, int32_t previous, int32_t current) {
    (void)user;
    Log("state %d %d", (int)previous, (int)current);
}

static void ORVELANE_CALL OnTabLoaded(void* user, OrvelaneTab tab, int32_t status) {
    (void)user;
    Log("tab-loaded %u %d", (unsigned)tab, (int)status);
}

static void ORVELANE_CALL OnTabClosed(void* user, OrvelaneTab tab) {
    (void)user;
    Log("tab-closed %u", (unsigned)tab);
}

static void ORVELANE_CALL OnSecondState(void* user, int32_t previous, int32_t current) {
    (void)user;
    Log("second state %d %d", (int)previous, (int)current);
    Log("second removed %d", (int)Api->RemoveListener(Second));
}

static DWORD WINAPI Start(void* unused) {
    OrvelaneListenerCallbacks first, second;
    int waited;
    (void)unused;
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
    ZeroMemory(&first, sizeof first);
    first.size = sizeof first;
    first.onEngineReady = OnReady;
    first.onEngineFailed = OnFailed;
    first.onOverlayState = OnState;
    first.onTabLoaded = OnTabLoaded;
    first.onTabClosed = OnTabClosed;
    ZeroMemory(&second, sizeof second);
    second.size = sizeof second;
    second.onOverlayState = OnSecondState;
    Log("listening %d %d", (int)Api->AddListener(&first, NULL, &First), (int)Api->AddListener(&second, NULL, &Second));
    return 0;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void* reserved) {
    DWORD length;
    HANDLE thread;
    HMODULE self;
    (void)reserved;
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    DisableThreadLibraryCalls(instance);
    /* Orvelane calls this code until the process ends. */
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       (LPCWSTR)(void*)&DllMain, &self);
    InitializeCriticalSection(&LogLock);
    length = GetModuleFileNameW(instance, LogPath, MAX_PATH);
    while (length > 0 && LogPath[length - 1] != L'\\' && LogPath[length - 1] != L'/') --length;
    lstrcpyW(LogPath + length, L"events_plugin.log");
    thread = CreateThread(NULL, 0, Start, NULL, 0, NULL);
    if (thread) CloseHandle(thread);
    return TRUE;
}
