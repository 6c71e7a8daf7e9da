/*
 * Registers the memory script command, which reads this process's private bytes and working set
 * when a scenario step runs and reports both under a key built from the step's label, or reports
 * failed when GetProcessMemoryInfo fails.
 */
#include "memory_probe.h"

// GetProcessMemoryInfo from kernel32, without psapi.dll.
#define PSAPI_VERSION 2
#include <psapi.h>

#include <string>

#include "private_bytes.h"

namespace standin {

void RegisterMemoryProbe(ScriptContext& context) {
    context.extra["memory"] = [&context](const ScriptStep& step) {
        // Without a label the key is memory_now.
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
