/* The plug-in stand-in: another author's plug-in, written in C, that reaches the module only
   through its export Orvelane_Get and the interface's function table. The game stand-in loads
   it like any "*.asi"; it writes what it saw to plugin_report.txt beside itself, one
   key=value per line.

   Its checks need the game to stand still twice: before the engine can start (the game is
   held at its first frame, before the device exists), and while it uses the ready engine (so
   the game cannot end under it). A message window of its own on the game's thread does
   that: a posted message makes the game's message pump call the window procedure, which
   waits until the plug-in's thread lets the game go on. */
#include <windows.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/plugin_interface.h"
#include "plugin_client.h"

/* The game's Direct3D device pointer, null until the game created its device. */
#define GAME_DEVICE_ADDRESS ((uintptr_t)0xC97C28)
/* A hang guard for every wait; nothing here is timed. */
#define PATIENCE_MS 20000
#define HOLD_MESSAGE (WM_APP + 1)

typedef size_t(ORV_CDECL* StandInGetRecordsFunction)(char* buffer, size_t capacity);
typedef size_t(ORV_CDECL* StandInQueryFunction)(const char* question, char* buffer, size_t capacity);

static HMODULE Self;
static HWND HoldWindow;
static HANDLE GameHeld, GameReleased;
static char Report[65536];
static size_t ReportLength;

static void Add(const char* key, const char* format, ...) {
    char value[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(value, sizeof value, format, args);
    va_end(args);
    int n = snprintf(Report + ReportLength, sizeof Report - ReportLength, "%s=%s\n", key, value);
    if (n > 0 && (size_t)n < sizeof Report - ReportLength) ReportLength += (size_t)n;
}

static void WriteReport(void) {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(Self, path, MAX_PATH);
    while (n > 0 && path[n - 1] != L'\\' && path[n - 1] != L'/') --n;
    wcscpy(path + n, L"plugin_report.txt");
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written;
    WriteFile(file, Report, (DWORD)ReportLength, &written, NULL);
    CloseHandle(file);
}

static LRESULT CALLBACK HoldWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != HOLD_MESSAGE) return DefWindowProcW(window, message, wParam, lParam);
    SetEvent(GameHeld);
    WaitForSingleObject(GameReleased, 3 * PATIENCE_MS);
    return 0;
}

/* Returns once the game's thread waits in the hold window (false if it never came). */
static bool HoldGame(void) {
    PostMessageW(HoldWindow, HOLD_MESSAGE, 0, 0);
    return WaitForSingleObject(GameHeld, PATIENCE_MS) == WAIT_OBJECT_0;
}

static void ReleaseGame(void) { SetEvent(GameReleased); }

typedef bool (*Condition)(void* argument);

/* Polls until the condition holds; false if it does not within the patience. */
static bool WaitUntil(Condition condition, void* argument) {
    for (DWORD waited = 0; waited < PATIENCE_MS; waited += 10) {
        if (condition(argument)) return true;
        Sleep(10);
    }
    return condition(argument);
}

static bool DeviceExists(void* unused) { return *(void* volatile*)GAME_DEVICE_ADDRESS != NULL; }

static bool EngineReady(void* orvelane) {
    COrvelane* self = (COrvelane*)orvelane;
    return self->vtbl->IsEngineReady(self);
}

static bool ClientCreated(void* client) {
    PluginClientSeen seen;
    PluginClient_Read(client, &seen);
    return seen.created > 0;
}

static bool ClientPainted(void* client) {
    PluginClientSeen seen;
    PluginClient_Read(client, &seen);
    return seen.paints > 0;
}

static bool ClientClosed(void* client) {
    PluginClientSeen seen;
    PluginClient_Read(client, &seen);
    return seen.closed > 0;
}

static bool ClientReleasedByOthers(void* client) { return PluginClient_HasOneRef(client); }

static COrvelane* GetInterface(void) {
    HMODULE module = NULL;
    /* The interface lives as long as the module: keep it loaded while the process runs. */
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, L"orvelane.asi", &module);
    OrvelaneGetFunction get = module ? (OrvelaneGetFunction)(void*)GetProcAddress(module, "Orvelane_Get") : NULL;
    return get ? get() : NULL;
}

static void ConfigPath(wchar_t* path) {
    DWORD n = GetModuleFileNameW(Self, path, MAX_PATH);
    while (n > 0 && path[n - 1] != L'\\' && path[n - 1] != L'/') --n;
    wcscpy(path + n, L"orvelane.json");
}

/* The engine stand-in's records, one report line per record that starts with the prefix. */
static void AddEngineRecords(const char* prefix) {
    HMODULE engine = GetModuleHandleW(L"libcef.dll");
    StandInGetRecordsFunction getRecords =
        engine ? (StandInGetRecordsFunction)(void*)GetProcAddress(engine, "StandIn_GetRecords") : NULL;
    if (!getRecords) return;
    size_t length = getRecords(NULL, 0);
    char* records = (char*)HeapAlloc(GetProcessHeap(), 0, length + 1);
    if (!records) return;
    getRecords(records, length + 1);
    for (char* line = records; *line;) {
        char* end = strchr(line, '\n');
        if (end) *end = '\0';
        if (strncmp(line, prefix, strlen(prefix)) == 0) Add("engine_record", "%s", line);
        if (!end) break;
        line = end + 1;
    }
    HeapFree(GetProcessHeap(), 0, records);
}

static DWORD EngineUiThread(void) {
    HMODULE engine = GetModuleHandleW(L"libcef.dll");
    StandInQueryFunction query = engine ? (StandInQueryFunction)(void*)GetProcAddress(engine, "StandIn_Query") : NULL;
    char answer[32] = "";
    if (query) query("ui-thread", answer, sizeof answer);
    return strtoul(answer, NULL, 10);
}

/* The version slots, readiness, and OpenUrl and CreateView before the engine can exist.
   Returns the client given to CreateView, to be looked at again later. */
static void* CheckBeforeEngine(COrvelane* orvelane) {
    Add("get_same_pointer", "%d", GetInterface() == orvelane);
    Add("version_code", "%08X", orvelane->vtbl->GetVersionCode(orvelane));
    Add("version_number", "%08X", orvelane->vtbl->GetVersionNumber(orvelane));
    Add("version_string", "%s", orvelane->vtbl->GetVersionString(orvelane));
    Add("early_engine_ready", "%d", orvelane->vtbl->IsEngineReady(orvelane));

    orvelane->vtbl->OpenUrl(orvelane, "http://early.test/");
    orvelane->vtbl->OpenUrl(orvelane, NULL);
    void* client = PluginClient_New();
    static const wchar_t address[] = L"http://early.test/view";
    OrvelaneString text = {address, (sizeof address / sizeof address[0]) - 1};
    Add("early_create_view", "%d", orvelane->vtbl->CreateView(orvelane, &client, &text, 30, 0xFF000000u));
    Add("early_client_one_ref", "%d", PluginClient_HasOneRef(client));
    return client;
}

/* SetState with every kind of value: a plain store that GetState and IsOverlayVisible
   read back, which neither notifies the host nor saves the configuration. */
static void CheckStates(COrvelane* orvelane) {
    static const int32_t states[] = {0, 1, 2, 7, 8, 5, 3, -1, 0x7FFFFFFF, 0};
    wchar_t config[MAX_PATH];
    ConfigPath(config);
    DeleteFileW(config);
    for (size_t i = 0; i < sizeof states / sizeof states[0]; ++i) {
        orvelane->vtbl->SetState(orvelane, states[i]);
        char key[32];
        snprintf(key, sizeof key, "state_%ld", (long)states[i]);
        Add(key, "get=%ld visible=%d", (long)orvelane->vtbl->GetState(orvelane),
            orvelane->vtbl->IsOverlayVisible(orvelane));
    }
    Add("config_saved", "%d", GetFileAttributesW(config) != INVALID_FILE_ATTRIBUTES);
}

/* OpenUrl with text and with null, and CreateView with this plug-in's own client, whose
   browser is closed again so the engine lets go of the client. Returns false when the
   client cannot be freed safely (the engine still holds it). */
static bool CheckWithEngine(COrvelane* orvelane) {
    orvelane->vtbl->OpenUrl(orvelane, "http://plugin.test/\xD0\xAF");  /* Cyrillic Ya, UTF-8 */
    orvelane->vtbl->OpenUrl(orvelane, NULL);

    void* client = PluginClient_New();
    static const wchar_t address[] = L"http://plugin.test/view";
    OrvelaneString text = {address, (sizeof address / sizeof address[0]) - 1};
    Add("create_view", "%d", orvelane->vtbl->CreateView(orvelane, &client, &text, 25, 0xFF336699u));
    Add("view_created", "%d", WaitUntil(ClientCreated, client));
    Add("view_painted", "%d", WaitUntil(ClientPainted, client));
    PluginClientSeen seen;
    PluginClient_Read(client, &seen);
    Add("view_created_calls", "%d", seen.created);
    Add("view_created_on_engine_thread", "%d", seen.createdThread != 0 && seen.createdThread == EngineUiThread());
    Add("view_browser_id", "%d", seen.browserId);
    Add("view_paint_size", "%dx%d", seen.paintWidth, seen.paintHeight);

    PluginClient_CloseBrowser(client);
    Add("view_closed", "%d", WaitUntil(ClientClosed, client));
    bool released = WaitUntil(ClientReleasedByOthers, client);
    Add("view_client_released", "%d", released);
    if (released) PluginClient_Release(client);
    return released;
}

static DWORD WINAPI PluginThread(void* unused) {
    bool unloadable = true;
    if (HoldGame()) {
        COrvelane* orvelane = GetInterface();
        Add("interface", "%d", orvelane != NULL);
        void* earlyClient = orvelane ? CheckBeforeEngine(orvelane) : NULL;
        ReleaseGame();

        /* The frame that creates the device starts the module's worker thread; from the next
           frame on the game may stand still while the engine starts. */
        Add("device_seen", "%d", WaitUntil(DeviceExists, NULL));
        if (orvelane && HoldGame()) {
            bool ready = WaitUntil(EngineReady, orvelane);
            Add("engine_ready", "%d", ready);
            CheckStates(orvelane);
            if (ready) unloadable = CheckWithEngine(orvelane);
            PluginClientSeen early;
            PluginClient_Read(earlyClient, &early);
            Add("early_client_created_calls", "%d", early.created);
            Add("early_client_one_ref_at_end", "%d", PluginClient_HasOneRef(earlyClient));
            PluginClient_Release(earlyClient);
            AddEngineRecords("CreateBrowser");
            orvelane->vtbl->SetState(orvelane, 0);
        }
    } else {
        Add("held", "0");
    }
    Add("done", "1");
    WriteReport();
    ReleaseGame();
    /* A client the engine still holds keeps this module's code mapped for good. */
    if (unloadable) FreeLibraryAndExitThread(Self, 0);
    return 0;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void* reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(instance);
        /* The thread's own reference: the module stays mapped until the thread is done. */
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, (const wchar_t*)(void*)&DllMain, &Self);
        GameHeld = CreateEventW(NULL, FALSE, FALSE, NULL);
        GameReleased = CreateEventW(NULL, FALSE, FALSE, NULL);
        WNDCLASSW windowClass = {0};
        windowClass.lpfnWndProc = HoldWindowProc;
        windowClass.hInstance = instance;
        windowClass.lpszClassName = L"OrvelanePluginStandIn";
        RegisterClassW(&windowClass);
        HoldWindow = CreateWindowW(L"OrvelanePluginStandIn", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, instance, NULL);
        HANDLE thread = CreateThread(NULL, 0, PluginThread, NULL, 0, NULL);
        if (thread) CloseHandle(thread);
    } else if (reason == DLL_PROCESS_DETACH && reserved == NULL && HoldWindow) {
        if (GetWindowThreadProcessId(HoldWindow, NULL) == GetCurrentThreadId()) DestroyWindow(HoldWindow);
    }
    return TRUE;
}
