// The players' launch path: with no devtools.json the engine looks for Microsoft Edge, then
// Google Chrome, at their standard places, starts the Windows program it finds, holds it in a
// kill-on-close job and drives it over its DevTools pipe, with no port open. The test bed's
// launcher (testbed/launcher) is installed at those places in the test prefix and runs Debian's
// chromium with the arguments it was given, for as long as chromium runs, bridging the pipe.
#include <windows.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "browser_process.h"
#include "devtools_fixture.h"
#include "protocol_connection.h"
#include "game_scenario.h"
#include "game_script.h"

using testsupport::ArtifactsDir;
using testsupport::BinDir;
using testsupport::GameScenario;
using testsupport::GameScript;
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

// A player's game folder with the DevTools engine and no devtools.json: the engine launches the
// browser it finds, as on players' machines, with the test page as the homepage.
void InstallLaunchedGame(GameScenario& game, const std::string& homepage) {
    game.InstallGame();
    game.InstallModule();
    std::wstring cef = game.Path(L"cef\\");
    CreateDirectoryW(cef.c_str(), nullptr);
    ASSERT_TRUE(CopyFileW((BinDir() + L"devtools\\runtime\\libcef.dll").c_str(), (cef + L"libcef.dll").c_str(), FALSE));
    game.WriteFile(L"orvelane.json", "{\"config\": {\"assets-checking\": false, \"homepage\": \"" +
                                         TestPageUrl(homepage) + "\"}}");
}

TEST(BrowserLaunchPath, AFirstStartStartsEdgeShowsAPageAndEndingTheEngineEndsTheBrowser) {
    ASSERT_NO_FATAL_FAILURE(RequirePageServer());
    InstalledBrowser chrome(ChromePlace);
    InstalledBrowser edge(EdgePlace);
    ASSERT_TRUE(edge.installed() && chrome.installed()) << Narrow(edge.path()) << " " << Narrow(chrome.path());

    GameScenario game(L"devtools-launch-path");
    ASSERT_NO_FATAL_FAILURE(InstallLaunchedGame(game, "index.html"));
    std::wstring cef = game.Path(L"cef\\");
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
    // Sites see an ordinary browser, not one under remote control.
    EXPECT_EQ(EvaluateInNewPage(connection, "navigator.webdriver"), "false");

    // Closing the connection ends the pipe, and with it the browser.
    connection.Close();
    browser.Stop();
    EXPECT_TRUE(WaitUntil([&] { return ProcessesOfProfile(unixProfile) == 0; }, 15000))
        << ProcessesOfProfile(unixProfile) << " chromium processes of the profile left";
    EXPECT_TRUE(WaitUntil([&] { return WindowsProcessesOf(chrome.path()) == 0; }, 5000)) << "the launcher is left";
}

// The game quits as the real one does: its window destroyed, then ExitProcess with the module
// loaded. A cookie the page set a second before is there at the next start: the browser was
// asked to close, and wrote its profile, before the process ended. The engine launches Debian's
// chromium itself here, which no job holds under Wine: the test ends what is left of it the
// moment the game has ended, as the job does on players' machines.
TEST(BrowserLaunchPath, ACookieSetJustBeforeTheGameQuitsIsThereAtTheNextStart) {
    ASSERT_NO_FATAL_FAILURE(RequirePageServer());
    GameScenario game(L"devtools-exit-cookie");
    ASSERT_NO_FATAL_FAILURE(InstallLaunchedGame(game, "cookie.html"));
    game.WriteFile(L"cef\\devtools.json", "{\"browser\": \"Z:\\\\usr\\\\lib\\\\chromium\\\\chromium\", "
                                           "\"extra-arguments\": \"--no-sandbox --disable-background-networking\"}");
    std::string profile = "--user-data-dir=" + testsupport::UnixPath(game.Path(L"cef\\Userdata"));

    // No cookie yet: the page sets it (its block turns blue), and the player quits a second later.
    GameScript first;
    first.Then(1, "waitready").HotKey().Then(1, "waitpixel 230 166 2850C8").Then(1, "waitms 1000");
    game.WriteFile(L"script.txt", first.Text());
    int code = game.Run(L"--device-frame 1 --width 1600 --height 900 --exit-process 1", 180000);
    std::vector<int> left = UnixProcessTree(profile);
    SignalUnixProcesses(left, "KILL");
    ASSERT_EQ(code, 0);
    EXPECT_EQ(game.Value("wait_timeout"), "") << "a wait of the script never ended";
    EXPECT_EQ(game.Value("exit"), "process");
    ASSERT_TRUE(WaitUntil([&] { return UnixProcessTree(profile).empty(); }, 15000));

    // The next start finds it (green).
    GameScript second;
    second.Then(1, "waitready").HotKey().Then(1, "waitpixel 230 166 00A050").Then(1, "png exit-cookie-kept");
    ASSERT_NO_FATAL_FAILURE(game.RunScript(second.Text(), L"--device-frame 1 --width 1600 --height 900", 180000));
    game.KeepScreenshot(L"exit-cookie-kept");
    EXPECT_TRUE(WaitUntil([&] { return UnixProcessTree(profile).empty(); }, 15000));
}

// A browser that does not answer the close (every process of it stopped) holds the game's exit
// no longer than the module's limit; the job then ends it as before.
TEST(BrowserLaunchPath, ABrowserThatDoesNotCloseHoldsTheGamesExitOnlyForTheLimit) {
    ASSERT_NO_FATAL_FAILURE(RequirePageServer());
    InstalledBrowser edge(EdgePlace);
    ASSERT_TRUE(edge.installed()) << Narrow(edge.path());
    GameScenario game(L"devtools-exit-frozen");
    ASSERT_NO_FATAL_FAILURE(InstallLaunchedGame(game, "index.html"));
    std::string unixProfile = testsupport::UnixPath(game.Path(L"cef\\Userdata"));

    // Once the page shows, the test stops the browser and then lets the player quit.
    GameScript script;
    script.Then(1, "waitready").HotKey().Then(1, "waitpixel 230 166 00A050").Then(1, "png exit-frozen-shown");
    script.Then(1, "waitlimit 120").Then(1, "waitfile frozen.txt stopped");
    game.WriteFile(L"script.txt", script.Text());
    std::vector<int> frozen;
    DWORD quitAt = 0;
    std::thread freezer([&] {
        if (!WaitUntil([&] { return game.HasFile(L"exit-frozen-shown.png"); }, 150000)) return;
        frozen = UnixProcessTree(unixProfile);
        SignalUnixProcesses(frozen, "STOP");
        WaitUntil([&] {
            for (int pid : frozen)
                if (UnixProcessState(pid) != 'T' && UnixProcessState(pid) != 0) return false;
            return true;
        });
        quitAt = GetTickCount();
        game.WriteFile(L"frozen.txt", "stopped");
    });
    int code = game.Run(L"--device-frame 1 --width 1600 --height 900 --exit-process 1", 180000);
    DWORD quitTook = GetTickCount() - quitAt;
    freezer.join();
    ASSERT_FALSE(frozen.empty()) << "no process of the browser was found to stop";
    EXPECT_EQ(code, 0) << "the game did not end";
    EXPECT_EQ(game.Value("exit"), "process");
    // The limit, and a margin for a loaded machine's last frames and process teardown.
    EXPECT_LT(quitTook, DWORD(5000 + 10000)) << "the game's exit was held " << quitTook << " ms";
    std::printf("the game ended %lu ms after the player quit\n", quitTook);
    SignalUnixProcesses(frozen, "CONT");
    SignalUnixProcesses(frozen, "KILL");
    EXPECT_TRUE(WaitUntil([&] { return ProcessesOfProfile(unixProfile) == 0; }, 15000))
        << ProcessesOfProfile(unixProfile) << " chromium processes of the profile left";
}

}  // namespace
}  // namespace devtoolstest
