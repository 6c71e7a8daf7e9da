#include "memory_probe.h"

// GetProcessMemoryInfo from kernel32, without psapi.dll.
#define PSAPI_VERSION 2
#include <psapi.h>

#include <string>

namespace standin {
namespace {

// Committed private memory, region by region: what the system calls the private bytes of a
// process (Wine leaves PrivateUsage at 0).
uint64_t PrivateBytes() {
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

}  // namespace

void RegisterMemoryProbe(ScriptContext& context) {
    context.extra["memory"] = [&context](const ScriptStep& step) {
        std::string key = "memory_" + (step.args.empty() ? std::string("now") : step.args[0]);
        PROCESS_MEMORY_COUNTERS counters{};
        counters.cb = sizeof counters;
        if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
            context.report(key, "failed");
            return;
        }
        std::string value = "private=" + std::to_string(PrivateBytes()) +
                            " workingset=" + std::to_string(counters.WorkingSetSize);
        context.report(key, value);
    };
}

}  // namespace standin
