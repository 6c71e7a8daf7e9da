#pragma once
// Script command for the frame-time benchmark:
//   frametimes LABEL N   records how long each of the next N frames took (from the start of
//                        one frame of the game's loop to the start of the next: the frame
//                        function, the module's hooks and Present) and then reports
//                        frametimes_LABEL=<microseconds of each frame, separated by spaces>
#include "scenario_script.h"

namespace standin {

void RegisterFrameTimes(ScriptContext& context);
// Called by the game's loop at the start of every frame.
void NoteFrameStart();

}  // namespace standin
