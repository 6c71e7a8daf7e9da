#pragma once
// Script command for the frame-time benchmark:
//   frametimes LABEL N   records how long each of the next N frames took (from the start of
//                        one frame of the game's loop to the start of the next: the frame
//                        function, the module's hooks and Present, less the loop's pacing
//                        sleep when --frame-sleep asks for one) and then reports
//                        frametimes_LABEL=<microseconds of each frame, separated by spaces>
#include "scenario_script.h"

namespace standin {

void RegisterFrameTimes(ScriptContext& context);
// Called by the game's loop at the start of every frame.
void NoteFrameStart();
// Sleeps the milliseconds of the game's frame pacing, which the recorded frame leaves out.
void PaceFrame(unsigned milliseconds);

}  // namespace standin
