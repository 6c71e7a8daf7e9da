#include "devtools_fixture.h"

#include <windows.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "test_support.h"

namespace devtoolstest {
namespace {

using testsupport::BinDir;
using testsupport::Narrow;

std::wstring ServerDir() { return BinDir() + L"testbed\\server\\"; }

using testsupport::RunControlScript;

bool chromiumStarted = false;
bool pageServerStarted = false;

class TestBedEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        if (chromiumStarted) {
            EXPECT_TRUE(RunControlScript(ChromiumDir(), L"chromium-ctl.sh", L"stop")) << "chromium did not stop";
        }
        if (pageServerStarted) {
            EXPECT_TRUE(testsupport::StopFileServer()) << "the page server did not stop";
        }
        chromiumStarted = pageServerStarted = false;
    }
};

const ::testing::Environment* const testBedEnvironment = ::testing::AddGlobalTestEnvironment(new TestBedEnvironment);

}  // namespace

void RequireChromium() {
    if (chromiumStarted) return;
    chromiumStarted = RunControlScript(ChromiumDir(), L"chromium-ctl.sh", L"start");
    ASSERT_TRUE(chromiumStarted) << "chromium did not start; see " << Narrow(ChromiumDir()) << "ctl.log";
}

std::string ChromiumAttachAddress() {
    // "PORT\n/devtools/browser/ID\n", written by the browser once it listens.
    std::string portFile;
    testsupport::ReadFileBytes(ChromiumDir() + L"profile\\DevToolsActivePort", portFile);
    return "127.0.0.1:" + portFile.substr(0, portFile.find('\n'));
}

std::wstring ChromiumDir() { return BinDir() + L"testbed\\chromium\\"; }

std::wstring ChromiumProgram() { return L"Z:\\usr\\lib\\chromium\\chromium"; }

void RequirePageServer() {
    if (pageServerStarted) return;
    pageServerStarted = testsupport::StartFileServer();
    ASSERT_TRUE(pageServerStarted) << "the page server did not start; see " << Narrow(ServerDir()) << "ctl.log";
}

std::string TestPageUrl(const std::string& name) { return testsupport::FileServerUrl() + "/pages/" + name; }

bool WaitUntil(const std::function<bool()>& condition, unsigned limitMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace devtoolstest
