#pragma once
// Threads that a plug-in starts with _beginthread (the module's worker), watched until they
// end: the plug-in's import of msvcrt's _beginthread is pointed at a stand-in that starts the
// thread itself and keeps its handle, so that even a thread that ends at once is seen.
#include <windows.h>

namespace standin {

// Redirects the module's _beginthread import; call right after loading it.
void WatchThreadsStartedBy(HMODULE module);
// How many watched threads were started, and how many of them have ended.
int WatchedThreadsStarted();
int WatchedThreadsEnded();

}  // namespace standin
