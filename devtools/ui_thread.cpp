#include "ui_thread.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <thread>

namespace engine_ui {
namespace {

using Clock = std::chrono::steady_clock;

std::mutex QueueMutex;
std::condition_variable QueueChanged;
std::deque<Task> Immediate;
std::multimap<Clock::time_point, Task> Delayed;  // equal times keep posting order
bool Running = false;
bool Stopping = false;
bool Finished = false;  // the thread left its loop
DWORD ThreadId = 0;

void ThreadMain() {
    std::unique_lock<std::mutex> lock(QueueMutex);
    ThreadId = GetCurrentThreadId();
    QueueChanged.notify_all();
    for (;;) {
        if (!Stopping) {
            auto now = Clock::now();
            while (!Delayed.empty() && Delayed.begin()->first <= now) {
                Immediate.push_back(std::move(Delayed.begin()->second));
                Delayed.erase(Delayed.begin());
            }
        }
        if (!Immediate.empty()) {
            Task task = std::move(Immediate.front());
            Immediate.pop_front();
            lock.unlock();
            // A task that runs out of memory on what a page sent drops that work, not the game.
            try {
                task();
            } catch (const std::bad_alloc&) {
            }
            task = nullptr;  // its captures go before the lock is taken again
            lock.lock();
            continue;
        }
        if (Stopping) {
            Finished = true;
            QueueChanged.notify_all();
            return;
        }
        if (Delayed.empty())
            QueueChanged.wait(lock);
        else
            QueueChanged.wait_until(lock, Delayed.begin()->first);
    }
}

struct LibraryThread {
    Task task;
    HMODULE library;  // a reference of the thread's own, given up as it exits
};

DWORD WINAPI LibraryThreadMain(void* parameter) {
    auto thread = static_cast<LibraryThread*>(parameter);
    HMODULE library = thread->library;
    thread->task();
    delete thread;
    FreeLibraryAndExitThread(library, 0);
}

}  // namespace

bool StartLibraryThread(Task task) {
    // The reference is taken here, before the thread exists, and given up by the thread.
    HMODULE library = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&LibraryThreadMain), &library);
    auto thread = new LibraryThread{std::move(task), library};
    HANDLE handle = CreateThread(nullptr, 0, &LibraryThreadMain, thread, 0, nullptr);
    if (handle) {
        CloseHandle(handle);
        return true;
    }
    delete thread;
    FreeLibrary(library);
    return false;
}

bool StartUiThread() {
    std::unique_lock<std::mutex> lock(QueueMutex);
    if (Running) return false;
    Running = true;
    Stopping = false;
    Finished = false;
    ThreadId = 0;
    // Never joined (see StopUiThread), and nothing joinable is left for the library's static
    // destructors at process exit, when the thread is gone without having stopped.
    StartLibraryThread(ThreadMain);
    QueueChanged.wait(lock, [] { return ThreadId != 0; });
    return true;
}

void StopUiThread(Task finalTask) {
    std::multimap<Clock::time_point, Task> dropped;
    {
        std::lock_guard<std::mutex> lock(QueueMutex);
        if (!Running) return;
        Immediate.push_back(std::move(finalTask));
        Stopping = true;
        QueueChanged.notify_all();
    }
    // Waits for the loop to end, not for the thread to exit: a shutdown from a module's
    // DllMain holds the loader lock, which the exiting thread needs.
    std::unique_lock<std::mutex> lock(QueueMutex);
    QueueChanged.wait(lock, [] { return Finished; });
    dropped.swap(Delayed);
    Immediate.clear();
    Running = false;
    ThreadId = 0;
    // The dropped tasks' captures (counted references) go with `dropped`, outside the thread.
}

bool UiThreadRunning() {
    std::lock_guard<std::mutex> lock(QueueMutex);
    return Running && ThreadId != 0;
}

DWORD UiThreadId() {
    std::lock_guard<std::mutex> lock(QueueMutex);
    return Running ? ThreadId : 0;
}

bool OnUiThread() {
    DWORD id = GetCurrentThreadId();
    std::lock_guard<std::mutex> lock(QueueMutex);
    return Running && id == ThreadId;
}

void PostTask(Task task) {
    std::lock_guard<std::mutex> lock(QueueMutex);
    if (!Running) return;
    Immediate.push_back(std::move(task));
    QueueChanged.notify_all();
}

void PostDelayedTask(Task task, unsigned delayMs) {
    std::lock_guard<std::mutex> lock(QueueMutex);
    if (!Running || Stopping) return;
    Delayed.emplace(Clock::now() + std::chrono::milliseconds(delayMs), std::move(task));
    QueueChanged.notify_all();
}

bool RunOnUiThread(const Task& task) {
    if (OnUiThread()) {
        task();
        return true;
    }
    struct Completion {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    };
    auto completion = std::make_shared<Completion>();
    {
        std::lock_guard<std::mutex> lock(QueueMutex);
        if (!Running || Stopping) return false;
        Immediate.push_back([task, completion] {
            task();
            std::lock_guard<std::mutex> lock(completion->mutex);
            completion->finished = true;
            completion->done.notify_all();
        });
        QueueChanged.notify_all();
    }
    std::unique_lock<std::mutex> lock(completion->mutex);
    completion->done.wait(lock, [&] { return completion->finished; });
    return true;
}

}  // namespace engine_ui
