/*
 * Finds an RCDATA resource in the overlay's own module and returns its bytes in place.
 */
#include "core/module_resource.h"

#include "core/overlay.h"

bool LoadModuleResource(int id, const void*& data, size_t& size) {
    HMODULE module = Overlay().moduleHandle;
    HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    // Each step runs only if the one before it succeeded. A missing resource, a zero length, or a
    // failed load or lock returns false and leaves data and size unchanged.
    DWORD length = resource ? SizeofResource(module, resource) : 0;
    HGLOBAL loaded = length ? LoadResource(module, resource) : nullptr;
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes) return false;
    data = bytes;
    size = length;
    return true;
}
