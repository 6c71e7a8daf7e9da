/*
 * Tests the runtime download: HttpGetToFile streams one HTTP body into an open file through a
 * DownloadSink that counts progress and hashes the bytes, and DownloadAll fetches queued entries
 * into their directories. A local file server supplies healthy bodies and a fault server supplies
 * broken ones chosen by a fault name and the file's digest. DownloadSettings puts back the global
 * server base and stall timeout that tests change. The last test starts this same executable as a
 * child on a disabled test, kills it mid-transfer and checks what the next verification makes of
 * the remains.
 */
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "installer/download.h"
#include "installer_fixture.h"
#include "test_support.h"

namespace {

using namespace installertest;
using testsupport::FileExists;
using testsupport::Narrow;
using testsupport::ReadFileBytes;
using testsupport::ScratchDir;
using testsupport::Widen;
using testsupport::WriteFileBytes;

// The queue entry of one file of the test runtime, to be fetched into a directory.
DownloadEntry EntryFor(const std::wstring& name, const std::wstring& directory) {
    // Digest and size come from the published test runtime; the fixed lastWriteTime lets a test
    // check that the downloaded file takes its date from the entry.
    DownloadEntry entry;
    entry.digest = PublishedDigest(name);
    entry.directory = directory;
    entry.fileName = Narrow(name);
    entry.byteSize = FileSize(TestRuntimeDir() + name);
    entry.lastWriteTime = {0x12345678, 0x01D76000};
    return entry;
}

// Restores the download's settings that a test changes.
struct DownloadSettings {
    ~DownloadSettings() {
        FileServerBase = server;
        DownloadStallTimeout = stall;
    }
    // Both values are read when the object is made, so it must be created before a test changes
    // the globals.
    const std::wstring server = FileServerBase;
    const DWORD stall = DownloadStallTimeout;
};

// Below the install flow, which also rejects such bodies by their digest: the transfer itself
// fails for an error status and for a body cut short.
TEST(HttpGetToFile, OnlyTheWholeBodyOfASuccessResponseCounts) {
    ASSERT_NO_FATAL_FAILURE(RequireFileServer());
    const std::string digest = PublishedDigest(L"libcef.dll");
    const uint64_t size = FileSize(TestRuntimeDir() + L"libcef.dll");
    std::string original;
    ASSERT_TRUE(testsupport::ReadFileBytes(TestRuntimeDir() + L"libcef.dll", original));
    // A result of 0 is success; the WinHTTP errors are what a 404 and a cut connection must
    // produce.
    const struct {
        const char* what;
        std::wstring base;
        DWORD result;
    } cases[] = {
        {"the file", FileServerAddress(), 0},
        {"404", FaultServerBase("missing", digest), ERROR_WINHTTP_INVALID_SERVER_RESPONSE},
        {"a cut connection", FaultServerBase("cut", digest), ERROR_WINHTTP_CONNECTION_ERROR},
    };
    testsupport::ScratchDir scratch(L"http");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HANDLE file = CreateFileW((scratch / L"body").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DownloadProgressRecord progress;
        progress.totalBytes = size;
        // The sink's third member starts empty and, after a whole body, holds the body's digest,
        // which is compared with the published one.
        DownloadSink sink{file, &progress, {}};
        DWORD result = HttpGetToFile(c.base + testsupport::Widen(digest), sink);
        CloseHandle(file);

        EXPECT_EQ(result, c.result);
        std::string body;
        ASSERT_TRUE(testsupport::ReadFileBytes(scratch / L"body", body));
        if (c.result == 0) {
            EXPECT_TRUE(body == original);
            EXPECT_EQ(progress.doneBytes, size);
            EXPECT_EQ(progress.fraction, 1.0f);
            EXPECT_EQ(sink.digest.HexDigest(), digest);
        } else {
            // On failure the file holds at most the part that arrived, always shorter than the
            // whole.
            EXPECT_LT(body.size(), original.size());
        }
    }
}

// Each fault of the server while a file arrives, over a damaged copy left by an earlier run:
// the download fails and leaves neither the partial file nor anything under the file's name.
TEST(DownloadAll, AFailedTransferLeavesNoFileUnderTheNameAndNoPartialFile) {
    ASSERT_NO_FATAL_FAILURE(RequireFileServer());
    DownloadSettings restore;
    const std::wstring name = L"libcef.dll";
    const std::string digest = PublishedDigest(name);
    const uint64_t size = FileSize(TestRuntimeDir() + name);
    const struct {
        const char* what;
        const char* fault;
        // Only the long and endless bodies exceed the size, so only they get the direct check that
        // the transfer stops at the size.
        bool cutAtTheSize;  // the excess of a longer body is never received
    } cases[] = {
        {"a body longer than announced by the manifest", "long", true},
        {"a body that never ends", "endless", true},
        {"a body that stalls half-way", "hold", false},
        {"a body that trickles in after half-way", "trickle", false},
        {"a connection cut half-way", "cut", false},
        {"a body with one byte changed", "wrong", false},
        {"404", "missing", false},
    };
    ScratchDir scratch(L"download-faults");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FileServerBase = FaultServerBase(c.fault, digest);
        // A 2000 stall timeout keeps the hold and trickle cases short; the elapsed time must stay
        // under 20 seconds.
        DownloadStallTimeout = 2000;
        // A damaged file under the name before every case means a failure must also take away what
        // an earlier run left.
        ASSERT_TRUE(WriteFileBytes(scratch / name, "damaged"));

        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(DownloadAll({EntryFor(name, scratch.Path())}));
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);

        EXPECT_FALSE(FileExists(scratch / name)) << "a file under the name";
        EXPECT_FALSE(FileExists(scratch / (name + L".part"))) << "a partial file";
        EXPECT_LT(seconds.count(), 20) << "the stall bound holds";
        EXPECT_EQ(DownloadProgress.doneBytes, 0u) << "the counters are reset";
        if (c.cutAtTheSize) {
            // Below the file list: the transfer itself stops at the size.
            HANDLE file = CreateFileW((scratch / L"body").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            ASSERT_NE(file, INVALID_HANDLE_VALUE);
            DownloadProgressRecord progress;
            // The fourth member is the size limit; a longer body ends the transfer with
            // ERROR_FILE_TOO_LARGE, and at most one byte past the size may be counted but none
            // written.
            DownloadSink sink{file, &progress, {}, size};
            EXPECT_EQ(HttpGetToFile(FileServerAddress() + Widen(digest), sink), static_cast<DWORD>(ERROR_FILE_TOO_LARGE));
            CloseHandle(file);
            EXPECT_LE(progress.doneBytes, size + 1) << "received beyond the size";
            EXPECT_LE(FileSize(scratch / L"body"), size) << "written beyond the size";
        }
    }
    // The same file from a healthy server arrives whole, dated, and only under its name.
    FileServerBase = restore.server;
    DownloadEntry entry = EntryFor(name, scratch.Path());
    ASSERT_TRUE(DownloadAll({entry}));
    EXPECT_EQ(FileDigest(scratch / name), digest);
    EXPECT_FALSE(FileExists(scratch / (name + L".part")));
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExW((scratch / name).c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(data.ftLastWriteTime.dwLowDateTime, entry.lastWriteTime.dwLowDateTime);
    EXPECT_EQ(data.ftLastWriteTime.dwHighDateTime, entry.lastWriteTime.dwHighDateTime);
}

// The name is a link to a file outside the runtime; after the download the outside file still
// reads "keep", so the link was replaced, not written through.
TEST(DownloadAll, ALinkAtTheNameIsReplacedNotWrittenThrough) {
    ASSERT_NO_FATAL_FAILURE(RequireFileServer());
    ScratchDir scratch(L"download-link");
    const std::wstring runtime = scratch / L"cef\\";
    CreateDirectoryW(runtime.c_str(), nullptr);
    ASSERT_TRUE(WriteFileBytes(scratch / L"outside.txt", "keep"));
    MakeFileLink(runtime + L"libcef.dll", scratch / L"outside.txt");

    ASSERT_TRUE(DownloadAll({EntryFor(L"libcef.dll", runtime)}));
    std::string outside;
    ASSERT_TRUE(ReadFileBytes(scratch / L"outside.txt", outside));
    EXPECT_EQ(outside, "keep");
    EXPECT_EQ(FileDigest(runtime + L"libcef.dll"), PublishedDigest(L"libcef.dll"));
}

// The child of the test below: fetches libcef.dll into ORV_CHILD_RUNTIME from ORV_CHILD_SERVER
// and creates the file ORV_CHILD_SIGNAL once half of it has arrived.
TEST(DownloadChild, DISABLED_FetchesOneFile) {
    // Disabled, this test runs only when the parent passes --gtest_also_run_disabled_tests with a
    // filter naming it.
    const char* runtime = getenv("ORV_CHILD_RUNTIME");
    const char* server = getenv("ORV_CHILD_SERVER");
    const char* signal = getenv("ORV_CHILD_SIGNAL");
    ASSERT_TRUE(runtime && server && signal);
    FileServerBase = Widen(server);
    DownloadEntry entry = EntryFor(L"libcef.dll", Widen(runtime));
    std::thread watcher([&] {
        // The signal file tells the parent that half the body has arrived; the watcher gives up
        // after 60000 milliseconds.
        if (WaitUntil([&] { return DownloadProgress.doneBytes >= entry.byteSize / 2; }, 60000))
            WriteFileBytes(Widen(signal), "");
    });
    DownloadAll({entry});
    watcher.join();
}

TEST(DownloadAll, AProcessKilledMidTransferLeavesNoFileUnderTheNameAndIsOfferedAgain) {
    ASSERT_NO_FATAL_FAILURE(RequireFileServer());
    ScratchDir scratch(L"download-killed");
    const std::wstring runtime = scratch / L"cef\\";
    const std::wstring name = L"libcef.dll";
    const std::wstring partial = runtime + name + L".part";
    CopyTestRuntime(runtime);
    ASSERT_TRUE(WriteFileBytes(runtime + name, "damaged"));  // what the child is to repair

    // The server holds the body half-way; the game is killed while it waits.
    std::wstring server = FaultServerBase("hold", PublishedDigest(name));
    // The child inherits these variables because CreateProcessW gets no environment block; they
    // are removed right after the start.
    SetEnvironmentVariableW(L"ORV_CHILD_RUNTIME", runtime.c_str());
    SetEnvironmentVariableW(L"ORV_CHILD_SERVER", server.c_str());
    SetEnvironmentVariableW(L"ORV_CHILD_SIGNAL", (scratch / L"half").c_str());
    wchar_t self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    std::wstring line = L"\"" + std::wstring(self) +
                        L"\" --gtest_also_run_disabled_tests --gtest_filter=DownloadChild.DISABLED_FetchesOneFile";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child = {};
    BOOL started = CreateProcessW(self, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child);
    for (const wchar_t* variable : {L"ORV_CHILD_RUNTIME", L"ORV_CHILD_SERVER", L"ORV_CHILD_SIGNAL"})
        SetEnvironmentVariableW(variable, nullptr);
    ASSERT_TRUE(started);
    bool halfArrived = WaitUntil([&] { return FileExists(scratch / L"half"); }, 60000);
    // The child is killed while the hold server keeps its body half-way, so the partial file is
    // still there.
    TerminateProcess(child.hProcess, 1);
    EXPECT_EQ(WaitForSingleObject(child.hProcess, 10000), WAIT_OBJECT_0) << "the child did not end";
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    // Lets the fault server finish the body it was holding for this digest.
    ReleaseHeldFile(PublishedDigest(name));
    ASSERT_TRUE(halfArrived) << "the child did not receive half of the body";
    EXPECT_TRUE(FileExists(partial)) << "the transfer was under way";

    EXPECT_FALSE(FileExists(runtime + name)) << "a partial file under the name";
    // Verification queues only the damaged file again; the other runtime files copied intact are
    // not queued.
    EXPECT_EQ(QueuedByVerification(runtime), std::vector<std::wstring>{name}) << "offered again, alone";
    // The same verification run removes the partial file left by the killed child.
    EXPECT_FALSE(FileExists(partial)) << "the next start removes the partial file";
}

}  // namespace
