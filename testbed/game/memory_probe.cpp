#include "memory_probe.h"

// GetProcessMemoryInfo from kernel32, without psapi.dll.
#define PSAPI_VERSION 2
#include <psapi.h>

#include <string>

namespace standin {

void RegisterMemoryProbe(ScriptContext& context) {
    context.extra["memory"] = [&context](const ScriptStep& step) {
        PROCESS_MEMORY_COUNTERS_EX counters{};
        counters.cb = sizeof counters;
        std::string label = step.args.empty() ? "now" : step.args[0];
        if (!GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                                  sizeof counters)) {
            context.report("memory_" + label, "failed");
            return;
        }
        context.report("memory_" + label,
                       std::to_string(counters.PrivateUsage) + " " + std::to_string(counters.WorkingSetSize));
    };
}

}  // namespace standin
