/*
 * Gives the DevTools tests a shared test bed: RequireChromium and RequirePageServer start chromium
 * and the page server at most once per program and record success in flags, which a registered
 * global environment reads to stop them when the program ends. The Unix helpers see processes
 * through Wine's Z:\proc, reading stat and cmdline files, and run sh, ss and kill as Unix programs
 * whose output comes back through files. The remaining helpers read and write the Windows
 * clipboard, build a game folder wired to chromium's DevTools port, and evaluate script in a
 * throwaway page over an open protocol connection.
 */
#include "devtools_fixture.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "game_scenario.h"
#include "protocol_connection.h"
#include "test_support.h"

namespace devtoolstest {
namespace {

using testsupport::BinDir;
using testsupport::Narrow;

using testsupport::RunControlScript;

// Set only on a successful start, so a failed start is tried again by the next test that asks.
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

// Registered during static initialisation, so TearDown runs once after all tests; gtest owns the
// environment object.
const ::testing::Environment* const testBedEnvironment = ::testing::AddGlobalTestEnvironment(new TestBedEnvironment);

}  // namespace

void RequireChromium() {
    if (chromiumStarted) return;
    chromiumStarted = RunControlScript(ChromiumDir(), L"chromium-ctl.sh", L"start");
    // ASSERT_TRUE leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
    // the test.
    ASSERT_TRUE(chromiumStarted) << "chromium did not start; see " << Narrow(ChromiumDir()) << "ctl.log";
}

std::string ChromiumAttachAddress() {
    std::string port, path;
    testsupport::ReadDevToolsActivePort(ChromiumDir() + L"profile\\", &port, &path);
    return "127.0.0.1:" + port;
}

std::wstring ChromiumDir() { return BinDir() + L"testbed\\chromium\\"; }

std::wstring ChromiumProgram() { return L"Z:\\usr\\lib\\chromium\\chromium"; }

void RequirePageServer() {
    if (pageServerStarted) return;
    pageServerStarted = testsupport::StartFileServer();
    ASSERT_TRUE(pageServerStarted) << "the page server did not start; see " << Narrow(testsupport::FileServerDir())
                                   << "ctl.log";
}

std::string TestPageUrl(const std::string& name) { return testsupport::FileServerUrl() + "/pages/" + name; }

namespace {

std::string ReadProcFile(const std::wstring& path) {
    std::string bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    char chunk[4096];
    DWORD read = 0;
    // Stops on a read error, at end of file (read 0), or once 1 << 20 = 1048576 bytes are held;
    // the cap is checked before appending, so the result can exceed it by less than one 4096-byte
    // chunk.
    while (ReadFile(file, chunk, sizeof chunk, &read, nullptr) && read > 0 && bytes.size() < (1 << 20))
        bytes.append(chunk, read);
    CloseHandle(file);
    return bytes;
}

std::wstring ProcFile(int pid, const wchar_t* name) {
    return L"Z:\\proc\\" + std::to_wstring(pid) + L"\\" + name;
}

// "pid (name) S ppid ...": the fields after the name, which may itself hold spaces or brackets.
std::string StatFields(int pid) {
    std::string stat = ReadProcFile(ProcFile(pid, L"stat"));
    size_t close = stat.rfind(')');
    // close + 2 skips ") " so the result starts at the state letter: "23702 (a) b) S 1 ..." gives
    // "S 1 ...". It is empty when there is no ')' or nothing follows it.
    return close == std::string::npos || close + 2 > stat.size() ? std::string() : stat.substr(close + 2);
}

}  // namespace

std::vector<std::string> UnixProcessesNaming(const std::string& text) {
    std::vector<std::string> pids;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(L"Z:\\proc\\*", &found);
    if (search == INVALID_HANDLE_VALUE) return pids;
    do {
        // Only numeric entries are processes. cmdline holds NUL-separated arguments, so a text
        // matches within one argument unless it contains the NULs itself.
        if (found.cFileName[0] < L'0' || found.cFileName[0] > L'9') continue;
        std::string line = ReadProcFile(std::wstring(L"Z:\\proc\\") + found.cFileName + L"\\cmdline");
        if (line.find(text) != std::string::npos) pids.push_back(Narrow(found.cFileName));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return pids;
}

std::vector<std::string> ListeningSocketsOf(const std::vector<std::string>& pids, bool* ok) {
    std::vector<std::string> sockets;
    testsupport::ScratchDir scratch(L"devtools-listening");
    std::wstring script = scratch / L"ss.sh", result = scratch / L"ss.txt";
    std::string unixResult = testsupport::UnixPath(result);
    // sh cannot be waited for, so ss writes to a .part file that mv renames once complete; polling
    // for the final name never sees a half-written listing.
    testsupport::WriteFileBytes(script, "ss -Hltnp >'" + unixResult + ".part' && mv '" + unixResult + ".part' '" + unixResult + "'\n");
    std::string listing;
    *ok = testsupport::StartUnixProgram(L"Z:\\bin\\sh", L"sh " + testsupport::Widen(testsupport::UnixPath(script))) &&
          WaitUntil([&] { return testsupport::ReadFileBytes(result, listing); }, 15000);
    // LISTEN 0 10 127.0.0.1:37421 0.0.0.0:* users:(("chromium",pid=23702,fd=45))
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        for (const std::string& pid : pids) {
            // The trailing comma keeps pid 2370 from matching "pid=23702,".
            if (line.find("pid=" + pid + ",") == std::string::npos) continue;
            std::istringstream fields(line);
            std::string state, received, sent, local;
            // Columns are state, Recv-Q, Send-Q, then the local address, which is the fourth field
            // read.
            fields >> state >> received >> sent >> local;
            sockets.push_back(local);
        }
    }
    return sockets;
}

std::vector<int> UnixProcessTree(const std::string& commandLinePart) {
    std::set<int> tree;
    std::map<int, int> parents;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(L"Z:\\proc\\*", &found);
    if (search == INVALID_HANDLE_VALUE) return {};
    do {
        if (found.cFileName[0] < L'0' || found.cFileName[0] > L'9') continue;
        int pid = _wtoi(found.cFileName);
        std::string fields = StatFields(pid);
        // The stat fields begin "S 1 ...", so the parent pid starts two characters in.
        if (fields.size() > 2) parents[pid] = std::atoi(fields.c_str() + 2);
        std::string line = ReadProcFile(ProcFile(pid, L"cmdline"));
        if (line.find(commandLinePart) != std::string::npos) tree.insert(pid);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    // Descendants, whatever their command lines say.
    for (bool grew = true; grew;) {
        grew = false;
        for (auto& entry : parents)
            if (tree.count(entry.second) && tree.insert(entry.first).second) grew = true;
    }
    return std::vector<int>(tree.begin(), tree.end());
}

char UnixProcessState(int pid) {
    std::string fields = StatFields(pid);
    // 0 when stat cannot be read, as for a process that has exited.
    return fields.empty() ? 0 : fields[0];
}

bool SignalUnixProcesses(const std::vector<int>& pids, const std::string& signal) {
    // An empty list returns false rather than running kill with no pids.
    if (pids.empty()) return false;
    std::wstring line = L"kill -" + testsupport::Widen(signal);
    for (int pid : pids) line += L" " + std::to_wstring(pid);
    // The result reports only that kill was started, not what it did to the processes.
    return testsupport::StartUnixProgram(L"Z:\\bin\\kill", line);
}

std::wstring ReadSystemClipboard() {
    std::wstring text;
    // Waits up to 50 × 20 ms, about one second, while another program holds the clipboard; the
    // read is then attempted whatever the outcome.
    for (int attempt = 0; attempt < 50 && !OpenClipboard(nullptr); ++attempt) Sleep(20);
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (auto* units = static_cast<const wchar_t*>(GlobalLock(data))) text = units;
        GlobalUnlock(data);
    }
    CloseClipboard();
    return text;
}

void WriteSystemClipboard(const std::wstring& text) {
    // EmptyClipboard makes the window that opened the clipboard its owner, so a hidden
    // message-only window is created to serve as owner.
    HWND owner = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_TRUE(OpenClipboard(owner));
    EmptyClipboard();
    // The size counts the terminating NUL: "ab" takes 3 × 2 = 6 bytes.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    memcpy(GlobalLock(block), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(block);
    // Once SetClipboardData succeeds, the system owns the block, so it is not freed here.
    EXPECT_NE(SetClipboardData(CF_UNICODETEXT, block), nullptr);
    CloseClipboard();
    DestroyWindow(owner);
}

void InstallDevToolsGame(testsupport::GameScenario& game, const std::string& settings) {
    game.InstallGame();
    game.InstallModule();
    ASSERT_TRUE(game.InstallEngine(L"devtools\\runtime\\libcef.dll"));
    // The port is read from chromium's profile at this point, so RequireChromium must already have
    // run.
    game.WriteFile(L"cef\\devtools.json", "{\"attach\": \"" + ChromiumAttachAddress() + "\"}");
    game.WriteFile(L"orvelane.json", settings);
}

std::string EvaluateInNewPage(devtools::ProtocolConnection& connection, const std::string& expression) {
    std::string error, value;
    // An empty session id sends the call to the browser itself; each step waits up to 10000 ms.
    json_t* created = connection.Call("Target.createTarget", json_pack("{s:s}", "url", "about:blank"), "", 10000, &error);
    const char* target = json_string_value(json_object_get(created, "targetId"));
    std::string targetId = target ? target : "";
    json_decref(created);
    if (targetId.empty()) return "";
    // With flatten, the new session is addressed by its session id over this same connection.
    json_t* attached = connection.Call("Target.attachToTarget", json_pack("{s:s, s:b}", "targetId", targetId.c_str(), "flatten", 1),
                                       "", 10000, &error);
    const char* session = json_string_value(json_object_get(attached, "sessionId"));
    std::string sessionId = session ? session : "";
    json_decref(attached);
    if (!sessionId.empty()) {
        json_t* result = connection.Call("Runtime.evaluate", json_pack("{s:s, s:b}", "expression", expression.c_str(), "returnByValue", 1),
                                         sessionId, 10000, &error);
        // returnByValue returns the value itself. JSON_ENCODE_ANY lets json_dumps encode
        // non-objects, so a string comes back quoted ("\"field\"") and a number bare ("640").
        json_t* valueJson = json_object_get(json_object_get(result, "result"), "value");
        if (char* text = valueJson ? json_dumps(valueJson, JSON_ENCODE_ANY) : nullptr) {
            value = text;
            free(text);
        }
        json_decref(result);
    }
    // Runs even when attaching or evaluating failed, so the blank page does not outlive the call;
    // the reply is released at once.
    json_decref(connection.Call("Target.closeTarget", json_pack("{s:s}", "targetId", targetId.c_str()), "", 10000, &error));
    return value;
}

}  // namespace devtoolstest
