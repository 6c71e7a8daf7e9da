// The interface for other plug-ins: the module's export, and a plug-in written in C that uses
// every slot of the interface inside the game stand-in; the parts a plug-in cannot see
// (the tab list, the opening step) are checked in this process.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/overlay.h"
#include "core/overlay.h"
#include "engine/browser_manager.h"
#include "engine/engine_bootstrap.h"
#include "engine/web_view.h"
#include "game_scenario.h"
#include "host/plugin_interface.h"
#include "host/render_hook.h"
#include "plugin_fixture.h"

using testsupport::BinDir;
using testsupport::GameScenario;

namespace {

// Names in the export directory of a module, and the directory's own name.
struct ExportTable {
    std::string moduleName;
    std::set<std::string> names;
};

ExportTable ReadExports(const std::wstring& path) {
    ExportTable table;
    HMODULE image = LoadLibraryExW(path.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    if (!image) return table;
    auto base = reinterpret_cast<const uint8_t*>(image);
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (entry.VirtualAddress) {
        auto exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
        table.moduleName = reinterpret_cast<const char*>(base + exports->Name);
        auto names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
        for (DWORD i = 0; i < exports->NumberOfNames; ++i)
            table.names.insert(reinterpret_cast<const char*>(base + names[i]));
    }
    FreeLibrary(image);
    return table;
}

TEST(PluginExport, TheModuleExportsItsTwoInterfacesAlone) {
    ExportTable table = ReadExports(BinDir() + L"src\\orvelane.asi");
    EXPECT_EQ(table.moduleName, "orvelane.asi");
    EXPECT_EQ(table.names, (std::set<std::string>{"Orvelane_Get", "Orvelane_GetApi"}));
}

// The report the C plug-in writes: key=value lines, keys may repeat.
std::multimap<std::string, std::string> ParseReport(const std::string& text) {
    std::multimap<std::string, std::string> report;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        size_t equals = line.find('=');
        if (equals != std::string::npos) report.emplace(line.substr(0, equals), line.substr(equals + 1));
    }
    return report;
}

std::string Value(const std::multimap<std::string, std::string>& report, const std::string& key) {
    auto it = report.find(key);
    return it == report.end() ? "(missing)" : it->second;
}

// The engine's CreateBrowser record for a URL, cut to the fields that matter here.
std::string BrowserRequest(const std::string& record) {
    auto field = [&](const std::string& name) {
        size_t start = record.find(" " + name + "=");
        if (start == std::string::npos) return std::string("?");
        start += name.size() + 2;
        size_t end = name == "url" ? record.size() : record.find(' ', start);
        return record.substr(start, end - start);
    };
    return "frame_rate=" + field("frame_rate") + " background_color=" + field("background_color") +
           " url=" + field("url");
}

TEST(PluginInGame, APluginInCDrivesEverySlotThroughTheTable) {
    GameScenario game(L"plugin-interface");
    game.InstallGame();
    game.InstallModule();
    ASSERT_TRUE(CopyFileW((BinDir() + L"testbed\\plugin\\plugin_standin.asi").c_str(),
                          game.Path(L"plugin_standin.asi").c_str(), FALSE));
    ASSERT_TRUE(standin_test::InstallEngine(game.Path()));
    game.WriteFile(L"orvelane.json", R"({"config": {"assets-checking": false}})");
    // The plug-in pins the module, so it is detached at process exit, with the engine running.
    ASSERT_EQ(game.Run(L"--device-frame 1 --frames 4", 30000), 0) << "the game ends normally";
    EXPECT_EQ(game.Values("plugin_loaded"), (std::vector<std::string>{"1", "1"}));
    EXPECT_EQ(game.Value("exit"), "clean");
    EXPECT_EQ(game.Number("notify_calls"), 0) << "SetState never notifies the host";

    auto report = ParseReport(game.ReadFile(L"plugin_report.txt"));
    ASSERT_EQ(Value(report, "done"), "1") << "the plug-in did not finish";
    EXPECT_EQ(Value(report, "interface"), "1");
    EXPECT_EQ(Value(report, "get_same_pointer"), "1");
    EXPECT_EQ(Value(report, "version_code"), "0103090A");
    EXPECT_EQ(Value(report, "version_number"), "0003090A");
    EXPECT_EQ(Value(report, "version_string"), "3.9-alpha");

    // Before the engine: readiness false, OpenUrl does nothing, CreateView refuses and
    // leaves the client's reference with its owner.
    EXPECT_EQ(Value(report, "early_engine_ready"), "0");
    EXPECT_EQ(Value(report, "early_create_view"), "0");
    EXPECT_EQ(Value(report, "early_client_one_ref"), "1");
    EXPECT_EQ(Value(report, "early_client_created_calls"), "0");
    EXPECT_EQ(Value(report, "early_client_one_ref_at_end"), "1");

    ASSERT_EQ(Value(report, "engine_ready"), "1");
    struct StateCase {
        const char* key;
        const char* expected;
    };
    for (const StateCase& c : {StateCase{"state_0", "get=0 visible=0"}, StateCase{"state_1", "get=1 visible=1"},
                               StateCase{"state_2", "get=2 visible=1"}, StateCase{"state_7", "get=7 visible=1"},
                               StateCase{"state_8", "get=8 visible=1"}, StateCase{"state_5", "get=5 visible=1"},
                               StateCase{"state_3", "get=3 visible=1"}, StateCase{"state_-1", "get=-1 visible=1"},
                               StateCase{"state_2147483647", "get=2147483647 visible=1"}}) {
        EXPECT_EQ(Value(report, c.key), c.expected) << c.key;
    }
    EXPECT_EQ(Value(report, "config_saved"), "0") << "SetState(Hidden) saves nothing";

    // OpenUrl opens module tabs (60 frames, white), CreateView the plug-in's own browser with
    // its arguments; nothing of the calls before the engine reached it.
    std::vector<std::string> requests;
    auto records = report.equal_range("engine_record");
    for (auto it = records.first; it != records.second; ++it) requests.push_back(BrowserRequest(it->second));
    EXPECT_EQ(requests, (std::vector<std::string>{
                            "frame_rate=60 background_color=ffffffff url=http://plugin.test/\xD0\xAF",
                            "frame_rate=60 background_color=ffffffff url=",
                            "frame_rate=25 background_color=ff336699 url=http://plugin.test/view",
                        }));

    EXPECT_EQ(Value(report, "create_view"), "1");
    EXPECT_EQ(Value(report, "view_created"), "1");
    EXPECT_EQ(Value(report, "view_created_calls"), "1");
    EXPECT_EQ(Value(report, "view_created_on_engine_thread"), "1");
    EXPECT_NE(Value(report, "view_browser_id"), "0");
    EXPECT_EQ(Value(report, "view_painted"), "1");
    EXPECT_EQ(Value(report, "view_paint_size"), "320x200") << "the engine asked the plug-in's own render handler";
    EXPECT_EQ(Value(report, "view_closed"), "1");
    EXPECT_EQ(Value(report, "view_client_released"), "1") << "every reference but the plug-in's own came back";
}

// In this process: what OpenUrl does to the tab list, and that SetState takes no opening step.
TEST(PluginInterface, OpenUrlAppendsATabThatBecomesActive) {
    const standin_test::StandIn& standIn = plugintest::RequireEngine();
    CBrowserManager* manager = BrowserManager();
    ASSERT_NE(manager, nullptr);
    COrvelane* orvelane = Orvelane_Get();
    ASSERT_TRUE(orvelane->IsEngineReady());

    for (const char* address : {"http://opened.test/\xD0\xAF", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(address ? address : "null");
        size_t before = manager->Tabs().size();
        orvelane->OpenUrl(address);
        ASSERT_EQ(manager->Tabs().size(), before + 1);
        BrowserTab* tab = manager->ActiveTab();
        EXPECT_EQ(tab, manager->Tabs().back());
        ASSERT_TRUE(testsupport::WaitUntil([&] { return tab->view->HasBrowser(); }, 60000));
        // Asked on the engine's thread, so the browser's OnAfterCreated has returned.
        standIn.Query("url " + std::to_string(tab->view->Browser()->GetIdentifier()));
        std::vector<std::string> created = standIn.Lines("CreateBrowser");
        ASSERT_FALSE(created.empty());
        EXPECT_EQ(BrowserRequest(created.back()),
                  std::string("frame_rate=60 background_color=ffffffff url=") + (address ? address : ""));
    }
}

TEST(PluginInterface, SetStateTakesNoOpeningStepAndSavesNothing) {
    plugintest::RequireEngine();  // ready: the usual setter would act now
    COrvelane* orvelane = Orvelane_Get();
    std::wstring config = plugintest::EnginePluginDir() + L"orvelane.json";
    DeleteFileW(config.c_str());
    Overlay().windowJustOpened = false;
    for (int32_t state : {int32_t(Window), int32_t(Passive), int32_t(Hidden), int32_t(Window)}) {
        orvelane->SetState(state);
        EXPECT_EQ(Overlay().State(), state);
        EXPECT_FALSE(Overlay().windowJustOpened.load()) << "state " << state;
    }
    orvelane->SetState(Hidden);
    EXPECT_FALSE(testsupport::FileExists(config));
}

}  // namespace
