#pragma once
// What the installer's tests share: the test bed's file server and test runtime, a stand-in
// for the render thread that answers the dialog bridge, the install flow on a worker thread,
// and ImGui frames without a renderer.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <atomic>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "imgui.h"
#include "test_support.h"

namespace installertest {

// The fifteen runtime files in manifest order, relative to the runtime directory.
extern const wchar_t* const RuntimeFileNames[15];

using testsupport::FileServerDir;
using testsupport::WaitUntil;

// The test runtime the file server serves (trailing separator).
std::wstring TestRuntimeDir();
// The digest under which the file server publishes a file of the test runtime.
std::string PublishedDigest(const std::wstring& relativeName);
uint64_t FileSize(const std::wstring& path);
uint64_t TestRuntimeSize();  // all fifteen files

// Starts nginx and its fault upstream once per test program; they are stopped at its end.
void RequireFileServer();
// The file server's address for a fault (see testbed/server/fault_upstream.py) that hits the
// file with the given digest; every other file is served unchanged.
std::wstring FaultServerBase(const char* mode, const std::string& targetDigest);
// Lets a held transfer of that digest go on.
void ReleaseHeldFile(const std::string& digest);

// A Unix symbolic link made from the Linux side (Wine reports it as a directory link).
void MakeDirectoryLink(const std::wstring& linkPath, const std::wstring& targetPath);
// A Unix symbolic link to a file, made from the Linux side (Wine shows it as a plain file).
void MakeFileLink(const std::wstring& linkPath, const std::wstring& targetPath);
// Removes such a link from the Linux side: Wine cannot remove one.
void RemoveDirectoryLink(const std::wstring& linkPath);

// What a verification of a runtime directory (trailing separator) against the module's
// manifest queues, as paths relative to it.
std::vector<std::wstring> QueuedByVerification(const std::wstring& runtime);

// Copies the test runtime into a directory (trailing separator), dates included.
void CopyTestRuntime(const std::wstring& directory);

// A request of the dialog bridge as it was shown.
struct ShownDialog {
    int kind = -1;
    std::string caption, message, dismissLabel, acceptLabel;
    bool installPendingWhileShown = false;
};

// Plays the render thread's part for the next request the worker posts: waits for it (false
// if none comes), records it and answers it.
bool AnswerDialog(bool accept, ShownDialog* shown = nullptr);
// True when a request is posted and not yet answered.
bool DialogWaiting();

// InstallRuntime on a worker thread, as the system runs it. Whatever a failed test leaves
// open is dismissed when the run goes away; a flow that still does not end is a failure.
class InstallRun {
public:
    InstallRun();
    ~InstallRun();
    bool Finished() const { return state_->finished; }
    bool Result();  // waits for the end; false (and a failure) if it does not come
private:
    struct State {
        std::atomic<bool> finished{false};
        bool result = false;
    };
    std::shared_ptr<State> state_;
    std::thread thread_;
};

// A Dear ImGui context with the default font and no renderer; each Frame runs NewFrame, the
// drawing and Render.
class ImGuiFrames {
public:
    ImGuiFrames();
    ~ImGuiFrames();
    void Frame(const std::function<void()>& draw);
    // Presses and releases the left button at a point over two frames.
    void Click(const ImVec2& point, const std::function<void()>& draw);
private:
    ImGuiContext* context_;
};

}  // namespace installertest
