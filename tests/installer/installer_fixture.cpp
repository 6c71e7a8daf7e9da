/*
 * Implements the shared installer test helpers. The first RequireFileServer call starts the file
 * server, and a global test environment stops it when the program ends. PublishedDigest and
 * QueuedByVerification both read the manifest built next to the tests, which is loaded once.
 * AnswerDialog plays the render thread's part: it waits for the worker's request, records it,
 * marks it placed and signals the worker. InstallRun runs InstallRuntime on its own thread and,
 * when destroyed, keeps dismissing dialogs and releasing held files until the flow ends, while
 * ImGuiFrames drives a renderer-less ImGui context one frame at a time.
 */
#include "installer_fixture.h"

#include <jansson.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/overlay.h"
#include "installer/dialog_bridge.h"
#include "installer/install_flow.h"
#include "installer/runtime_manifest.h"

namespace installertest {

// Tests pick files by their index here, such as index 4 for libcef.dll.
const wchar_t* const RuntimeFileNames[15] = {
    L"cef_subprocess.exe",
    L"chrome_elf.dll",
    L"d3dcompiler_47.dll",
    L"icudtl.dat",
    L"libcef.dll",
    L"libEGL.dll",
    L"libGLESv2.dll",
    L"Resources\\chrome_100_percent.pak",
    L"Resources\\chrome_200_percent.pak",
    L"Resources\\locales\\en-US.pak",
    L"Resources\\resources.pak",
    L"snapshot_blob.bin",
    L"swiftshader\\libEGL.dll",
    L"swiftshader\\libGLESv2.dll",
    L"v8_context_snapshot.bin",
};

namespace {

using testsupport::BinDir;
using testsupport::Narrow;
using testsupport::Widen;

using testsupport::StartUnixProgram;
using testsupport::UnixPath;


// Set only when a start succeeds, so a failed start is tried again by the next test's
// RequireFileServer.
bool serverStarted = false;

class FileServerEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        if (serverStarted) {
            EXPECT_TRUE(testsupport::StopFileServer()) << "the file server did not stop";
        }
        serverStarted = false;
    }
};

// Initialised before main. This registers the environment with Google Test, which takes ownership
// of it and calls its TearDown after all tests.
const ::testing::Environment* const fileServerEnvironment =
    ::testing::AddGlobalTestEnvironment(new FileServerEnvironment);

json_t* LoadBuiltManifest() {
    // Loaded on the first call and kept for the whole program; it is never freed.
    static json_t* manifest = json_load_file(ORV_BIN_DIR "/src/manifest.json", 0, nullptr);
    return manifest;
}

}  // namespace

std::wstring TestRuntimeDir() { return FileServerDir() + L"runtime\\"; }

// Each backslash-separated folder is a key whose value is an array, and the array's first element
// holds that folder's entries. For Resources\locales\en-US.pak the walk takes ["Resources"][0],
// then ["locales"][0], then reads en-US.pak's hash. A missing entry gives an empty string.
std::string PublishedDigest(const std::wstring& relativeName) {
    const json_t* directory = json_object_get(LoadBuiltManifest(), "orvelane");
    std::string name = Narrow(relativeName);
    for (size_t separator; (separator = name.find('\\')) != std::string::npos; name.erase(0, separator + 1))
        directory = json_array_get(json_object_get(directory, name.substr(0, separator).c_str()), 0);
    const char* hash = json_string_value(json_object_get(json_object_get(directory, name.c_str()), "hash"));
    return hash ? hash : "";
}

uint64_t FileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    // An unreadable file counts as zero bytes, so TestRuntimeSize sums only the files that exist.
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

uint64_t TestRuntimeSize() {
    uint64_t total = 0;
    for (const wchar_t* name : RuntimeFileNames) total += FileSize(TestRuntimeDir() + name);
    return total;
}

void RequireFileServer() {
    if (serverStarted) return;
    serverStarted = testsupport::StartFileServer();
    ASSERT_TRUE(serverStarted) << "the file server did not start; see " << Narrow(FileServerDir()) << "ctl.log";
}

// Deleting the release marker first makes a hold fault hold again. The base is the server URL,
// then /faults/, the mode, the digest and a trailing slash.
std::wstring FaultServerBase(const char* mode, const std::string& targetDigest) {
    DeleteFileW((FileServerDir() + L"hold\\" + Widen(targetDigest)).c_str());  // a release left by an earlier test
    return Widen(testsupport::FileServerUrl() + "/faults/" + mode + "/" + targetDigest + "/");
}

void ReleaseHeldFile(const std::string& digest) {
    // The empty marker file named by the digest is the release signal; FaultServerBase deletes it
    // before the next hold.
    testsupport::WriteFileBytes(FileServerDir() + L"hold\\" + Widen(digest), "");
}

void MakeDirectoryLink(const std::wstring& linkPath, const std::wstring& targetPath) {
    // The Unix program is started without being waited for, so the link counts as made only once
    // the Windows side sees it as a reparse point.
    std::wstring line = L"ln -s " + Widen(UnixPath(targetPath)) + L" " + Widen(UnixPath(linkPath));
    ASSERT_TRUE(StartUnixProgram(L"Z:\\bin\\ln", line));
    ASSERT_TRUE(WaitUntil([&] {
        DWORD attributes = GetFileAttributesW(linkPath.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    }, 60000)) << "no directory link at " << Narrow(linkPath);
}

void MakeFileLink(const std::wstring& linkPath, const std::wstring& targetPath) {
    std::wstring line = L"ln -s " + Widen(UnixPath(targetPath)) + L" " + Widen(UnixPath(linkPath));
    ASSERT_TRUE(StartUnixProgram(L"Z:\\bin\\ln", line));
    ASSERT_TRUE(WaitUntil([&] { return GetFileAttributesW(linkPath.c_str()) != INVALID_FILE_ATTRIBUTES; }, 60000))
        << "no file link at " << Narrow(linkPath);
}

void RemoveDirectoryLink(const std::wstring& linkPath) {
    // Nothing to remove when the path does not exist; otherwise rm runs and the test waits until
    // the path disappears.
    if (GetFileAttributesW(linkPath.c_str()) == INVALID_FILE_ATTRIBUTES) return;
    ASSERT_TRUE(StartUnixProgram(L"Z:\\bin\\rm", L"rm " + Widen(UnixPath(linkPath))));
    ASSERT_TRUE(WaitUntil([&] { return GetFileAttributesW(linkPath.c_str()) == INVALID_FILE_ATTRIBUTES; }, 60000))
        << "the link " << Narrow(linkPath) << " stays";
}

std::vector<std::wstring> QueuedByVerification(const std::wstring& runtime) {
    std::vector<DownloadEntry> queued;
    VerifyRuntime(json_object_get(LoadBuiltManifest(), "orvelane"), runtime, queued);
    std::vector<std::wstring> names;
    for (const DownloadEntry& entry : queued)
        names.push_back(entry.directory.substr(runtime.size()) + WidenUtf8(entry.fileName));
    return names;
}

void CopyTestRuntime(const std::wstring& directory) {
    // CopyFileW creates no folders, so the three subfolders are made first, parents before
    // children. Errors for folders that already exist are ignored.
    CreateDirectoryW(directory.c_str(), nullptr);
    for (const wchar_t* subdirectory : {L"Resources", L"Resources\\locales", L"swiftshader"})
        CreateDirectoryW((directory + subdirectory).c_str(), nullptr);
    for (const wchar_t* name : RuntimeFileNames)
        ASSERT_TRUE(CopyFileW((TestRuntimeDir() + name).c_str(), (directory + name).c_str(), FALSE));
}

// A request is waiting from the moment it is visible until the render thread marks it placed;
// the bridge clears `placed` for every new request.
bool DialogWaiting() {
    return DialogRequest.visible.load(std::memory_order_acquire) && !DialogRequest.placed &&
           Overlay().State() == Dialog;
}

bool AnswerDialog(bool accept, ShownDialog* shown) {
    if (!WaitUntil(DialogWaiting, 60000)) return false;
    DialogRequestRecord& request = DialogRequest;
    // Fields are copied before placed is set and the event signalled, since the worker may reuse
    // the request for its next dialog once answered. Accept labels are kept only for questions.
    if (shown) {
        shown->kind = request.kind;
        shown->caption = request.caption;
        shown->message = request.message;
        shown->dismissLabel = request.dismissLabel;
        shown->acceptLabel = request.kind == Question ? request.acceptLabel : "";
        shown->installPendingWhileShown = Overlay().installPending;
    }
    // Setting placed makes DialogWaiting false, so a following wait does not answer the same
    // request twice.
    request.placed = true;
    request.accepted = accept ? 1 : 0;
    SetEvent(request.answerEvent);
    return true;
}

InstallRun::InstallRun() : state_(std::make_shared<State>()) {
    // The thread holds its own reference to the state, so a thread the destructor detaches still
    // writes into live memory.
    thread_ = std::thread([state = state_] {
        state->result = InstallRuntime();
        state->finished = true;
    });
}

InstallRun::~InstallRun() {
    // A test that failed half-way may leave the flow waiting for an answer or a held body.
    bool ended = WaitUntil([&] {
        if (Finished()) return true;
        if (DialogWaiting()) AnswerDialog(false);
        for (const wchar_t* name : RuntimeFileNames) ReleaseHeldFile(PublishedDigest(name));
        return false;
    }, 60000);
    if (ended) {
        thread_.join();
    } else {
        ADD_FAILURE() << "the install flow did not end";
        // A flow that is still stuck cannot be joined; detaching avoids std::terminate, which
        // destroying a joinable thread would trigger.
        thread_.detach();
    }
}

bool InstallRun::Result() {
    if (!WaitUntil([&] { return Finished(); }, 60000)) {
        ADD_FAILURE() << "the install flow did not end";
        return false;
    }
    return state_->result;
}

ImGuiFrames::ImGuiFrames() : context_(ImGui::CreateContext()) {
    ImGuiIO& io = ImGui::GetIO();
    // No settings file is read or written. The font atlas is built here because NewFrame needs it.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280.0f, 720.0f);
    unsigned char* pixels;
    int width, height;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    // The overlay's style (render hook): no horizontal item spacing.
    ImGui::GetStyle().ItemSpacing.x = 0.0f;
}

ImGuiFrames::~ImGuiFrames() { ImGui::DestroyContext(context_); }

void ImGuiFrames::Frame(const std::function<void()>& draw) {
    // NewFrame requires a positive time step.
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    draw();
    ImGui::Render();
}

void ImGuiFrames::Click(const ImVec2& point, const std::function<void()>& draw) {
    // Runs three frames: the pointer arrives, the button goes down, then it comes up, which ImGui
    // registers as a click. Afterwards the pointer is moved to ImGui's no-mouse position.
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = point;
    Frame(draw);
    io.MouseDown[0] = true;
    Frame(draw);
    io.MouseDown[0] = false;
    Frame(draw);
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
}

}  // namespace installertest
