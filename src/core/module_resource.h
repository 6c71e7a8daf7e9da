#pragma once
// The module's own RCDATA resources (101, 102: fonts; 103: the runtime's manifest).
#include <cstddef>

// The bytes of resource `id` of the module (Overlay().moduleHandle); false when it is missing
// or empty. The bytes belong to the module and stay valid while it is loaded.
bool LoadModuleResource(int id, const void*& data, size_t& size);
