#pragma once
// A running engine stand-in with a browser manager, for the tests of tabs, views, rendering and
// input: the stand-in is installed in a scratch plug-in folder, started with the module's own
// settings and application, and shut down and unloaded after each test.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/overlay.h"
#include "engine/browser_manager.h"
#include "engine/engine_bootstrap.h"
#include "engine/version_check.h"
#include "engine/web_view.h"
#include "standin_engine.h"
#include "test_support.h"

// Readable failures for the engine's geometry.
inline std::ostream& operator<<(std::ostream& out, const CefRect& r) {
    return out << "(" << r.x << ", " << r.y << ", " << r.width << " x " << r.height << ")";
}
inline std::ostream& operator<<(std::ostream& out, const CefPoint& p) { return out << "(" << p.x << ", " << p.y << ")"; }

namespace engine_test {

using testsupport::WaitUntil;

// The browser a record line names ("... browser=N ..."), or -1.
inline int RecordBrowser(const std::string& line) {
    size_t at = line.find(" browser=");
    return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + 9);
}

// Shuts the engine down (CefShutdown, or the module's ShutdownEngine) and unloads the library
// once the stand-in's UI thread has ended: that thread keeps the library loaded until it exits,
// and the next test installs a fresh copy at the same path. `stopped` runs in between, while
// the stand-in's records can still be read.
inline void StopEngine(void (*shutdown)(), const std::function<void()>& stopped = nullptr) {
    HANDLE uiThread = nullptr;
    standin_test::StandIn standIn;
    if (EngineLibraryLoaded() && standIn.Bind()) {
        DWORD id = std::strtoul(standIn.Query("ui-thread").c_str(), nullptr, 10);
        if (id) uiThread = OpenThread(SYNCHRONIZE, FALSE, id);
    }
    shutdown();
    if (stopped) stopped();
    if (uiThread) {
        WaitForSingleObject(uiThread, 20000);
        CloseHandle(uiThread);
    }
    UnloadEngineLibrary();
    EXPECT_TRUE(standin_test::WaitUntilEngineUnmapped());
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(standin_test::InstallEngine(plugin_.Path()));
        SetPluginDir(plugin_.Path());
        ASSERT_TRUE(LoadEngineLibrary());
        ASSERT_TRUE(standIn_.Bind());
        VersionCheckPending = false;  // no request unless a test asks for one
        CefSettings settings;
        FillEngineSettings(settings);
        ASSERT_TRUE(CefInitialize(CefMainArgs(GetModuleHandleW(nullptr)), settings, new DxCefApp, nullptr));
        manager_ = new CBrowserManager(screen_);
        // Small pages keep the stand-in's buffers small.
        manager_->contentWidth = 320;
        manager_->contentHeight = 200;
        standIn_.ClearRecords();
    }

    void TearDown() override {
        if (manager_) manager_->Destroy();
        StopEngine(CefShutdown);
        VersionCheckPending = true;
    }

    // Opens a tab (active at once) and, unless creations are held, waits until its browser
    // exists and has loaded its first page.
    BrowserTab* OpenTab(const std::string& url) {
        manager_->OpenTab(url);
        BrowserTab* tab = manager_->ActiveTab();
        if (!creationsHeld_) {
            EXPECT_TRUE(WaitForLoaded(tab)) << url;
        }
        return tab;
    }

    bool WaitForLoaded(BrowserTab* tab) {
        if (!WaitUntil([&] { return tab->view->HasBrowser(); })) return false;
        // Queries run on the stand-in's UI thread, after the task that created the browser
        // started its first load.
        return WaitUntil([&] { return standIn_.Query("loading " + Id(tab)) == "0"; });
    }

    void HoldCreations(bool hold) {
        ASSERT_TRUE(standIn_.Drive(hold ? "hold-create 1" : "hold-create 0"));
        creationsHeld_ = hold;
    }

    static std::string Id(const BrowserTab* tab) {
        CefRefPtr<CefBrowser> browser = tab->view->Browser();
        return browser ? std::to_string(browser->GetIdentifier()) : "none";
    }

    std::vector<BrowserTab*> Tabs() {
        TabListLock hold(manager_);
        return manager_->Tabs();
    }

    // Record lines that start with one of the names.
    std::vector<std::string> Calls(std::initializer_list<const char*> names) const {
        std::vector<std::string> lines;
        std::istringstream in(standIn_.Records());
        for (std::string line; std::getline(in, line);)
            for (const char* name : names)
                if (line.compare(0, strlen(name), name) == 0 && line[strlen(name)] == ' ') lines.push_back(line);
        return lines;
    }

    testsupport::ScratchDir plugin_{L"engine-tabs"};
    standin_test::StandIn standIn_;
    uint32_t screen_[2] = {800, 600};
    CBrowserManager* manager_ = nullptr;
    bool creationsHeld_ = false;
};

}  // namespace engine_test
