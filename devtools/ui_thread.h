#pragma once
// An engine library's UI thread: a task queue with delayed tasks, on which every client callback
// runs. Shared by the DevTools engine and the test bed's engine stand-in.
#include <windows.h>

#include <functional>

namespace engine_ui {

using Task = std::function<void()>;

// Runs a task on a thread of its own that keeps this library loaded until the thread has
// ended, so the library may be freed while the thread is still on its way out (a shutdown
// under the loader lock cannot wait for a thread to exit). False when no thread could be made.
bool StartLibraryThread(Task task);

bool StartUiThread();
// Runs the immediate tasks already queued (and those they queue), then finalTask, and ends the
// thread; delayed tasks are dropped. Returns after the thread ended.
void StopUiThread(Task finalTask);
bool UiThreadRunning();
DWORD UiThreadId();
bool OnUiThread();

// Dropped when the thread is not running.
void PostTask(Task task);
void PostDelayedTask(Task task, unsigned delayMs);
// Runs the task on the UI thread and waits for it; inline when called there. False when the
// thread is not running (the task did not run).
bool RunOnUiThread(const Task& task);

}  // namespace engine_ui
