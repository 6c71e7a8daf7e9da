// The worker thread's engine start against the engine stand-in: the switches, the settings, the
// order of the engine calls, the five failures and their messages, the old engine log, and the
// manager published at the end.
#include <gtest/gtest.h>
#include <process.h>

#include <atomic>
#include <thread>

#include "config/config.h"
#include "core/host_interface.h"
#include "core/overlay.h"
#include "engine/browser_manager.h"
#include "engine/engine_bootstrap.h"
#include "engine_fixture.h"
#include "host/frame_hook.h"
#include "installer/dialog_bridge.h"

namespace {

using engine_test::WaitUntil;
using testsupport::FileExists;
using testsupport::Narrow;
using testsupport::ScratchDir;
using testsupport::WriteFileBytes;

// Writes down the switches as the engine's command line receives them.
class RecordingCommandLine : public CefCommandLine {
public:
    void AppendSwitch(const CefString& name) override { switches.push_back(name.ToString()); }
    void AppendSwitchWithValue(const CefString& name, const CefString& value) override {
        switches.push_back(name.ToString() + "=" + value.ToString());
    }
    bool HasSwitch(const CefString&) override { return false; }
    CefString GetSwitchValue(const CefString&) override { return CefString(); }

    std::vector<std::string> switches;
    IMPLEMENT_REFCOUNTING(RecordingCommandLine);
};

const std::vector<std::string> AlwaysAdded = {"disable-features=OutOfBlinkCors",
                                              "enable-blink-features=ShadowDOMV0,CustomElementsV0,HTMLImports",
                                              "disable-gpu-compositing", "disable-gpu-shader-disk-cache"};

TEST(EngineSwitchesTest, FollowTheThreeInternalFlagsInTableOrder) {
    struct Case {
        bool fps, media, autoplay;
        std::vector<std::string> added;  // after the four rows that are always there
    };
    const Case cases[] = {
        {false, false, true, {"autoplay-policy=no-user-gesture-required"}},  // the defaults
        {true, true, true, {"show-fps-counter", "enable-media-stream", "autoplay-policy=no-user-gesture-required"}},
        {false, false, false, {}},
        {true, false, false, {"show-fps-counter"}},
        {false, true, false, {"enable-media-stream"}},
    };
    const PluginConfigRecord saved = PluginConfig;
    for (const Case& c : cases) {
        PluginConfig.ShowFpsCounter = c.fps;
        PluginConfig.EnableMediaStream = c.media;
        PluginConfig.EnableAutoplay = c.autoplay;
        CefRefPtr<RecordingCommandLine> commandLine = new RecordingCommandLine;
        CefRefPtr<CefApp> application = new DxCefApp;
        application->OnBeforeCommandLineProcessing(CefString("renderer"), commandLine);
        std::vector<std::string> expected = AlwaysAdded;
        expected.insert(expected.end(), c.added.begin(), c.added.end());
        EXPECT_EQ(commandLine->switches, expected) << c.fps << c.media << c.autoplay;
    }
    PluginConfig = saved;
}

// What one run of the worker thread showed.
struct WorkerOutcome {
    bool finished = false;  // a message was answered or the manager appeared
    std::string caption, message, button;
};

// Starts the worker thread as the frame hook does and answers the message it shows, if any.
WorkerOutcome RunWorkerThread() {
    WorkerOutcome outcome;
    OverlaySettleDrawing(true);  // this test answers the dialogs the overlay would draw
    if (!StartWorker(WorkerThread, nullptr)) return outcome;
    if (!WaitUntil([] { return EngineReady() || DialogRequest.visible.load(std::memory_order_acquire); }))
        return outcome;
    if (DialogRequest.visible.load(std::memory_order_acquire)) {
        outcome.caption = DialogRequest.caption;
        outcome.message = DialogRequest.message;
        outcome.button = DialogRequest.dismissLabel;
        SetEvent(DialogRequest.answerEvent);
        if (!WaitUntil([] { return !DialogRequest.visible.load(std::memory_order_acquire); })) return outcome;
    }
    outcome.finished = true;
    return outcome;
}

std::string ExpectedSuccessRecords(const std::string& plugin, HMODULE module) {
    char instance[32];
    snprintf(instance, sizeof instance, "%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(module)));
    const std::string cef = plugin + "cef\\";
    std::string records = std::string("cef_api_hash entry=0\nCefEnableHighDPISupport\n") +
                          "CefExecuteProcess instance=" + instance + "\nCefInitialize instance=" + instance + "\n";
    for (const std::string& setting : std::vector<std::string>{
             "no_sandbox=1", "browser_subprocess_path=" + cef + "cef_subprocess.exe", "multi_threaded_message_loop=1",
             "external_message_pump=0", "windowless_rendering_enabled=1", "command_line_args_disabled=0",
             "cache_path=" + cef + "Userdata", "root_cache_path=" + cef + "Userdata", "user_data_path=" + cef + "Userdata",
             "persist_session_cookies=0", "persist_user_preferences=0",
             "user_agent=Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:89.0) Gecko/20100101 Firefox/89.0",
             "product_version=", "locale=", "log_file=" + cef + "debug.txt", "log_severity=0", "javascript_flags=",
             "resources_dir_path=" + cef + "Resources", "locales_dir_path=" + cef + "Resources\\locales",
             "pack_loading_disabled=0", "remote_debugging_port=0", "uncaught_exception_stack_size=0",
             "ignore_certificate_errors=0", "background_color=0",
             "accept_language_list=ru-RU, ru;q=0.9, en-US;q=0.8, en;q=0.7"})
        records += "Setting " + setting + "\n";
    for (const std::string& name : AlwaysAdded) records += "Switch " + name + "\n";
    return records + "Switch autoplay-policy=no-user-gesture-required\n";
}

struct BootstrapCase {
    const char* name;
    const wchar_t* library;  // built variant installed as cef\libcef.dll; null: no "cef" folder
    const char* variant;     // the stand-in's "standin.txt"
    bool oldLog;             // a "debug.txt" of an earlier run is there
    const char* message;     // "" when the engine starts
    bool initializeCalled;
    bool oldLogKept;
};

const BootstrapCase BootstrapCases[] = {
    {"no cef folder", nullptr, "", false, "Could not load \"libcef.dll\".", false, false},
    {"an entry point missing", L"missing_export", "", true, "Could not load \"libcef.dll\".", false, true},
    {"another engine build", L"standin", "hash=0123456789012345678901234567890123456789", true,
     "This version \"libcef.dll\" is not supported.", false, true},
    {"not the browser process", L"standin", "execute_process=0", true, "CefExecuteProcess() failed", false, false},
    {"initialisation fails", L"standin", "initialize=fail", false, "CefInitialize() failed", true, false},
    {"started over an old log", L"standin", "", true, "", true, false},
    {"started without an old log", L"standin", "", false, "", true, false},
};

void PrintTo(const BootstrapCase& c, std::ostream* out) { *out << c.name; }

class WorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedConfig_ = PluginConfig;
        PluginConfig = PluginConfigRecord();
        PluginConfig.AssetsChecking = false;  // the runtime is taken as it is
        SetPluginDir(plugin_.Path());
        Overlay().moduleHandle = GetModuleHandleW(nullptr);
        ASSERT_FALSE(EngineReady());
    }
    void TearDown() override {
        engine_test::StopEngine(ShutdownEngine);
        PluginConfig = savedConfig_;
    }

    ScratchDir plugin_{L"engine-bootstrap"};
    PluginConfigRecord savedConfig_;
};

class BootstrapTest : public WorkerTest, public ::testing::WithParamInterface<BootstrapCase> {};

TEST_P(BootstrapTest, StartsTheEngineOrShowsWhyNot) {
    const BootstrapCase& c = GetParam();
    const std::wstring log = plugin_.Path() + L"cef\\debug.txt";
    if (c.library) {
        ASSERT_TRUE(standin_test::InstallEngine(plugin_.Path(), c.library));
        ASSERT_TRUE(WriteFileBytes(plugin_.Path() + L"cef\\standin.txt", c.variant));
    }
    if (c.oldLog) {
        ASSERT_TRUE(WriteFileBytes(log, "an earlier run"));
    }

    WorkerOutcome outcome = RunWorkerThread();
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.message, c.message);
    if (*c.message) {
        EXPECT_EQ(outcome.caption, "\xD0\x9E\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xB0");  // "Ошибка"
        EXPECT_EQ(outcome.button, "\xD0\x97\xD0\xB0\xD0\xBA\xD1\x80\xD1\x8B\xD1\x82\xD1\x8C");  // "Закрыть"
    }
    EXPECT_EQ(EngineReady(), !*c.message);
    EXPECT_EQ(FileExists(log), c.oldLogKept);

    standin_test::StandIn standIn;
    if (!EngineLibraryLoaded() || !standIn.Bind()) {
        EXPECT_TRUE(c.library == nullptr || std::wstring(c.library) == L"missing_export");
        return;
    }
    EXPECT_EQ(standIn.Lines("CefInitialize").size(), c.initializeCalled ? 1u : 0u);
    if (*c.message) return;

    EXPECT_EQ(standIn.Records(), ExpectedSuccessRecords(Narrow(plugin_.Path()), Overlay().moduleHandle));
    CBrowserManager* manager = BrowserManager();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(manager->screenSize), host::ScreenSize);
    EXPECT_EQ(manager->pageTexture, nullptr);
    EXPECT_EQ(manager->textureWidth, 0u);
    EXPECT_EQ(manager->textureHeight, 0u);
    EXPECT_EQ(manager->uvMax[0], 0.0f);
    EXPECT_EQ(manager->uvMax[1], 0.0f);
    EXPECT_EQ(manager->contentWidth, 1280);
    EXPECT_EQ(manager->contentHeight, 720);
    EXPECT_EQ(manager->ActiveTab(), nullptr);
    EXPECT_EQ(manager->PreviousTab(), nullptr);
    {
        TabListLock hold(manager);
        EXPECT_TRUE(manager->Tabs().empty());
    }

    // Unload: the manager goes, then the engine; nobody finds the freed manager afterwards.
    standIn.ClearRecords();
    engine_test::StopEngine(ShutdownEngine, [&] {
        EXPECT_FALSE(EngineReady());
        EXPECT_EQ(standIn.Records(), "CefShutdown\n");
    });
}

INSTANTIATE_TEST_SUITE_P(Table, BootstrapTest, ::testing::ValuesIn(BootstrapCases));

// Unload while the worker is inside the engine's start (an engine slow to initialise): unload
// waits for the worker, or leaves it behind after WorkerExitWaitMs; either way no manager is
// ever published, the engine is not shut down under the starting thread, and the engine that
// thread started is shut down by it.
class UnloadDuringStartTest : public WorkerTest {
protected:
    void SetUp() override {
        WorkerTest::SetUp();
        ASSERT_TRUE(standin_test::InstallEngine(plugin_.Path()));
        ASSERT_TRUE(WriteFileBytes(variant_, "initialize=hold"));
        watcher_ = std::thread([this] {
            while (!stopWatching_) {
                if (BrowserManager()) managerSeen_ = true;
                Sleep(1);
            }
        });
        OverlaySettleDrawing(true);  // the worker's messages could be drawn
        ASSERT_TRUE(StartWorker(WorkerThread, nullptr));
        ASSERT_TRUE(WaitUntil([&] {
            return EngineLibraryLoaded() && standIn_.Bind() && standIn_.Lines("CefInitialize").size() == 1;
        })) << "the worker reaches the engine's start";
    }
    // Lets the engine finish starting. The stand-in reads the file while it waits, so a write
    // may find it open for a moment.
    bool FinishEngineStart() {
        return WaitUntil([&] { return WriteFileBytes(variant_, ""); });
    }

    void TearDown() override {
        FinishEngineStart();
        EXPECT_TRUE(WaitUntil([] { return !WorkerRunning(); }));
        stopWatching_ = true;
        if (watcher_.joinable()) watcher_.join();
        EXPECT_FALSE(managerSeen_) << "a manager was published";
        EXPECT_FALSE(DialogRequest.visible.load()) << "nobody is left to read a message";
        WorkerTest::TearDown();
    }

    std::wstring variant_ = plugin_.Path() + L"cef\\standin.txt";
    standin_test::StandIn standIn_;
    std::thread watcher_;
    std::atomic<bool> stopWatching_{false}, managerSeen_{false};
};

TEST_F(UnloadDuringStartTest, UnloadWaitsForTheWorkerWhichShutsDownTheEngineItStarted) {
    std::atomic<bool> unloaded{false};
    std::thread unload([&] {
        ShutdownEngine();
        unloaded = true;
    });
    Sleep(200);
    EXPECT_FALSE(unloaded) << "unload waits for the worker";
    ASSERT_TRUE(FinishEngineStart());
    unload.join();
    EXPECT_FALSE(WorkerRunning());
    EXPECT_FALSE(EngineReady());
    EXPECT_EQ(standIn_.Lines("CefShutdown").size(), 1u);
}

TEST_F(UnloadDuringStartTest, WorkerStillStartingAfterTheWaitIsLeftBehindAndPublishesNothing) {
    ShutdownEngine();
    EXPECT_TRUE(WorkerRunning()) << "left behind";
    EXPECT_FALSE(EngineReady());
    EXPECT_TRUE(standIn_.Lines("CefShutdown").empty()) << "the engine is not shut down under its start";

    ASSERT_TRUE(FinishEngineStart());
    ASSERT_TRUE(WaitUntil([] { return !WorkerRunning(); }));
    EXPECT_FALSE(EngineReady());
    EXPECT_EQ(standIn_.Lines("CefShutdown").size(), 1u) << "shut down by the thread that started it";
}

}  // namespace
