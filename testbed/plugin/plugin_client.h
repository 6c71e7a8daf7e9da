/* The plug-in stand-in's own browser client, made in C++ (engine clients are C++ objects of
   the engine interface) and reached from the C plug-in through these functions. */
#pragma once
#include <windows.h>

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What the client has heard from the engine so far. */
typedef struct PluginClientSeen {
    int created;             /* OnAfterCreated calls */
    DWORD createdThread;     /* the thread of the first one */
    int browserId;           /* its browser's identifier */
    int paints;              /* OnPaint calls of the view */
    int paintWidth, paintHeight;
    int closed;              /* OnBeforeClose calls */
} PluginClientSeen;

/* The view rectangle the client asks for. */
enum { PluginViewWidth = 320, PluginViewHeight = 200 };

/* A new client as a CefClient pointer carrying one reference, the caller's. */
void* PluginClient_New(void);
void PluginClient_Release(void* client);
bool PluginClient_HasOneRef(void* client);
void PluginClient_Read(void* client, PluginClientSeen* seen);
/* Asks the engine to close the client's browser, if it has one. */
void PluginClient_CloseBrowser(void* client);

#ifdef __cplusplus
}
#endif
