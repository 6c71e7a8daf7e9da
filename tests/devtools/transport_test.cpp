// The engine's transports: the WebSocket and DevTools protocol connection against the test bed's
// chromium and against a scripted peer, the pipe of a launched browser against a stand-in that
// speaks it, the engine's settings file, and finding the browser.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <wincrypt.h>
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../../testbed/game/private_bytes.h"
#include "browser_process.h"
#include "devtools_fixture.h"
#include "loopback.h"
#include "pipe_transport.h"
#include "protocol_connection.h"
#include "test_support.h"

namespace {

using devtools::BrowserProcess;
using devtools::BrowserSettings;
using devtools::Dispatcher;
using devtools::ProtocolConnection;
using devtoolstest::WaitUntil;
using testsupport::Narrow;
using testsupport::ScratchDir;
using testsupport::Widen;

// How long, in milliseconds, each protocol call and each browser start in these tests may wait.
constexpr unsigned CallMs = 30000;

// Reaches the test bed's already running chromium through settings.attach, so nothing is launched.
// The BrowserProcess ends with the function and only the URL string is kept. Failures are EXPECTs
// because the function returns a value; callers assert that the URL is not empty.
std::string WebSocketUrlOfTestBrowser() {
    BrowserSettings settings;
    settings.attach = devtoolstest::ChromiumAttachAddress();
    BrowserProcess browser;
    std::string error;
    EXPECT_TRUE(browser.Start(settings, L"", CallMs, &error)) << error;
    EXPECT_FALSE(browser.OverPipe()) << "an attached browser is reached on its port";
    return browser.WebSocketUrl();
}

// Events seen by a connection, safe to read while the reader thread adds more.
struct EventLog {
    // Guards events, which the reader thread appends to while the test thread reads them;
    // disconnects is atomic and needs no lock.
    std::mutex mutex;
    // Kept in arrival order; a browser-level event has an empty session id.
    std::vector<std::pair<std::string, std::string>> events;  // method, sessionId
    std::atomic<int> disconnects{0};

    // Both handlers capture this, so an EventLog must outlive every connection holding its
    // dispatcher; the fixtures declare the log before the connection so it is destroyed after it.
    Dispatcher MakeDispatcher() {
        Dispatcher dispatcher;
        // The params are ignored: only the method and the session id are kept.
        dispatcher.onEvent = [this](const std::string& method, const std::string& sessionId, json_t*) {
            std::lock_guard<std::mutex> lock(mutex);
            events.emplace_back(method, sessionId);
        };
        // Counted rather than flagged, so tests can check that exactly one disconnect was
        // reported.
        dispatcher.onDisconnect = [this] { ++disconnects; };
        return dispatcher;
    }
    // Matches the exact pair, so asking with "" finds only browser-level events and never session
    // events of the same method.
    bool Saw(const std::string& method, const std::string& sessionId) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& event : events) {
            if (event.first == method && event.second == sessionId) return true;
        }
        return false;
    }
};

// A new page target attached with a flattened session; returns the session id.
std::string AttachNewPage(ProtocolConnection& connection, std::string* targetId) {
    std::string error;
    // Created at browser level (empty session id) as a blank page.
    json_t* created = connection.Call("Target.createTarget", json_pack("{s:s}", "url", "about:blank"), "", CallMs, &error);
    EXPECT_TRUE(created) << error;
    *targetId = json_string_value(json_object_get(created, "targetId")) ?: "";
    json_decref(created);
    // flatten asks for a session whose commands and events travel on this same connection tagged
    // with the session id, which is what Call's session argument and EventLog's pairs rely on.
    json_t* attached = connection.Call("Target.attachToTarget",
                                       json_pack("{s:s, s:b}", "targetId", targetId->c_str(), "flatten", 1), "",
                                       CallMs, &error);
    EXPECT_TRUE(attached) << error;
    // Empty when attaching failed, which every caller asserts against.
    std::string sessionId = json_string_value(json_object_get(attached, "sessionId")) ?: "";
    json_decref(attached);
    return sessionId;
}

// Each test gets a fresh connection to the test bed's chromium, opened in SetUp with the log's
// dispatcher.
class ChromiumConnection : public ::testing::Test {
protected:
    // A fatal failure inside a called helper only returns from that helper, so SetUp checks for it
    // to stop before connecting.
    void SetUp() override {
        devtoolstest::RequireChromium();
        ASSERT_FALSE(HasFatalFailure());
        std::string url = WebSocketUrlOfTestBrowser();
        ASSERT_FALSE(url.empty());
        std::string error;
        ASSERT_TRUE(connection.Open(url, log.MakeDispatcher(), CallMs, &error)) << error;
    }

    std::string NewPageSession(std::string* targetId) { return AttachNewPage(connection, targetId); }

    // The result is dropped unread; json_decref accepts the null of a failed call.
    void CloseTarget(const std::string& targetId) {
        std::string error;
        json_decref(connection.Call("Target.closeTarget", json_pack("{s:s}", "targetId", targetId.c_str()), "", CallMs, &error));
    }

    // Declared before connection, so the connection is destroyed first and its handlers never
    // touch a destroyed log.
    EventLog log;
    ProtocolConnection connection;
};

TEST_F(ChromiumConnection, CallAnswersWithTheBrowsersResult) {
    std::string error;
    json_t* version = connection.Call("Browser.getVersion", nullptr, "", CallMs, &error);
    ASSERT_TRUE(version) << error;
    std::string product = json_string_value(json_object_get(version, "product")) ?: "";
    // The browser's product string is searched for "Chrome", not compared whole.
    EXPECT_NE(product.find("Chrome"), std::string::npos) << product;
    json_decref(version);

    // A method the browser does not know gives null, and the browser's error text reaches error.
    json_t* failed = connection.Call("No.suchMethod", nullptr, "", CallMs, &error);
    EXPECT_EQ(failed, nullptr);
    EXPECT_NE(error.find("wasn't found"), std::string::npos) << error;
}

TEST_F(ChromiumConnection, FlattenedSessionsCarryCommandsAndEvents) {
    std::string targetId;
    std::string sessionId = NewPageSession(&targetId);
    ASSERT_FALSE(sessionId.empty());

    std::string error;
    // Runs in the page's session; 6 * 7 comes back as the integer 42 in result.value.
    json_t* evaluated = connection.Call("Runtime.evaluate", json_pack("{s:s}", "expression", "6 * 7"), sessionId, CallMs, &error);
    ASSERT_TRUE(evaluated) << error;
    EXPECT_EQ(json_integer_value(json_object_get(json_object_get(evaluated, "result"), "value")), 42);
    json_decref(evaluated);

    // Page.enable then a navigation: the page's events name its session, the browser's none.
    json_decref(connection.Call("Page.enable", nullptr, sessionId, CallMs, &error));
    // Turning on target discovery at browser level: its Target.targetCreated events arrive without
    // a session id.
    json_decref(connection.Call("Target.setDiscoverTargets", json_pack("{s:b}", "discover", 1), "", CallMs, &error));
    // Sent without a handler and not awaited; a fragment-only navigation raises
    // Page.navigatedWithinDocument in the page's session.
    connection.Send("Page.navigate", json_pack("{s:s}", "url", "about:blank#moved"), sessionId);
    // Waiting for the session event first gives the earlier browser-level events time to arrive
    // before the checks below.
    EXPECT_TRUE(WaitUntil([&] { return log.Saw("Page.navigatedWithinDocument", sessionId); }));
    EXPECT_TRUE(log.Saw("Target.targetCreated", ""));
    EXPECT_FALSE(log.Saw("Target.targetCreated", sessionId));
    EXPECT_FALSE(log.Saw("Page.navigatedWithinDocument", ""));

    // A command in a session that does not exist fails, and the connection goes on.
    json_t* orphan = connection.Call("Runtime.evaluate", json_pack("{s:s}", "expression", "1"), "no-such-session", CallMs, &error);
    // A session id the browser does not know fails the call with an error message instead of
    // hanging or closing the connection.
    EXPECT_EQ(orphan, nullptr);
    EXPECT_FALSE(error.empty());
    // The connection must still be open after both the failed call and the target's close.
    CloseTarget(targetId);
    EXPECT_TRUE(connection.IsOpen());
}

// The answer is a single protocol message of over 2 MiB, far beyond any one read or frame buffer,
// checked character by character.
TEST_F(ChromiumConnection, LargeMessagesArriveWhole) {
    std::string targetId;
    std::string sessionId = NewPageSession(&targetId);
    ASSERT_FALSE(sessionId.empty());
    // 2 MiB, built so that a lost or repeated chunk changes it.
    const char* script = "Array.from({length: 2097152}, (_, i) => String.fromCharCode(97 + (i * 7 + (i >> 12)) % 26)).join('')";
    std::string error;
    // returnByValue makes the string arrive inside result.value instead of as a reference to a
    // remote object.
    json_t* evaluated = connection.Call("Runtime.evaluate", json_pack("{s:s, s:b}", "expression", script, "returnByValue", 1),
                                        sessionId, CallMs, &error);
    ASSERT_TRUE(evaluated) << error;
    json_t* value = json_object_get(json_object_get(evaluated, "result"), "value");
    ASSERT_TRUE(json_is_string(value));
    const char* text = json_string_value(value);
    size_t length = json_string_length(value);
    // 2097152 characters, all ASCII, so also 2097152 bytes.
    ASSERT_EQ(length, 2097152u);
    size_t wrong = 0;
    // Recomputes each character with the script's formula: i = 0 gives 'a', i = 1 gives 7 and 'h',
    // i = 4096 gives 28672 + 1 = 28673, which is 21 mod 26, so 'v'. The i >> 12 term shifts the
    // pattern every 4096 characters, so a chunk repeated elsewhere does not match. Mismatches are
    // counted rather than asserted to avoid millions of failure lines.
    for (size_t i = 0; i < length; ++i) {
        if (text[i] != static_cast<char>('a' + (i * 7 + (i >> 12)) % 26)) ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
    json_decref(evaluated);
    CloseTarget(targetId);
}

TEST_F(ChromiumConnection, SendAfterCloseAnswersConnectionClosedAtOnce) {
    connection.Close();
    EXPECT_FALSE(connection.IsOpen());
    std::string message;
    // A refused send returns 0 and calls the handler with a null result and an error object whose
    // message says why.
    int id = connection.Send("Browser.getVersion", nullptr, "", [&](json_t* result, json_t* error) {
        EXPECT_EQ(result, nullptr);
        message = json_string_value(json_object_get(error, "message")) ?: "";
    });
    EXPECT_EQ(id, 0);
    // The handler has already run by the time Send returns, so message is set without waiting.
    EXPECT_EQ(message, "connection closed");  // before Send returned
    // A Close the test asks for does not fire onDisconnect.
    EXPECT_EQ(log.disconnects, 0);            // Close is no disconnect
}

// A browser the engine launches itself through the settings: Wine starts the Linux program.
TEST(BrowserProcessLaunch, LaunchesTheNamedBrowserAndEndsItOnStop) {
    ScratchDir scratch(L"devtools-launch");
    BrowserSettings settings;
    settings.browserPath = devtoolstest::ChromiumProgram();
    // Arguments added after the engine's own, for a browser run under Wine in the test bed.
    settings.extraArguments = L"--no-sandbox --disable-background-networking --disable-component-update";
    BrowserProcess browser;
    std::string error;
    // The browser's user data goes in the scratch directory, which the process lookup below uses
    // to find it.
    ASSERT_TRUE(browser.Start(settings, scratch / L"Userdata", CallMs, &error)) << error;
    std::string url = browser.WebSocketUrl();
    // rfind with position 0 is a starts-with check: the URL must point at loopback.
    EXPECT_EQ(url.rfind("ws://127.0.0.1:", 0), 0u) << url;
    // Wine cannot hand a Linux program the pipe: this one keeps its port, and the check that
    // finds no port behind the Windows launcher finds this one.
    EXPECT_FALSE(browser.OverPipe());
    bool listed = false;
    // The browser's Linux processes are found by their user data path, and listed reports whether
    // their sockets could be listed at all.
    std::vector<std::string> sockets =
        devtoolstest::ListeningSocketsOf(devtoolstest::UnixProcessesNaming(testsupport::UnixPath(scratch / L"Userdata")), &listed);
    EXPECT_TRUE(listed);
    EXPECT_NE(std::find(sockets.begin(), sockets.end(), url.substr(5, url.find('/', 5) - 5)), sockets.end())
        << url << " is not among the sockets the browser listens on";

    EventLog log;
    ProtocolConnection connection;
    ASSERT_TRUE(connection.Open(url, log.MakeDispatcher(), CallMs, &error)) << error;
    json_t* version = connection.Call("Browser.getVersion", nullptr, "", CallMs, &error);
    EXPECT_TRUE(version) << error;
    json_decref(version);

    // A command the browser never answers, then the browser ends: the command fails with
    // "connection closed" and the connection reports its end.
    std::string targetId;
    std::string sessionId = AttachNewPage(connection, &targetId);
    ASSERT_FALSE(sessionId.empty());
    // Set in the handler, on the connection's side, while the test thread polls it.
    std::atomic<bool> answered{false};
    std::string message;
    // A promise that never settles, awaited, keeps this command unanswered until the browser goes
    // away.
    connection.Send("Runtime.evaluate",
                    json_pack("{s:s, s:b}", "expression", "new Promise(() => {})", "awaitPromise", 1), sessionId,
                    [&](json_t*, json_t* failure) {
                        message = json_string_value(json_object_get(failure, "message")) ?: "";
                        answered = true;
                    });
    // Ending the browser must fail the pending command and report one disconnect.
    browser.Stop();
    EXPECT_TRUE(WaitUntil([&] { return answered.load(); }));
    EXPECT_TRUE(WaitUntil([&] { return log.disconnects == 1; }));
    EXPECT_FALSE(connection.IsOpen());
    EXPECT_EQ(message, "connection closed");

    // Nothing listens there any more.
    ProtocolConnection again;
    // No dispatcher and a short 2 s wait: opening the same URL again must fail.
    EXPECT_FALSE(again.Open(url, {}, 2000, &error));
}

}  // namespace

namespace {

struct SettingsCase {
    const char* name;
    const char* file;  // null: no file
    bool ok;
    // attach, browser and extra are the values expected after a successful read; errorPart is
    // checked only on failure.
    std::string attach;
    std::wstring browser;
    std::wstring extra;
    std::string errorPart;
};

TEST(BrowserSettingsFile, ReadsWhatItSaysAndRefusesTheRest) {
    // Each case is one devtools.json content and either the settings it yields or a part of the
    // error it gives.
    const SettingsCase cases[] = {
        {"missing file", nullptr, true, "", L"", L"", ""},
        {"empty object", "{}", true, "", L"", L"", ""},
        {"attach", "{\"attach\": \"127.0.0.1:9222\"}", true, "127.0.0.1:9222", L"", L"", ""},
        {"attach localhost", "{\"attach\": \"localhost:9333\"}", true, "localhost:9333", L"", L"", ""},
        {"browser and arguments", "{\"browser\": \"C:\\\\Edge\\\\msedge.exe\", \"extra-arguments\": \"--lang=ru\"}", true, "",
         L"C:\\Edge\\msedge.exe", L"--lang=ru", ""},
        {"non-ASCII path", "{\"browser\": \"C:\\\\Браузер\\\\chrome.exe\"}", true, "", L"C:\\Браузер\\chrome.exe", L"", ""},
        {"malformed", "{\"attach\": ", false, "", L"", L"", "not a JSON object"},
        {"not an object", "[\"127.0.0.1:9222\"]", false, "", L"", L"", "not a JSON object"},
        {"wrong type", "{\"attach\": 9222}", false, "", L"", L"", "must be a string"},
        {"remote attach", "{\"attach\": \"192.0.2.7:9222\"}", false, "", L"", L"", "loopback"},
        {"name that only starts like loopback", "{\"attach\": \"127.0.0.1.example:9222\"}", false, "", L"", L"", "loopback"},
        {"no port", "{\"attach\": \"127.0.0.1\"}", false, "", L"", L"", "host:port"},
        {"port out of range", "{\"attach\": \"127.0.0.1:70000\"}", false, "", L"", L"", "host:port"},
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A ScratchDir per case, destroyed at the end of each iteration.
        ScratchDir dir(L"devtools-settings");
        if (c.file) {
            ASSERT_TRUE(testsupport::WriteFileBytes(dir / L"devtools.json", c.file));
        }
        BrowserSettings settings;
        // Seeded with a leftover value so the successful cases prove that reading replaces attach,
        // even where the expected value is empty, as for a missing file.
        settings.attach = "left over";
        std::string error;
        // Reads devtools.json from the directory; the return value tells success and error holds
        // the reason otherwise.
        EXPECT_EQ(devtools::ReadBrowserSettings(dir.Path(), &settings, &error), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(settings.attach, c.attach);
            EXPECT_EQ(settings.browserPath, c.browser);
            EXPECT_EQ(settings.extraArguments, c.extra);
        } else {
            // Only a part of the message is checked, so the rest of its wording may change.
            EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
        }
    }
}

// The application's switches reach the browser as the arguments they were: each value one
// argument, as the browser's own parser (CommandLineToArgvW's rules) reads it back.
TEST(BrowserCommandLine, SwitchValuesStayOneArgumentAndOddNamesAreRefused) {
    const struct {
        const wchar_t* value;
    } values[] = {{L"ru"}, {L"C:\\Program Files\\"}, {L"a \"quoted\" word"}, {L"ends\\\\"}, {L"\\\"x"},
                  {L"--evil \"--no-sandbox"}, {L"Пути\\файл"}};
    // Each value holds spaces, quotes, trailing backslashes or non-ASCII text that a plain quoting
    // would split or alter.
    for (const auto& c : values) {
        SCOPED_TRACE(Narrow(c.value));
        std::wstring line = L"browser.exe";
        ASSERT_TRUE(devtools::AppendSwitch(&line, L"lang", c.value));
        int count = 0;
        // Windows' own parser reads the built line back; a count of 2 means the program name plus
        // exactly one argument.
        LPWSTR* arguments = CommandLineToArgvW(line.c_str(), &count);
        ASSERT_NE(arguments, nullptr);
        EXPECT_EQ(2, count) << Narrow(line);
        if (count == 2) {
            // The argument must come back exactly as "--lang=" plus the value: for L"ends\\\\"
            // that is two trailing backslashes, which survive only if the quoting around them was
            // done right.
            EXPECT_EQ(std::wstring(L"--lang=") + c.value, arguments[1]) << Narrow(line);
        }
        // CommandLineToArgvW's array is one allocation freed with LocalFree.
        LocalFree(arguments);
    }
    std::wstring line = L"browser.exe";
    // An empty value adds the bare switch with no "=".
    EXPECT_TRUE(devtools::AppendSwitch(&line, L"disable-gpu", L""));
    EXPECT_TRUE(devtools::AppendSwitch(&line, L"js-flags.v8_2", L"x"));
    // A non-empty value is always quoted, and a name with a dot, an underscore and digits is
    // accepted.
    EXPECT_EQ(L"browser.exe --disable-gpu --js-flags.v8_2=\"x\"", line);
    // Empty names, whitespace, '=', a leading '-', quotes, backslashes and non-ASCII letters are
    // each refused.
    for (const wchar_t* name : {L"", L"no sandbox", L"a=b", L"-x", L"a\"b", L"a\\b", L"a\tb", L"имя"}) {
        EXPECT_FALSE(devtools::AppendSwitch(&line, name, L"v")) << Narrow(name);
    }
    // A refused switch leaves the line exactly as it was.
    EXPECT_EQ(L"browser.exe --disable-gpu --js-flags.v8_2=\"x\"", line) << "a refused switch left something";
}

// Sites are not told of remote control; Blink features the arguments disable stay disabled.
TEST(BrowserCommandLine, AutomationIsNotAnnouncedToPages) {
    const struct {
        const wchar_t* arguments;
        const wchar_t* expected;
    } cases[] = {
        {L"", L"--disable-blink-features=AutomationControlled"},
        {L"--lang=\"ru\"", L"--lang=\"ru\" --disable-blink-features=AutomationControlled"},
        {L"--disable-blink-features=\"Foo,Bar\" --x",
         L"--disable-blink-features=AutomationControlled,\"Foo,Bar\" --x"},
    };
    // Without the switch the disabling flag is appended; with an existing
    // --disable-blink-features, AutomationControlled is put in front of its list so the features
    // already named stay disabled.
    for (const auto& c : cases) EXPECT_EQ(devtools::WithoutAutomationFlag(c.arguments), c.expected) << Narrow(c.arguments);
}

// The launched browser's pipes admit the current user alone, and the browser's ends are not
// inheritable by whatever other process the game starts.
TEST(BrowserPipe, OnlyTheCurrentUserMayOpenItAndNoChildInheritsIt) {
    HANDLE token = nullptr;
    // The current user's SID is what the pipe's one access entry must name.
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD size = 0;
    // This first call only learns the buffer size and fails by design, so its result is not
    // checked.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, user.data(), size, &size));
    CloseHandle(token);
    // me points into the user buffer, which must outlive its use below.
    PSID me = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;

    // The descriptor the pipes are made with, and the one a made pipe carries.
    PSECURITY_DESCRIPTOR made = nullptr;
    // The SDDL text the pipes are made with, turned into a descriptor to inspect.
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(devtools::CurrentUserOnlyDescriptor().c_str(),
                                                                     SDDL_REVISION_1, &made, nullptr));
    devtools::PipeTransport::ChildEnds ends;
    std::string error;
    auto pipe = devtools::PipeTransport::Create(&ends, &error);
    ASSERT_TRUE(pipe) << error;
    PSECURITY_DESCRIPTOR carried = nullptr;
    PACL carriedDacl = nullptr;
    // Reads the access list actually on the made pipe's read end, so the check covers what Create
    // applied, not only what it meant to apply.
    ASSERT_EQ(ERROR_SUCCESS, GetSecurityInfo(ends.read, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                             &carriedDacl, nullptr, &carried));
    // Both the descriptor the pipes are made with and the one read back must pass the same checks.
    for (PSECURITY_DESCRIPTOR descriptor : {made, carried}) {
        BOOL present = FALSE, defaulted = FALSE;
        PACL dacl = nullptr;
        ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
        // A descriptor with no access list at all admits everyone.
        ASSERT_TRUE(present && dacl) << "no access list: everyone may open it";
        // Exactly one entry, so no other user or group is admitted.
        ASSERT_EQ(1u, dacl->AceCount);
        void* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, 0, &ace));
        auto allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        EXPECT_EQ(ACCESS_ALLOWED_ACE_TYPE, allowed->Header.AceType);
        // SidStart is where the SID begins inside the access entry.
        EXPECT_TRUE(EqualSid(me, &allowed->SidStart)) << "the one entry names someone else";
    }
    LocalFree(made);
    LocalFree(carried);
    // The test owns both ends after Create and closes each itself.
    for (HANDLE end : {ends.read, ends.write}) {
        DWORD flags = 0;
        ASSERT_TRUE(GetHandleInformation(end, &flags));
        EXPECT_EQ(0u, flags & HANDLE_FLAG_INHERIT);
        // The copy handed to a child must be inheritable while the original is not.
        HANDLE copy = devtools::InheritableCopy(end);
        ASSERT_NE(copy, nullptr);
        ASSERT_TRUE(GetHandleInformation(copy, &flags));
        EXPECT_NE(0u, flags & HANDLE_FLAG_INHERIT);
        CloseHandle(copy);
        CloseHandle(end);
    }
}

TEST(BrowserProcessFailures, EndWithAReasonInsteadOfWaiting) {
    ScratchDir scratch(L"devtools-failures");
    std::string error;

    BrowserSettings missing;
    // A path in the scratch directory that was never created.
    missing.browserPath = scratch / L"no-such-browser.exe";
    BrowserProcess browser;
    EXPECT_FALSE(browser.Start(missing, scratch / L"Userdata", CallMs, &error));
    EXPECT_NE(error.find("does not exist"), std::string::npos) << error;
    // A failed start leaves no URL behind.
    EXPECT_TRUE(browser.WebSocketUrl().empty());

    // Nothing listens on the port: the attempt ends when its time is up.
    WSADATA winsock;
    // Winsock must be started before FreeLoopbackPort can use sockets; WSACleanup at the end
    // balances it.
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &winsock), 0);
    // 0 means no free port was found.
    const int freePort = testsupport::FreeLoopbackPort();
    ASSERT_NE(freePort, 0);
    BrowserSettings nobody;
    nobody.attach = "127.0.0.1:" + std::to_string(freePort);
    // A short 1.5 s limit, so the test waits only that long for an answer that never comes.
    EXPECT_FALSE(browser.Start(nobody, L"", 1500, &error));
    EXPECT_NE(error.find("no DevTools answer"), std::string::npos) << error;

    BrowserSettings remote;
    // An address that is not loopback must be refused, with a reason that names loopback.
    remote.attach = "192.0.2.7:9222";
    EXPECT_FALSE(browser.Start(remote, L"", 1500, &error));
    EXPECT_NE(error.find("loopback"), std::string::npos) << error;

    ProtocolConnection connection;
    // Opening a connection refuses the same address on its own, not only through BrowserProcess.
    EXPECT_FALSE(connection.Open("ws://192.0.2.7:9222/devtools/browser/x", {}, 1500, &error));
    EXPECT_NE(error.find("loopback"), std::string::npos) << error;
    WSACleanup();
}

}  // namespace

// A scripted WebSocket peer on loopback, for what a browser never does on its own: fragments,
// pings, a handshake that does not match, a close from its side.
namespace {

// Standard base64 with '=' padding, for the handshake's accept value.
std::string Base64(const unsigned char* data, size_t length) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < length; i += 3) {
        unsigned group = data[i] << 16 | (i + 1 < length ? data[i + 1] << 8 : 0) | (i + 2 < length ? data[i + 2] : 0);
        // A character is written while its six bits still fall within the data: for the 20-byte
        // SHA-1 digest, the last group starts at i = 18 with two bytes, and k = 3 fails 21 <= 20,
        // so it ends with one '=' and the whole output is 28 characters.
        for (int k = 0; k < 4; ++k) out += i + k <= length ? alphabet[(group >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

// The accept value a server must answer with: the client's key joined with the handshake's fixed
// string, hashed with SHA-1 and written in base64.
std::string AcceptFor(const std::string& key) {
    std::string input = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    unsigned char digest[20];
    DWORD size = sizeof digest;
    // A verify-only context needs no key container; the calls' results are not checked.
    CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT);
    CryptCreateHash(provider, CALG_SHA1, 0, 0, &hash);
    CryptHashData(hash, reinterpret_cast<const BYTE*>(input.data()), static_cast<DWORD>(input.size()), 0);
    CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0);
    CryptDestroyHash(hash);
    CryptReleaseContext(provider, 0);
    return Base64(digest, sizeof digest);
}

// Listens on loopback and runs one script on its own thread against the first client that
// connects.
class ScriptedPeer {
public:
    // script runs on the peer's thread with the accepted socket, after the handshake request
    // was read; it answers the handshake itself.
    explicit ScriptedPeer(std::function<void(ScriptedPeer&)> script) {
        // accept blocks until a client connects or the destructor closes the listener.
        thread_ = std::thread([this, script] {
            peer_ = accept(listener_.Socket(), nullptr, nullptr);
            // The listener was closed before anyone connected: the script never runs.
            if (peer_ == INVALID_SOCKET) return;
            std::string request;
            char c;
            while (request.find("\r\n\r\n") == std::string::npos && recv(peer_, &c, 1, 0) == 1) request += c;
            size_t at = request.find("Sec-WebSocket-Key: ");
            // 19 is the length of "Sec-WebSocket-Key: "; key stays empty if the header is missing.
            if (at != std::string::npos) key = request.substr(at + 19, request.find("\r\n", at) - at - 19);
            // The script answers the handshake itself, or does not; the socket is closed when it
            // returns.
            script(*this);
            closesocket(peer_);
        });
    }
    // The listener is closed first so a peer nobody connected to stops waiting in accept, then the
    // thread is joined.
    ~ScriptedPeer() {
        listener_.Close();
        Finish();
    }
    // Waits until the script has run to its end.
    void Finish() {
        // Joinable only once, so the destructor's second call does nothing.
        if (thread_.joinable()) thread_.join();
    }
    std::string Url() const { return "ws://127.0.0.1:" + std::to_string(listener_.Port()) + "/devtools/browser/test"; }

    // The result of send is ignored; the scripted messages are small enough for one call, and the
    // gigabyte test sends its payload in 1 MiB pieces.
    void SendRaw(const std::string& bytes) { send(peer_, bytes.data(), static_cast<int>(bytes.size()), 0); }
    void Accept() {
        SendRaw("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
                AcceptFor(key) + "\r\n\r\n");
    }
    // An unmasked server frame; lengths of every encoding.
    void SendFrame(uint8_t opcode, const std::string& payload, bool final = true) {
        // The first byte is the FIN bit (0x80) when final, OR the opcode; server frames carry no
        // mask.
        std::string frame(1, static_cast<char>((final ? 0x80 : 0) | opcode));
        uint64_t length = payload.size();
        // Lengths under 126 fit in the second byte; up to 0xFFFF they follow 126 as two big-endian
        // bytes; beyond that, as the 70000-byte event is, they follow 127 as eight.
        if (length < 126) {
            frame += static_cast<char>(length);
        } else if (length <= 0xFFFF) {
            frame += static_cast<char>(126);
            frame += static_cast<char>(length >> 8);
            frame += static_cast<char>(length & 0xFF);
        } else {
            frame += static_cast<char>(127);
            for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((length >> shift) & 0xFF);
        }
        SendRaw(frame + payload);
    }
    // The next client frame, unmasked; false when it was not masked or the connection ended.
    bool ReadFrame(uint8_t* opcode, std::string* payload) {
        unsigned char head[2];
        // The second byte holds the mask bit (0x80) and a 7-bit length, where 126 and 127 mean a
        // longer length follows.
        if (!ReadExact(head, 2)) return false;
        *opcode = head[0] & 0x0F;
        uint64_t length = head[1] & 0x7F;
        if (length >= 126) {
            unsigned char extended[8];
            // 126 means two extended length bytes and 127 means eight, read big-endian.
            size_t size = length == 126 ? 2 : 8;
            if (!ReadExact(extended, size)) return false;
            length = 0;
            for (size_t i = 0; i < size; ++i) length = length << 8 | extended[i];
        }
        unsigned char mask[4];
        // A client frame must be masked; an unmasked one is reported as false, as is a closed
        // connection.
        if (!(head[1] & 0x80) || !ReadExact(mask, 4)) return false;
        payload->resize(length);
        // &(*payload)[0] is taken only when the payload is not empty.
        if (length && !ReadExact(reinterpret_cast<unsigned char*>(&(*payload)[0]), length)) return false;
        // Each byte is XORed with the mask byte at its index mod 4.
        for (size_t i = 0; i < length; ++i) (*payload)[i] ^= mask[i & 3];
        return true;
    }

    // Filled on the peer's thread before the script runs, and read by Accept from within the
    // script.
    std::string key;

private:
    // recv may return fewer bytes than asked, so it loops until all have come or the connection
    // ends.
    bool ReadExact(unsigned char* out, size_t length) {
        while (length) {
            int got = recv(peer_, reinterpret_cast<char*>(out), static_cast<int>(length), 0);
            if (got <= 0) return false;
            out += got;
            length -= static_cast<size_t>(got);
        }
        return true;
    }

    // Declared before peer_ and thread_, so it is listening before the constructor's body starts
    // the thread that accepts on it.
    testsupport::LoopbackListener listener_;
    SOCKET peer_ = INVALID_SOCKET;
    std::thread thread_;
};

TEST(WebSocketPeer, FragmentsPingsLongLengthsAndThePeersClose) {
    std::string pong, command, closeReply;
    bool commandMasked = false;
    // Its 70000-character data makes the frame longer than 0xFFFF, so it is sent with the 64-bit
    // length.
    const std::string large = "{\"method\":\"Big.event\",\"params\":{\"data\":\"" + std::string(70000, 'q') + "\"}}";
    ScriptedPeer peer([&](ScriptedPeer& p) {
        p.Accept();
        uint8_t opcode = 0;
        // The first client frame is the test's command; whether it came masked is kept for the
        // checks below.
        commandMasked = p.ReadFrame(&opcode, &command);  // the test's command
        // The client must answer a ping with a pong carrying the same payload, read into pong
        // next.
        p.SendFrame(0x9, "are you there");              // ping: answered before anything else
        p.ReadFrame(&opcode, &pong);
        // One event in three fragments with a ping between them, then one with a 64-bit length.
        p.SendFrame(0x1, "{\"method\":\"Frag.", false);
        p.SendFrame(0x9, "", true);
        p.SendFrame(0x0, "mented\",\"sessionId\":\"S1\",", false);
        std::string ignored;
        // The pong for the empty ping, read so it is not taken for the close reply.
        p.ReadFrame(&opcode, &ignored);
        p.SendFrame(0x0, "\"params\":{\"n\":3}}", true);
        p.SendFrame(0x1, large);
        // The answer to the command, then the peer ends the connection.
        json_t* sent = json_loads(command.c_str(), 0, nullptr);
        p.SendFrame(0x1, "{\"id\":" + std::to_string(json_integer_value(json_object_get(sent, "id"))) + ",\"result\":{\"ok\":true}}");
        json_decref(sent);
        // The peer's close frame, with a two-byte status.
        p.SendFrame(0x8, std::string("\x03\xE8", 2));
        // The client must answer with a close frame; any other frame is recorded as a wrong reply.
        if (p.ReadFrame(&opcode, &closeReply) && opcode != 0x8) closeReply = "not a close frame";
    });

    EventLog log;
    std::mutex mutex;
    size_t largeSize = 0;
    int fragmentedN = 0;
    Dispatcher dispatcher = log.MakeDispatcher();
    // The log's own handler is kept and called at the end, so Saw still works while this wrapper
    // also records the params.
    devtools::EventHandler record = dispatcher.onEvent;
    // The lock makes the two values safe to write from the reader thread and read at the end.
    dispatcher.onEvent = [&](const std::string& method, const std::string& sessionId, json_t* params) {
        std::lock_guard<std::mutex> lock(mutex);
        if (method == "Big.event") largeSize = json_string_length(json_object_get(params, "data"));
        if (method == "Frag.mented") fragmentedN = static_cast<int>(json_integer_value(json_object_get(params, "n")));
        record(method, sessionId, params);
    };
    ProtocolConnection connection;
    std::string error;
    ASSERT_TRUE(connection.Open(peer.Url(), dispatcher, CallMs, &error)) << error;
    // Sent in session S1; Call returns once the peer's answer arrives after the ping, the
    // fragments and the large event.
    json_t* result = connection.Call("Test.command", json_pack("{s:i}", "x", 5), "S1", CallMs, &error);
    ASSERT_TRUE(result) << error;
    EXPECT_TRUE(json_is_true(json_object_get(result, "ok")));
    json_decref(result);
    // The peer's close must end the connection with one reported disconnect.
    EXPECT_TRUE(WaitUntil([&] { return log.disconnects == 1; }));
    EXPECT_FALSE(connection.IsOpen());

    EXPECT_TRUE(commandMasked);
    json_t* sent = json_loads(command.c_str(), 0, nullptr);
    EXPECT_STREQ(json_string_value(json_object_get(sent, "method")), "Test.command");
    EXPECT_STREQ(json_string_value(json_object_get(sent, "sessionId")), "S1");
    EXPECT_EQ(json_integer_value(json_object_get(json_object_get(sent, "params"), "x")), 5);
    json_decref(sent);
    EXPECT_EQ(pong, "are you there");
    EXPECT_TRUE(log.Saw("Frag.mented", "S1"));
    // Waits for the peer's thread so closeReply is complete before it is compared.
    peer.Finish();
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(fragmentedN, 3);
    EXPECT_EQ(largeSize, 70000u);
    EXPECT_EQ(closeReply, std::string("\x03\xE8", 2));  // the close is answered with its status
}

using standin::PrivateBytes;

// The most private memory seen while it runs, sampled on a thread of its own.
class PeakMemory {
public:
    // start_ is declared before peak_, so it is set first and peak_ can start from it.
    PeakMemory() : start_(PrivateBytes()), peak_(start_) {
        // Samples every 20 ms until Stop; only this thread writes peak_.
        sampler_ = std::thread([this] {
            while (!stop_) {
                uint64_t now = PrivateBytes();
                if (now > peak_) peak_ = now;
                Sleep(20);
            }
        });
    }
    // Stop a second time only recomputes the growth, as the thread is already joined.
    ~PeakMemory() { Stop(); }
    // The growth over the start, at its highest.
    uint64_t Stop() {
        stop_ = true;
        if (sampler_.joinable()) sampler_.join();
        // The highest growth seen over the starting value, in bytes.
        return peak_ - start_;
    }

private:
    uint64_t start_;
    std::atomic<uint64_t> peak_;
    std::atomic<bool> stop_{false};
    std::thread sampler_;
};

// The id of a command the client sent; 0 if it cannot be parsed.
int CommandId(const std::string& command) {
    json_t* sent = json_loads(command.c_str(), 0, nullptr);
    int id = static_cast<int>(json_integer_value(json_object_get(sent, "id")));
    json_decref(sent);
    return id;
}

// A frame header announcing 1 GiB, and the gigabyte behind it: the reader throws it away as it
// comes without storing it, the command it answers fails as too large, and the connection goes on.
TEST(WebSocketPeer, AGigabyteFrameIsReadPastWithoutStoringIt) {
    const uint64_t gigabyte = 1ull << 30;
    ScriptedPeer peer([&](ScriptedPeer& p) {
        p.Accept();
        uint8_t opcode = 0;
        std::string command;
        // If no command came, the script ends without sending anything.
        if (!p.ReadFrame(&opcode, &command)) return;
        std::string head = "{\"id\":" + std::to_string(CommandId(command)) + ",\"result\":{\"data\":\"";
        // 0x81 is FIN plus the text opcode, and 127 announces a 64-bit length, here 1 GiB.
        std::string frame(1, static_cast<char>(0x81));
        frame += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((gigabyte >> shift) & 0xFF);
        // The payload begins like an answer to the command, with its id, so the client can tie the
        // oversized message to that command.
        p.SendRaw(frame + head);
        std::string chunk(1 << 20, 'x');
        // The rest of the gigabyte goes in 1 MiB pieces, the last one shorter.
        uint64_t left = gigabyte - head.size();
        while (left > 0) {
            size_t take = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
            p.SendRaw(chunk.substr(0, take));
            left -= take;
        }
        // An event right after the big frame shows the reader is still in step with the frames.
        p.SendFrame(0x1, "{\"method\":\"After.big\",\"params\":{}}");
        if (!p.ReadFrame(&opcode, &command)) return;
        p.SendFrame(0x1, "{\"id\":" + std::to_string(CommandId(command)) + ",\"result\":{\"ok\":true}}");
        // Reads the client's last frame before the script ends.
        p.ReadFrame(&opcode, &command);  // the close
    });
    EventLog log;
    ProtocolConnection connection;
    std::string error;
    ASSERT_TRUE(connection.Open(peer.Url(), log.MakeDispatcher(), CallMs, &error)) << error;
    // Started after Open, so only memory used while the big frame comes counts.
    PeakMemory memory;
    // Ten minutes, for a gigabyte over loopback.
    json_t* big = connection.Call("Test.big", nullptr, "", 600000, &error);
    uint64_t growth = memory.Stop();
    EXPECT_EQ(big, nullptr);
    EXPECT_NE(error.find("message too large"), std::string::npos) << error;
    // Growth under 64 MiB, far below the gigabyte, means the frame was not kept.
    EXPECT_LT(growth, 64ull << 20) << "the frame was stored";
    EXPECT_TRUE(WaitUntil([&] { return log.Saw("After.big", ""); }));
    json_t* after = connection.Call("Test.after", nullptr, "", CallMs, &error);
    ASSERT_TRUE(after) << error;
    EXPECT_TRUE(json_is_true(json_object_get(after, "ok")));
    json_decref(after);
    EXPECT_TRUE(connection.IsOpen());
    // The oversized frame failed only its command, not the connection.
    EXPECT_EQ(log.disconnects, 0);
}

// A peer that stops answering is noticed by the liveness probe and reported as a disconnect;
// one that answers stays connected. Sends never wait for the peer: a peer that reads nothing
// fills the bounded queue, and what does not fit is refused at once.
TEST(WebSocketPeer, AStalledPeerIsNoticedAndNeverHoldsASender) {
    // Shared with the peer's thread: answer decides whether probes get answers, release lets the
    // peer's script end.
    std::atomic<bool> answer{true}, release{false};
    std::atomic<int> probes{0};
    ScriptedPeer peer([&](ScriptedPeer& p) {
        p.Accept();
        uint8_t opcode = 0;
        std::string command;
        // Each text frame counts as a probe; once answer is false, the next one is left unanswered
        // and the loop stops.
        while (p.ReadFrame(&opcode, &command) && opcode == 0x1) {
            ++probes;
            if (answer) p.SendFrame(0x1, "{\"id\":" + std::to_string(CommandId(command)) + ",\"result\":{}}");
            else break;
        }
        while (!release) Sleep(10);  // reads nothing more
    });
    EventLog log;
    ProtocolConnection connection;
    std::string error;
    // A probe every 100 ms that must be answered within 1500 ms, or the connection reports a
    // disconnect.
    devtools::LivenessProbe probe;
    probe.method = "Test.alive";
    probe.intervalMs = 100;
    probe.timeoutMs = 1500;
    ASSERT_TRUE(connection.Open(peer.Url(), log.MakeDispatcher(), CallMs, &error, probe)) << error;
    // Five answered probes, about half a second, with no disconnect: a peer that answers is kept.
    ASSERT_TRUE(WaitUntil([&] { return probes >= 5; }));
    EXPECT_EQ(log.disconnects, 0) << "an answering peer is alive";

    answer = false;
    // Sends queue and return while nobody reads: what exceeds the queue is refused at once.
    const std::string filler(64 * 1024, 'f');
    std::string firstRefusal;
    // At most 2000 sends of 64 KiB; the loop stops at the first refusal or once the probe has
    // closed the connection.
    for (int i = 0; i < 2000 && connection.IsOpen() && firstRefusal.empty(); ++i) {
        std::string refusal;
        // Without a handler, a refused send only returns 0.
        int id = connection.Send("Test.fill", json_pack("{s:s}", "text", filler.c_str()));
        if (!id) {
            // Refused: the same command with a handler hears why, before Send returns.
            connection.Send("Test.fill", json_pack("{s:s}", "text", filler.c_str()), "", [&](json_t*, json_t* failure) {
                refusal = json_string_value(json_object_get(failure, "message")) ?: "answered";
            });
            firstRefusal = refusal.empty() ? "no answer before Send returned" : refusal;
        }
    }
    // The first refusal must come from the full queue, not from a closed connection.
    EXPECT_EQ(firstRefusal, "queue full");
    EXPECT_TRUE(WaitUntil([&] { return log.disconnects == 1; }));
    EXPECT_FALSE(connection.IsOpen());
    // Lets the peer's script return, so the ScriptedPeer's destructor can join its thread.
    release = true;
    connection.Close();
}

TEST(WebSocketPeer, AHandshakeThatDoesNotMatchIsRefused) {
    const struct {
        const char* name;
        std::function<std::string(const std::string& key)> answer;
        const char* errorPart;
    } cases[] = {
        {"wrong accept key",
         [](const std::string&) {
             // A fixed accept value that does not come from the client's key.
             return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
         },
         "does not match"},
        {"no upgrade",
         [](const std::string& key) {
             // A correct accept value, but the Upgrade header is missing.
             return "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + AcceptFor(key) +
                    "\r\n\r\n";
         },
         "does not match"},
        {"plain HTTP answer",
         [](const std::string&) { return std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"); }, "refused"},
        {"closed without answer", [](const std::string&) { return std::string(); }, "no handshake answer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new peer per case, whose script sends only the raw answer; its destructor joins the
        // thread at the end of each iteration.
        ScriptedPeer peer([&](ScriptedPeer& p) { p.SendRaw(c.answer(p.key)); });
        ProtocolConnection connection;
        std::string error;
        // No dispatcher is needed, as the connection must never open.
        EXPECT_FALSE(connection.Open(peer.Url(), {}, CallMs, &error));
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
        EXPECT_FALSE(connection.IsOpen());
    }
}

}  // namespace

// A browser launched over its pipe, played by the test bed's pipe_browser: the engine's ends of
// the pipe are given to it as descriptors 3 and 4, and the connection runs over them.
namespace {

// The test bed's program that answers over the pipe, found next to the test binaries.
std::wstring PipeBrowserProgram() { return testsupport::BinDir() + L"testbed\\pipe_browser\\pipe_browser.exe"; }

// Starts pipe_browser in a mode and opens a connection over its pipe.
class PipeBrowserConnection : public ::testing::Test {
protected:
    // The mode tells pipe_browser how to behave; the start must come over the pipe, with no
    // WebSocket URL.
    void Launch(const wchar_t* mode) {
        BrowserSettings settings;
        settings.browserPath = PipeBrowserProgram();
        settings.extraArguments = std::wstring(L"--pipe-browser=") + mode;
        std::string error;
        ASSERT_TRUE(browser.Start(settings, scratch / L"Userdata", CallMs, &error)) << error;
        ASSERT_TRUE(browser.OverPipe());
        EXPECT_EQ(browser.WebSocketUrl(), "");
        // TakePipe hands the pipe over to the connection, which then needs no address or timeout
        // to open.
        ASSERT_TRUE(connection.Open(browser.TakePipe(), log.MakeDispatcher(), &error)) << error;
    }

    // Declared first, so the scratch directory outlives the browser that uses its user data.
    ScratchDir scratch{L"devtools-pipe"};
    BrowserProcess browser;
    EventLog log;
    ProtocolConnection connection;
};

TEST_F(PipeBrowserConnection, CarriesCommandsAndReadsPastAMessageOverTheLimit) {
    ASSERT_NO_FATAL_FAILURE(Launch(L"answer"));
    std::string error;
    json_t* version = connection.Call("Browser.getVersion", nullptr, "", CallMs, &error);
    ASSERT_TRUE(version) << error;
    EXPECT_STREQ(json_string_value(json_object_get(version, "product")), "PipeBrowser/1");
    json_decref(version);

    // 128 MiB before its NUL: no length comes first, so up to the 32 MiB limit is kept and the
    // rest thrown away as it comes, its command failing as too large.
    PeakMemory memory;
    // pipe_browser answers with a 128 MiB message with no length ahead of it, so the reader has to
    // keep reading up to the NUL that ends it.
    json_t* big = connection.Call("Test.big", nullptr, "", 600000, &error);
    uint64_t growth = memory.Stop();
    EXPECT_EQ(big, nullptr);
    EXPECT_NE(error.find("message too large"), std::string::npos) << error;
    // The 80 MiB bound leaves room for the 32 MiB kept but not for the whole message.
    EXPECT_LT(growth, 80ull << 20) << "the message was stored past the limit";
    // The event after the oversized message must still come through.
    EXPECT_TRUE(WaitUntil([&] { return log.Saw("After.big", ""); })) << "the message after it was lost";
    json_t* after = connection.Call("Test.after", nullptr, "", CallMs, &error);
    EXPECT_TRUE(after) << error;
    json_decref(after);
    EXPECT_TRUE(connection.IsOpen());
    EXPECT_EQ(log.disconnects, 0);
}

TEST_F(PipeBrowserConnection, ABrowserThatClosesItsPipeIsReportedGone) {
    ASSERT_NO_FATAL_FAILURE(Launch(L"answer"));
    std::atomic<bool> answered{false};
    std::string message;
    // pipe_browser closes its pipe instead of answering, so the pending command fails with the
    // closed connection.
    connection.Send("Test.closePipe", nullptr, "", [&](json_t*, json_t* failure) {
        message = json_string_value(json_object_get(failure, "message")) ?: "";
        answered = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return answered.load(); }));
    EXPECT_EQ(message, "connection closed");
    EXPECT_TRUE(WaitUntil([&] { return log.disconnects == 1; }));
    EXPECT_FALSE(connection.IsOpen());
    // Still running with its pipe closed: Stop ends it all the same.
    browser.Stop();
}

TEST(PipeBrowserStart, ABrowserThatDoesNotAnswerOverItsPipeFailsWithAReason) {
    const struct {
        const wchar_t* mode;
        // The silent mode needs a short limit; the exit mode ends by itself, so the normal limit
        // is enough.
        unsigned timeoutMs;
        const char* errorPart;
    } cases[] = {
        {L"silent", 1500, "did not answer over its DevTools pipe in time"},
        {L"exit", CallMs, "ended at start (exit code 7)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.mode));
        ScratchDir scratch(L"devtools-pipe-start");
        BrowserSettings settings;
        settings.browserPath = PipeBrowserProgram();
        settings.extraArguments = std::wstring(L"--pipe-browser=") + c.mode;
        BrowserProcess browser;
        std::string error;
        // Each mode must fail the start with a reason instead of waiting out the time.
        EXPECT_FALSE(browser.Start(settings, scratch / L"Userdata", c.timeoutMs, &error));
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
        // A failed start leaves no pipe and no DevToolsActivePort file in the user data.
        EXPECT_FALSE(browser.OverPipe());
        EXPECT_FALSE(browser.TakePipe()) << "a failed start leaves no pipe";
        EXPECT_FALSE(testsupport::FileExists(scratch / L"Userdata\\DevToolsActivePort"));
    }
}

}  // namespace
