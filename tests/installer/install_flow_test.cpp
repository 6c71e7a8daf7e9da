/*
 * Drives the installer's whole flow end to end against the test file server. Each test starts an
 * InstallRun on a worker thread, answers its dialogs through AnswerDialog, then checks the result,
 * the overlay's state, the runtime directory and what a new verification would queue. FakeDisk
 * replaces the free-space query through the QueryFreeSpace function pointer. The fixture swaps it
 * in SetUp and restores it in TearDown, and tests that need a fixed or failing disk swap in
 * FakeDisk::Query themselves. Server fault modes make a file go missing, break off, arrive wrong
 * or be held mid-body. The last test renders the progress window in an ImGui context with no
 * renderer and measures its drawn geometry.
 */
#include <gtest/gtest.h>

#include "config/config.h"
#include "core/overlay.h"
#include "core/overlay.h"
#include "imgui_internal.h"
#include "installer/dialog_bridge.h"
#include "installer/download.h"
#include "installer/format_size.h"
#include "installer/install_flow.h"
#include "installer/installer_window.h"
#include "installer_fixture.h"
#include "test_support.h"

namespace {

using namespace installertest;
using testsupport::FileExists;
using testsupport::Narrow;
using testsupport::ReadFileBytes;
using testsupport::ScratchDir;

constexpr uint64_t ManifestDateTicks = 132685020000000000;  // 2021-06-18 15:00:00 UTC
// The prompt is this text followed by FormatSize of the whole runtime, which the decline and
// fresh-install tests both compare against.
const std::string PromptText = "Для работы Orvelane необходимо загрузить доп.контент.\n\nОбъём загружаемого контента: ";

// The installer's windows centre on a 1280 x 720 screen while it lives.
struct ScreenSizeOf1280x720 {
    // Default member initialisers run before the constructor body, so the host's function is saved
    // before the lambda replaces it, and the destructor can put it back.
    DialogScreen (*const hostScreen)() = DialogScreenSize;
    ScreenSizeOf1280x720() { DialogScreenSize = [] { return DialogScreen{1280, 720}; }; }
    ~ScreenSizeOf1280x720() { DialogScreenSize = hostScreen; }
};

// A disk whose free space the test decides.
struct FakeDisk {
    // These are static because Query and CountedRealQuery are installed as plain function pointers
    // with no object. The flow calls them from its worker thread while the test reads and writes
    // these values.
    static std::atomic<uint64_t> freeBytes;
    static std::atomic<bool> fails;
    static std::atomic<int> queries;
    static std::wstring lastDirectory;
    static bool (*realQuery)(const std::wstring&, uint64_t&);

    // Counts and records every call. When fails is set it reports failure and leaves free
    // untouched; otherwise it reports freeBytes as the free space.
    static bool Query(const std::wstring& directory, uint64_t& free) {
        ++queries;
        lastDirectory = directory;
        if (fails) return false;
        free = freeBytes;
        return true;
    }
    // The real disk, with the queries counted.
    static bool CountedRealQuery(const std::wstring& directory, uint64_t& free) {
        ++queries;
        lastDirectory = directory;
        return realQuery(directory, free);
    }
};
std::atomic<uint64_t> FakeDisk::freeBytes{0};
std::atomic<bool> FakeDisk::fails{false};
std::atomic<int> FakeDisk::queries{0};
std::wstring FakeDisk::lastDirectory;
// Holds the host's query; SetUp fills it before QueryFreeSpace is replaced.
bool (*FakeDisk::realQuery)(const std::wstring&, uint64_t&) = nullptr;

class InstallFlowTest : public ::testing::Test {
protected:
    // The order matters: realQuery must capture QueryFreeSpace before CountedRealQuery replaces
    // it, or the counted query would call itself. Checking is forced on and the overlay starts
    // Hidden, so every test begins from the same state.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(RequireFileServer());
        resources_ = LoadLibraryExW((FileServerDir() + L"orvelane_resources.dll").c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(resources_, nullptr);
        Overlay().moduleHandle = resources_;
        SetPluginDir(scratch_.Path());
        PluginConfig.AssetsChecking = true;
        OverlaySetRaw(Hidden);
        FakeDisk::realQuery = QueryFreeSpace;
        FakeDisk::queries = 0;
        FakeDisk::fails = false;
        QueryFreeSpace = FakeDisk::CountedRealQuery;
    }
    // Restores the server base and query a test may have changed. It clears the module handle
    // before the library is freed, so the overlay keeps no handle to an unloaded module.
    void TearDown() override {
        FileServerBase = defaultServer_;
        QueryFreeSpace = FakeDisk::realQuery;
        Overlay().moduleHandle = nullptr;
        if (resources_) FreeLibrary(resources_);
    }

    // True only if the run ends while no dialog is waiting. A dialog appearing first, or neither
    // happening within 60 seconds, gives false.
    static bool FinishesWithoutDialog(InstallRun& run) {
        return WaitUntil([&] { return run.Finished() || DialogWaiting(); }, 60000) && !DialogWaiting();
    }
    // After a failed download, every progress counter is expected back at zero.
    static void ExpectCountersReset() {
        EXPECT_EQ(DownloadProgress.currentIndex, 0);
        EXPECT_EQ(DownloadProgress.fileCount, 0);
        EXPECT_EQ(DownloadProgress.totalBytes, 0u);
        EXPECT_EQ(DownloadProgress.doneBytes, 0u);
        EXPECT_EQ(DownloadProgress.fraction, 0.0f);
    }

    ScratchDir scratch_{L"install"};
    HMODULE resources_ = nullptr;
    const std::wstring defaultServer_ = FileServerBase;
};

// Each case ends without asking. With checking off the flow succeeds at once. With the
// executable's own module, which has no resource 103, it fails. In both cases the runtime
// directory is never created.
TEST_F(InstallFlowTest, WithoutCheckingOrWithoutAReadableManifestNothingIsShown) {
    const struct {
        const char* what;
        bool assetsChecking;
        bool ownManifest;
        bool result;
    } cases[] = {
        {"checking off", false, true, true},
        {"a module without resource 103", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PluginConfig.AssetsChecking = c.assetsChecking;
        Overlay().moduleHandle = c.ownManifest ? resources_ : GetModuleHandleW(nullptr);
        InstallRun run;
        ASSERT_TRUE(FinishesWithoutDialog(run));
        EXPECT_EQ(run.Result(), c.result);
        EXPECT_FALSE(FileExists(Overlay().runtimeDir)) << "nothing is verified";
        EXPECT_EQ(Overlay().State(), Hidden);
    }
}

// The module's resources with another manifest as resource 103.
HMODULE ResourcesWithManifest(const std::wstring& copy, const std::string& manifest) {
    // Copies the resource library, replaces resource 103 in the copy with the given text, and
    // loads the copy as a data file; any failing step gives nullptr. EndUpdateResourceW discards
    // the pending update when the replacement failed.
    if (!CopyFileW((FileServerDir() + L"orvelane_resources.dll").c_str(), copy.c_str(), FALSE)) return nullptr;
    HANDLE update = BeginUpdateResourceW(copy.c_str(), FALSE);
    if (!update) return nullptr;
    bool replaced = UpdateResourceW(update, RT_RCDATA, MAKEINTRESOURCEW(103), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                    const_cast<char*>(manifest.data()), static_cast<DWORD>(manifest.size()));
    if (!EndUpdateResourceW(update, !replaced) || !replaced) return nullptr;
    return LoadLibraryExW(copy.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
}

// Both manifests try to reach marker.txt: one through a ".." directory key, the other through a
// hash that is a relative path. The flow must fail without a dialog and leave the marker's content
// as "keep".
TEST_F(InstallFlowTest, AManifestNamingAPlaceOutsideTheRuntimeIsRefusedAndNothingIsTouched) {
    const std::wstring marker = scratch_ / L"marker.txt";
    const std::string hostile[] = {
        "{\"orvelane\": {\"..\": [{\"marker.txt\": [{}]}]}}",
        "{\"orvelane\": {\"libcef.dll\": {\"hash\": \"../../../marker.txt\", \"size\": 4, \"date\": 0}}}",
    };
    for (const std::string& manifest : hostile) {
        SCOPED_TRACE(manifest);
        ASSERT_TRUE(testsupport::WriteFileBytes(marker, "keep"));
        HMODULE module = ResourcesWithManifest(scratch_ / L"hostile.dll", manifest);
        ASSERT_NE(module, nullptr) << "the resource could not be replaced";
        Overlay().moduleHandle = module;
        {
            InstallRun run;
            ASSERT_TRUE(FinishesWithoutDialog(run));
            EXPECT_FALSE(run.Result());
        }
        Overlay().moduleHandle = resources_;
        FreeLibrary(module);
        std::string bytes;
        EXPECT_TRUE(ReadFileBytes(marker, bytes));
        EXPECT_EQ(bytes, "keep");
        EXPECT_FALSE(FileExists(Overlay().runtimeDir)) << "nothing is verified";
    }
}

// Declining the first prompt stops before the disk is queried. Since nothing was fetched,
// verification still queues all fifteen files.
TEST_F(InstallFlowTest, DecliningThePromptEndsWithFalseAndFetchesNothing) {
    InstallRun run;
    ShownDialog prompt;
    ASSERT_TRUE(AnswerDialog(false, &prompt));
    EXPECT_FALSE(run.Result());
    EXPECT_EQ(prompt.message, PromptText + FormatSize(TestRuntimeSize()));
    EXPECT_EQ(Overlay().State(), Hidden);
    EXPECT_FALSE(Overlay().installPending);
    EXPECT_EQ(FakeDisk::queries, 0);
    EXPECT_EQ(QueuedByVerification(Overlay().runtimeDir).size(), 15u) << "all files are offered again";
}

// After an accepted prompt, every file must match the served copy byte for byte and carry the
// manifest's write time. A second run then verifies cleanly and finishes without any question.
TEST_F(InstallFlowTest, FreshInstallFetchesEveryFileCorrectAndDatedThenNothingMore) {
    InstallRun run;
    ShownDialog prompt;
    ASSERT_TRUE(AnswerDialog(true, &prompt));
    EXPECT_TRUE(run.Result());

    EXPECT_EQ(prompt.kind, Question);
    EXPECT_EQ(prompt.caption, "Orvelane##9");
    EXPECT_EQ(prompt.message, PromptText + FormatSize(TestRuntimeSize()));
    EXPECT_EQ(prompt.dismissLabel, "Закрыть");
    EXPECT_EQ(prompt.acceptLabel, "Обновить");
    EXPECT_EQ(FakeDisk::queries, 1) << "the disk is checked once before the download";
    EXPECT_EQ(FakeDisk::lastDirectory, Overlay().runtimeDir);
    EXPECT_EQ(Overlay().State(), Hidden);
    EXPECT_FALSE(Overlay().installPending);

    for (const wchar_t* name : RuntimeFileNames) {
        SCOPED_TRACE(Narrow(name));
        std::string fetched, original;
        ASSERT_TRUE(ReadFileBytes(Overlay().runtimeDir + name, fetched));
        ASSERT_TRUE(ReadFileBytes(TestRuntimeDir() + name, original));
        EXPECT_TRUE(fetched == original);
        WIN32_FILE_ATTRIBUTE_DATA data;
        ASSERT_TRUE(GetFileAttributesExW((Overlay().runtimeDir + name).c_str(), GetFileExInfoStandard, &data));
        // FILETIME splits the 64-bit tick count into two 32-bit halves; joining them gives the
        // value compared with ManifestDateTicks.
        EXPECT_EQ((static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime,
                  ManifestDateTicks);
    }

    InstallRun secondStart;
    ASSERT_TRUE(FinishesWithoutDialog(secondStart));
    EXPECT_TRUE(secondStart.Result());
}

// The check needs free space strictly greater than the runtime's size. With exactly that size free
// the flow asks, and one more byte after Повторить lets it go on. The captured message comes from
// that first refusal, so both figures show the same size, and the disk is queried twice in all.
TEST_F(InstallFlowTest, FreeSpaceEqualToTheNeedIsTooLittleAndRetryingAfterMakingRoomGoesOn) {
    const uint64_t required = TestRuntimeSize();
    FakeDisk::freeBytes = required;
    QueryFreeSpace = FakeDisk::Query;
    InstallRun run;
    ASSERT_TRUE(AnswerDialog(true));

    ASSERT_TRUE(WaitUntil(DialogWaiting, 60000));
    FakeDisk::freeBytes = required + 1;  // the user makes room, then retries
    ShownDialog noRoom;
    ASSERT_TRUE(AnswerDialog(true, &noRoom));
    ASSERT_TRUE(FinishesWithoutDialog(run)) << "no further question after the retry";
    EXPECT_TRUE(run.Result());

    EXPECT_EQ(noRoom.caption, "Orvelane##9");
    EXPECT_EQ(noRoom.dismissLabel, "Отмена");
    EXPECT_EQ(noRoom.acceptLabel, "Повторить");
    EXPECT_EQ(noRoom.message, "Ошибка: Недостаточно памяти!\n\nТребуется: " + FormatSize(required) + "\nСвободно: " +
                                  FormatSize(required) + "\n\nОсвободите место и нажмите \"Обновить\" ещё раз.");
    EXPECT_EQ(FakeDisk::queries, 2);
    EXPECT_TRUE(QueuedByVerification(Overlay().runtimeDir).empty());
}

// A failing query is shown as zero bytes free. Declining the question ends the run after a single
// query, with nothing fetched.
TEST_F(InstallFlowTest, AFreeSpaceQueryThatKeepsFailingEndsInTheQuestionNotInALoop) {
    FakeDisk::fails = true;
    QueryFreeSpace = FakeDisk::Query;
    InstallRun run;
    ASSERT_TRUE(AnswerDialog(true));
    ShownDialog noRoom;
    ASSERT_TRUE(AnswerDialog(false, &noRoom));  // "Отмена"
    EXPECT_FALSE(run.Result());

    EXPECT_NE(noRoom.message.find("\nСвободно: 0.0 B\n"), std::string::npos) << noRoom.message;
    EXPECT_EQ(FakeDisk::queries, 1);
    EXPECT_FALSE(Overlay().installPending);
    EXPECT_EQ(Overlay().State(), Hidden);
    EXPECT_EQ(QueuedByVerification(Overlay().runtimeDir).size(), 15u);
}

// Each case makes one file fail, either through a server fault on that file's digest or, with no
// fault, by holding the target open. The flow must show one error message while the install is
// still pending, then end false with the counters reset. Verification must then offer the failed
// file and every file after it.
TEST_F(InstallFlowTest, AFailedDownloadIsReportedAndTheSameFilesAreOfferedAgain) {
    const struct {
        const char* what;
        const char* fault;  // of the file server; none: the target file is locked on disk
        int target;         // index in RuntimeFileNames
    } cases[] = {
        {"a file missing on the server", "missing", 5},
        {"the connection cut in the middle of a body", "cut", 4},
        {"a wrong body", "wrong", 3},
        {"a target that cannot be created", nullptr, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring targetName = RuntimeFileNames[c.target];
        // Each case uses its own plugin directory, so files fetched in an earlier case do not
        // change what this one downloads.
        SetPluginDir(scratch_.Path() + std::to_wstring(c.target) + L"\\");
        CreateDirectoryW(Overlay().pluginDir.c_str(), nullptr);
        HANDLE locked = INVALID_HANDLE_VALUE;
        if (c.fault) {
            FileServerBase = FaultServerBase(c.fault, PublishedDigest(targetName));
        } else {
            FileServerBase = defaultServer_;
            QueuedByVerification(Overlay().runtimeDir);  // makes the directories
            // The file is created empty with no sharing, so the flow cannot open it for writing;
            // its empty content also leaves it among the queued files.
            locked = CreateFileW((Overlay().runtimeDir + targetName).c_str(), GENERIC_READ, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            ASSERT_NE(locked, INVALID_HANDLE_VALUE);
        }

        InstallRun run;
        ASSERT_TRUE(AnswerDialog(true));
        ShownDialog failure;
        ASSERT_TRUE(AnswerDialog(false, &failure));
        EXPECT_FALSE(run.Result());
        if (locked != INVALID_HANDLE_VALUE) CloseHandle(locked);

        EXPECT_EQ(failure.kind, Message);
        EXPECT_EQ(failure.caption, "Ошибка");
        EXPECT_EQ(failure.message, "Произошла ошибка при загрузке файлов!");
        EXPECT_EQ(failure.dismissLabel, "Закрыть");
        EXPECT_TRUE(failure.installPendingWhileShown);
        EXPECT_FALSE(Overlay().installPending);
        EXPECT_EQ(Overlay().State(), Hidden);
        ExpectCountersReset();
        // Checked only for server faults: in the locked case the test created the target itself,
        // so it exists regardless.
        if (c.fault) {
            EXPECT_FALSE(FileExists(Overlay().runtimeDir + targetName)) << "a file that failed is not kept";
        }

        // The files before the failure were fetched; the failed one and the rest are offered.
        std::vector<std::wstring> expected(RuntimeFileNames + c.target, RuntimeFileNames + 15);
        EXPECT_EQ(QueuedByVerification(Overlay().runtimeDir), expected);
    }
}

// The extent, in x, of the vertices the window drew in one colour below its title bar.
struct Span {
    // The bounds start inverted, so Found stays false until at least one vertex widens them.
    float left = FLT_MAX, right = -FLT_MAX, top = FLT_MAX, bottom = -FLT_MAX;
    bool Found() const { return left <= right; }
    ImVec2 Centre() const { return ImVec2((left + right) * 0.5f, (top + bottom) * 0.5f); }
};

// Compares each vertex's packed colour with the style colour exactly, and skips vertices above the
// title bar's lower edge. The half-pixel margin leaves out vertices lying on that edge.
Span DrawnInColour(ImGuiWindow* window, ImGuiCol colour) {
    const ImU32 wanted = ImGui::GetColorU32(colour);
    const float belowTitle = window->Pos.y + window->TitleBarHeight() + 0.5f;
    Span span;
    for (const ImDrawVert& vertex : window->DrawList->VtxBuffer) {
        if (vertex.col != wanted || vertex.pos.y < belowTitle) continue;
        span.left = std::min(span.left, vertex.pos.x);
        span.right = std::max(span.right, vertex.pos.x);
        span.top = std::min(span.top, vertex.pos.y);
        span.bottom = std::max(span.bottom, vertex.pos.y);
    }
    return span;
}

// The test expects the fifth file to be held partway through its body, so the run stays in
// Progress with a known byte count. It draws the window, checks its text, width, centring and bar,
// then clicks the close button.
TEST_F(InstallFlowTest, TheWindowShowsTheRunningFileAndClosingItLeavesTheDownloadRunning) {
    const std::wstring held = L"libcef.dll";  // the fifth file
    FileServerBase = FaultServerBase("hold", PublishedDigest(held));
    // Expected bytes at the hold: the first four files in full plus half of libcef.dll, halved
    // with integer division.
    uint64_t receivedWhenHeld = FileSize(TestRuntimeDir() + held) / 2;
    for (int i = 0; i < 4; ++i) receivedWhenHeld += FileSize(TestRuntimeDir() + RuntimeFileNames[i]);
    const uint64_t total = TestRuntimeSize();

    InstallRun run;
    ASSERT_TRUE(AnswerDialog(true));
    ASSERT_TRUE(WaitUntil([&] { return DownloadProgress.doneBytes == receivedWhenHeld; }, 60000));
    EXPECT_EQ(Overlay().State(), Progress);
    EXPECT_TRUE(Overlay().installPending);

    ImGuiFrames frames;
    const ImVec2 screen(1280.0f, 720.0f);
    // Must exist before the frames are drawn, since the window centres itself on DialogScreenSize.
    ScreenSizeOf1280x720 screenSize;
    auto draw = [] { DrawInstallerWindow(); };
    frames.Frame(draw);  // a new window measures itself first
    frames.Frame(draw);

    EXPECT_STREQ(DownloadProgress.progressText, ("Текущий файл: libcef.dll (5/15)\nВсего загружено: " +
                                                 FormatSize(receivedWhenHeld) + " из " + FormatSize(total))
                                                    .c_str());
    ImGuiWindow* window = ImGui::FindWindowByName("Orvelane##8");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Size.x, 300.0f);
    EXPECT_NEAR(window->Pos.x + window->Size.x * 0.5f, screen.x * 0.5f, 1.0f);
    EXPECT_NEAR(window->Pos.y + window->Size.y * 0.5f, screen.y * 0.5f, 1.0f);
    Span bar = DrawnInColour(window, ImGuiCol_FrameBg);
    Span filled = DrawnInColour(window, ImGuiCol_PlotHistogram);
    ASSERT_TRUE(bar.Found() && filled.Found());
    // The filled part starts at the bar's left edge, so its right edge over the bar's width gives
    // the drawn fraction, compared within one percent.
    EXPECT_NEAR((filled.right - bar.left) / (bar.right - bar.left), double(receivedWhenHeld) / double(total), 0.01);

    // The close button is found as the region drawn in the active title colour below the title
    // bar; it must be 75 pixels wide.
    Span closeButton = DrawnInColour(window, ImGuiCol_TitleBgActive);
    ASSERT_TRUE(closeButton.Found());
    EXPECT_EQ(closeButton.right - closeButton.left, 75.0f);
    // Closing only hides the window: the install stays pending and the run keeps waiting on the
    // held body until ReleaseHeldFile.
    frames.Click(closeButton.Centre(), draw);
    EXPECT_EQ(Overlay().State(), Hidden);
    EXPECT_TRUE(Overlay().installPending) << "closing the window does not end the download";
    EXPECT_FALSE(run.Finished());

    ReleaseHeldFile(PublishedDigest(held));
    EXPECT_TRUE(run.Result());
    EXPECT_FALSE(Overlay().installPending);
    EXPECT_EQ(Overlay().State(), Hidden);
    EXPECT_TRUE(QueuedByVerification(Overlay().runtimeDir).empty());
}

}  // namespace
