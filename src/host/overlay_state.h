#pragma once
// What the overlay does. A plain 32-bit value written by several threads and read anew at
// every use; atomic so those reads and writes are well defined, relaxed because nothing
// else is published through it.
#include <atomic>
#include <cstdint>

enum OverlayStateValue : int32_t {
    Hidden = 0,
    Window = 1,
    Passive = 2,
    Dialog = 7,
    Progress = 8,
};

extern std::atomic<int32_t> OverlayState;
