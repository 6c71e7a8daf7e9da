#include <windows.h>
#include <winhttp.h>

#include <gtest/gtest.h>

#include "installer/download.h"
#include "installer_fixture.h"
#include "test_support.h"

namespace {

using namespace installertest;

// Below the install flow, which also rejects such bodies by their digest: the transfer itself
// fails for an error status and for a body cut short.
TEST(HttpGetToFile, OnlyTheWholeBodyOfASuccessResponseCounts) {
    ASSERT_NO_FATAL_FAILURE(RequireFileServer());
    const std::string digest = PublishedDigest(L"libcef.dll");
    const uint64_t size = FileSize(TestRuntimeDir() + L"libcef.dll");
    std::string original;
    ASSERT_TRUE(testsupport::ReadFileBytes(TestRuntimeDir() + L"libcef.dll", original));
    const struct {
        const char* what;
        std::wstring base;
        DWORD result;
    } cases[] = {
        {"the file", FileServerBase, 0},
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
            EXPECT_LT(body.size(), original.size());
        }
    }
}

}  // namespace
