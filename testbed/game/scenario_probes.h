#pragma once
// Script commands that look at what surrounds the module during a scenario: the engine
// stand-in it loaded, the messages that reached the game's own window procedure, the host's
// cursor patches and calls, files, and colour runs along a line of the back buffer. Waits
// hold the script clock (not the game) until a condition holds, so scenarios need no guessed
// frame numbers.
//
//   waitengine                    until the module's engine is ready (it then gives the
//                                 engine message-loop work for every window message)
//   waitready                     until the module's exported interface reports the engine
//                                 ready (any engine; guarded for 120 s, not 20)
//   waitstate N                   until the module's exported interface reports overlay state N
//   waitdialog RRGGBB N           until the overlay shows a dialog (state 7) drawn as one title
//                                 bar and N buttons of about that colour, on two frames in a row
//   waitquery OP N QUESTION...    until the engine stand-in's answer to QUESTION compares
//                                 to N by OP (eq, ge) as a number
//   waitfile NAME TEXT...         until the file NAME beside the game holds TEXT (a plug-in's
//                                 log line)
//   waitpixel X Y RRGGBB          until the back buffer has about that colour at X, Y
//   waitnopixel X Y RRGGBB        until it no longer has
//   waitdblclick X Y PX PY RRGGBB double-clicks at X, Y until the back buffer has about that
//                                 colour at PX, PY (a missed double-click is tried again)
//   waitms N                      N milliseconds of the game running on (a player's pause)
//   Any other wait that does not end within 20 s reports wait_timeout=<its command line>.
//   waitlimit SECONDS             every later wait is guarded for at least SECONDS (a first
//                                 page in an emulated machine may take minutes)
//
//   records PREFIX                reports records=<the engine record lines starting with
//                                 PREFIX, joined by " | "> (PREFIX "-": all)
//   clearrecords                  forget the engine's records so far
//   drive COMMAND...              StandIn_Drive; reports drive=1|0
//   query QUESTION...             reports query=<QUESTION>:<answer>
//   gamemessages                  reports game_messages=<the input messages the game's window
//                                 procedure received since the last report>, e.g.
//                                 "KD:09 KU:09 CH:61 LD LU"
//   hostcursor                    reports patches=held|released|mixed, cursor_calls=N,M and
//                                 cursor_shown=0|1
//   cursor                        reports cursor=<the game thread's cursor: arrow, hand, ibeam,
//                                 wait, cross, size..., other or none>
//   waitcursor NAME               until the game thread's cursor is that one
//   notifycalls                   reports notify_calls_now=N
//   mark NAME                     creates the empty file NAME beside the game (a test watching
//                                 from outside sees the scenario reach that point)
//   deletefile NAME | hasfile NAME (hasfile_NAME=0|1) | file NAME (file_NAME=<text, "\n"
//                                 for line breaks>)
//   scan Y X0 X1                  reports scan_Y=<runs of one colour on row Y between X0
//                                 and X1> as "X0-X1:RRGGBB ..." (runs of 3 pixels or more)
//   clickhere                     presses the left button where the mouse is, and lets go
//                                 at the next frame
//   moverun|clickrun Y RRGGBB INDEX XOFF
//                                 moves to (or clicks) the INDEX-th run of about that colour
//                                 on row Y (negative: from the end), at its centre or XOFF
//                                 pixels from its left (> 0) or right (< 0) end; reports
//                                 run=X0-X1 or run=none
//   setclipboard TEXT             puts the UTF-8 text on the clipboard (clipboard_set=1|0)
//   waitclipboard TEXT            until the clipboard holds exactly that text ("\n": a line
//                                 break)
//   waitworkerend                 until the threads the module started with _beginthread (its
//                                 worker) have ended, at least one
//   workerthreads                 reports worker_threads=<started>,<ended>
#include <windows.h>

#include <string>

#include "scenario_script.h"

namespace standin {

// Adds the commands above to the script's extra commands.
void RegisterProbes(ScriptContext& context);
// True while a wait holds the script clock; checked once per frame after Present.
bool ScriptHeld(ScriptContext& context);
// Called by the game's window procedure for every message it receives.
void NoteGameMessage(UINT message, WPARAM wParam);
// Adds "waitworkerend" and "workerthreads" (thread_watch.h).
void RegisterWorkerWait(ScriptContext& context);

}  // namespace standin
