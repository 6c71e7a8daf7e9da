/*
 * Keeps two process-wide test resources, the file server and one engine, which tests start on
 * demand and a global gtest environment stops after all tests. The flags and the engine pointer
 * live at namespace scope, so every test in the program shares them.
 */
#include "plugin_fixture.h"

#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "core/overlay.h"
#include "engine/engine_bootstrap.h"
#include "engine/engine_library.h"

namespace plugintest {
namespace {

using testsupport::FileServerDir;
using testsupport::Narrow;
using testsupport::Widen;


bool serverRunning = false;
// Stays true after StopServer, so TearDown still calls StopFileServer at the end.
bool serverUsed = false;

struct Engine {
    testsupport::ScratchDir folder{L"plugin-engine"};
    standin_test::StandIn standIn;
    bool started = false;
};
std::unique_ptr<Engine> engine;

class SuiteEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        // ShutdownEngine runs only if StartEngine succeeded, but the library is unloaded in every
        // case.
        if (engine && engine->started) ShutdownEngine();
        UnloadEngineLibrary();
        if (serverUsed) {
            EXPECT_TRUE(testsupport::StopFileServer()) << "the file server did not stop";
        }
        serverRunning = serverUsed = false;
    }
};

// Registering during static initialization makes gtest run TearDown once, after every test.
const ::testing::Environment* const suiteEnvironment = ::testing::AddGlobalTestEnvironment(new SuiteEnvironment);

}  // namespace

void RequireServer() {
    if (serverRunning) return;
    CreateDirectoryW((FileServerDir() + L"version").c_str(), nullptr);
    serverRunning = serverUsed = testsupport::StartFileServer();
    ASSERT_TRUE(serverRunning) << "the file server did not start; see " << Narrow(FileServerDir()) << "ctl.log";
}

void StopServer() {
    if (!serverRunning) return;
    ASSERT_TRUE(testsupport::StopFileServer());
    serverRunning = false;
}

// Whether the error file exists decides the status, so deleting it brings back status 200.
void SetVersionReply(const std::string& body, bool errorStatus) {
    std::wstring dir = FileServerDir() + L"version\\";
    CreateDirectoryW(dir.c_str(), nullptr);
    ASSERT_TRUE(testsupport::WriteFileBytes(dir + L"reply.json", body));
    if (errorStatus) {
        ASSERT_TRUE(testsupport::WriteFileBytes(dir + L"error", ""));
    } else {
        DeleteFileW((dir + L"error").c_str());
    }
}

const standin_test::StandIn& RequireEngine() {
    if (!engine) {
        engine.reset(new Engine);
        // These are EXPECTs, so a failed start still keeps the Engine, and later calls return it
        // without retrying.
        EXPECT_TRUE(standin_test::InstallEngine(engine->folder.Path()));
        SetPluginDir(engine->folder.Path());
        engine->started = StartEngine();
        EXPECT_TRUE(engine->started) << "the engine did not start";
        EXPECT_TRUE(engine->standIn.Bind());
    }
    return engine->standIn;
}

// Returns an empty string until RequireEngine has run.
std::wstring EnginePluginDir() { return engine ? engine->folder.Path() : std::wstring(); }

}  // namespace plugintest
