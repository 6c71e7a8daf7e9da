#pragma once
// The stand-in runs its callbacks on the engine libraries' shared UI thread.
#include "../../devtools/ui_thread.h"

namespace standin {
using namespace engine_ui;
}  // namespace standin
