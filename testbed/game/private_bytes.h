#pragma once
// The private bytes of this process as the system counts them: committed private memory,
// summed region by region (Wine leaves PROCESS_MEMORY_COUNTERS_EX.PrivateUsage at 0). Shared by
// the game stand-in's memory probe and the tests that watch their own memory.
#include <windows.h>

#include <cstdint>

namespace standin {

inline uint64_t PrivateBytes() {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    uint64_t total = 0;
    auto at = static_cast<const char*>(system.lpMinimumApplicationAddress);
    MEMORY_BASIC_INFORMATION region;
    while (at < system.lpMaximumApplicationAddress && VirtualQuery(at, &region, sizeof region) == sizeof region) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
        at = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    }
    return total;
}

}  // namespace standin
