// The players' launch path: with no devtools.json the engine looks for Microsoft Edge, then
// Google Chrome, at their standard places, starts the Windows program it finds, holds it in a
// kill-on-close job and drives it over its DevTools pipe, with no port open. The test bed's
// launcher (testbed/launcher) is installed at those places in the test prefix and runs Debian's
// chromium with the arguments it was given, for as long as chromium runs, bridging the pipe.
#include <windows.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser_process.h"
#include "devtools_fixture.h"
#include "protocol_connection.h"
#include "game_scenario.h"

using testsupport::ArtifactsDir;
using testsupport::BinDir;
using testsupport::GameScenario;
using testsupport::Narrow;

namespace devtoolstest {
namespace {

struct StandardPlace {
    const wchar_t* root;  // environment variable of the folder
    const wchar_t* relative;
};
const StandardPlace EdgePlace = {L"ProgramFiles(x86)", L"\\Microsoft\\Edge\\Application\\msedge.exe"};
const StandardPlace ChromePlace = {L"ProgramFiles", L"\\Google\\Chrome\\Application\\chrome.exe"};

std::wstring Environment(const wchar_t* name) {
    wchar_t value[MAX_PATH] = {};
    DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(value, length) : L"";
}

// The launcher installed at a standard place of the prefix for one test; removed with the
// folders it needed, so no other test finds a browser there.
class InstalledBrowser {
public:
    explicit InstalledBrowser(const StandardPlace& place) {
        std::wstring root = Environment(place.root);
        if (root.empty()) return;
        path_ = root + place.relative;
        for (size_t slash = path_.find(L'\\', root.size() + 1); slash != std::wstring::npos;
             slash = path_.find(L'\\', slash + 1)) {
            std::wstring folder = path_.substr(0, slash);
            if (CreateDirectoryW(folder.c_str(), nullptr)) created_.insert(created_.begin(), folder);
        }
        installed_ = CopyFileW((BinDir() + L"testbed\\launcher\\browser_launcher.exe").c_str(), path_.c_str(), FALSE);
    }
    ~InstalledBrowser() {
        DeleteFileW(path_.c_str());
        for (const std::wstring& folder : created_) RemoveDirectoryW(folder.c_str());
    }
    bool installed() const { return installed_; }
    const std::wstring& path() const { return path_; }

private:
    std::wstring path_;
    std::vector<std::wstring> created_;  // innermost first
    bool installed_ = false;
};

// Unix processes whose command line names the profile: chromium, its helpers and the
// launcher's watcher beside it.
int ProcessesOfProfile(const std::string& unixProfile) {
    return static_cast<int>(devtoolstest::UnixProcessesNaming(unixProfile).size());
}

// What shows that a launched chromium has no DevTools port: no socket of its processes listens,
// and it wrote no port file.
void ExpectNoDevToolsPort(const std::wstring& profile) {
    std::vector<std::string> pids = devtoolstest::UnixProcessesNaming(testsupport::UnixPath(profile));
    EXPECT_FALSE(pids.empty()) << "chromium runs";
    bool listed = false;
    std::vector<std::string> sockets = devtoolstest::ListeningSocketsOf(pids, &listed);
    EXPECT_TRUE(listed) << "ss gave no listing";
    EXPECT_TRUE(sockets.empty()) << "chromium listens on " << sockets.front();
    EXPECT_FALSE(testsupport::FileExists(profile + L"\\DevToolsActivePort"));
}

// Windows processes running from a path.
int WindowsProcessesOf(const std::wstring& exe) {
    std::wstring name = exe.substr(exe.find_last_of(L'\\') + 1);
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    int count = 0;
    for (bool more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        if (_wcsicmp(entry.szExeFile, name.c_str()) == 0) ++count;
    CloseHandle(snapshot);
    return count;
}

std::string LaunchedBy(const std::wstring& profile) {
    std::string text;
    testsupport::ReadFileBytes(profile + L"\\launched-by.txt", text);
    return text;
}

TEST(BrowserLaunchPath, AFirstStartStartsEdgeShowsAPageAndEndingTheEngineEndsTheBrowser) {
    ASSERT_NO_FATAL_FAILURE(RequirePageServer());
    InstalledBrowser chrome(ChromePlace);
    InstalledBrowser edge(EdgePlace);
    ASSERT_TRUE(edge.installed() && chrome.installed()) << Narrow(edge.path()) << " " << Narrow(chrome.path());

    GameScenario game(L"devtools-launch-path");
    game.InstallGame();
    game.InstallModule();
    std::wstring cef = game.Path(L"cef\\");
    CreateDirectoryW(cef.c_str(), nullptr);
    ASSERT_TRUE(CopyFileW((BinDir() + L"devtools\\runtime\\libcef.dll").c_str(), (cef + L"libcef.dll").c_str(), FALSE));
    game.WriteFile(L"orvelane.json", "{\"config\": {\"assets-checking\": false, \"homepage\": \"" +
                                         TestPageUrl("index.html") + "\"}}");
    // The homepage's green block at (20, 20) of the page; the page area begins at (160, 116).
    game.WriteFile(L"script.txt", "1 waitready\n2 keydown 160\n3 key 9\n5 keyup 160\n"
                                  "6 waitpixel 230 166 00A050\n8 png launch-path-edge\n");
    ASSERT_EQ(game.Run(L"--device-frame 1 --width 1600 --height 900", 180000), 0);
    EXPECT_EQ(game.Value("wait_timeout"), "") << "a wait of the script never ended";
    EXPECT_EQ(game.Value("exit"), "clean");
    CopyFileW(game.Path(L"launch-path-edge.png").c_str(), (ArtifactsDir() + L"launch-path-edge.png").c_str(), FALSE);

    std::wstring profile = cef + L"Userdata";
    EXPECT_EQ(LaunchedBy(profile), Narrow(edge.path())) << "Edge comes before Chrome";
    // The page came over the pipe: chromium wrote no port file (it stays after it quits).
    EXPECT_FALSE(testsupport::FileExists(profile + L"\\DevToolsActivePort")) << "the browser opened a DevTools port";
    std::string unixProfile = testsupport::UnixPath(profile);
    EXPECT_TRUE(WaitUntil([&] { return ProcessesOfProfile(unixProfile) == 0; }, 15000))
        << ProcessesOfProfile(unixProfile) << " chromium processes of the profile left";
    EXPECT_TRUE(WaitUntil([&] { return WindowsProcessesOf(edge.path()) == 0; }, 5000)) << "the launcher is left";
}

TEST(BrowserLaunchPath, WithoutEdgeChromeIsStartedAndEndedWithTheEngine) {
    InstalledBrowser chrome(ChromePlace);
    ASSERT_TRUE(chrome.installed()) << Narrow(chrome.path());
    testsupport::ScratchDir scratch(L"devtools-launch-chrome");
    std::wstring profile = scratch / L"Userdata";
    devtools::BrowserProcess browser;
    std::string error;
    ASSERT_TRUE(browser.Start(devtools::BrowserSettings(), profile, 60000, &error)) << error;
    EXPECT_TRUE(browser.OverPipe());
    EXPECT_EQ(browser.WebSocketUrl(), "");
    EXPECT_EQ(LaunchedBy(profile), Narrow(chrome.path()));
    std::string unixProfile = testsupport::UnixPath(profile);
    EXPECT_GT(ProcessesOfProfile(unixProfile), 0) << "chromium runs behind the launcher";
    EXPECT_EQ(WindowsProcessesOf(chrome.path()), 1) << "the launcher stays while chromium runs";

    // The protocol goes over the pipe, and nothing else reaches the browser.
    devtools::ProtocolConnection connection;
    ASSERT_TRUE(connection.Open(browser.TakePipe(), {}, &error)) << error;
    json_t* version = connection.Call("Browser.getVersion", nullptr, "", 30000, &error);
    ASSERT_TRUE(version) << error;
    std::string product = json_string_value(json_object_get(version, "product")) ?: "";
    EXPECT_NE(product.find("Chrome"), std::string::npos) << product;
    json_decref(version);
    ExpectNoDevToolsPort(profile);

    // Closing the connection ends the pipe, and with it the browser.
    connection.Close();
    browser.Stop();
    EXPECT_TRUE(WaitUntil([&] { return ProcessesOfProfile(unixProfile) == 0; }, 15000))
        << ProcessesOfProfile(unixProfile) << " chromium processes of the profile left";
    EXPECT_TRUE(WaitUntil([&] { return WindowsProcessesOf(chrome.path()) == 0; }, 5000)) << "the launcher is left";
}

}  // namespace
}  // namespace devtoolstest
