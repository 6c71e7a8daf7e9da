#pragma once
// Script command for the memory benchmark:
//   memory LABEL    reports memory_LABEL=private=<bytes> workingset=<bytes> for the game's
//                   process at that point of the scenario: private bytes as the system counts
//                   them (committed private memory) and the working set from
//                   GetProcessMemoryInfo
#include "scenario_script.h"

namespace standin {

void RegisterMemoryProbe(ScriptContext& context);

}  // namespace standin
