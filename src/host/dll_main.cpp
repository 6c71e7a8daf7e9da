/*
 * Forwards the loader's process attach and detach to the plug-in; a failed attach makes loading
 * fail.
 */
#include <windows.h>

#include "host/plugin_entry.h"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    switch (reason) {
    case DLL_PROCESS_ATTACH: return AttachPlugin(instance) ? TRUE : FALSE;
    case DLL_PROCESS_DETACH: DetachPlugin(reserved != nullptr); return TRUE;
    default: return TRUE;
    }
}
