#pragma once
// Script command for the memory benchmark:
//   memory LABEL    reports memory_LABEL=<private bytes> <working set bytes> of the game's
//                   process, as GetProcessMemoryInfo gives them at that point of the scenario
#include "scenario_script.h"

namespace standin {

void RegisterMemoryProbe(ScriptContext& context);

}  // namespace standin
