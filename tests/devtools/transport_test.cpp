// The engine's transport: the WebSocket and DevTools protocol connection against the test bed's
// chromium and against a scripted peer, the engine's settings file, and finding the browser.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <wincrypt.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "browser_process.h"
#include "devtools_fixture.h"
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

constexpr unsigned CallMs = 30000;

std::string WebSocketUrlOfTestBrowser() {
    BrowserSettings settings;
    settings.attach = devtoolstest::ChromiumAttachAddress();
    BrowserProcess browser;
    std::string error;
    EXPECT_TRUE(browser.Start(settings, L"", CallMs, &error)) << error;
    return browser.WebSocketUrl();
}

// Events seen by a connection, safe to read while the reader thread adds more.
struct EventLog {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> events;  // method, sessionId
    std::atomic<int> disconnects{0};

    Dispatcher MakeDispatcher() {
        Dispatcher dispatcher;
        dispatcher.onEvent = [this](const std::string& method, const std::string& sessionId, json_t*) {
            std::lock_guard<std::mutex> lock(mutex);
            events.emplace_back(method, sessionId);
        };
        dispatcher.onDisconnect = [this] { ++disconnects; };
        return dispatcher;
    }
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
    json_t* created = connection.Call("Target.createTarget", json_pack("{s:s}", "url", "about:blank"), "", CallMs, &error);
    EXPECT_TRUE(created) << error;
    *targetId = json_string_value(json_object_get(created, "targetId")) ?: "";
    json_decref(created);
    json_t* attached = connection.Call("Target.attachToTarget",
                                       json_pack("{s:s, s:b}", "targetId", targetId->c_str(), "flatten", 1), "",
                                       CallMs, &error);
    EXPECT_TRUE(attached) << error;
    std::string sessionId = json_string_value(json_object_get(attached, "sessionId")) ?: "";
    json_decref(attached);
    return sessionId;
}

class ChromiumConnection : public ::testing::Test {
protected:
    void SetUp() override {
        devtoolstest::RequireChromium();
        ASSERT_FALSE(HasFatalFailure());
        std::string url = WebSocketUrlOfTestBrowser();
        ASSERT_FALSE(url.empty());
        std::string error;
        ASSERT_TRUE(connection.Open(url, log.MakeDispatcher(), CallMs, &error)) << error;
    }

    std::string NewPageSession(std::string* targetId) { return AttachNewPage(connection, targetId); }

    void CloseTarget(const std::string& targetId) {
        std::string error;
        json_decref(connection.Call("Target.closeTarget", json_pack("{s:s}", "targetId", targetId.c_str()), "", CallMs, &error));
    }

    EventLog log;
    ProtocolConnection connection;
};

TEST_F(ChromiumConnection, CallAnswersWithTheBrowsersResult) {
    std::string error;
    json_t* version = connection.Call("Browser.getVersion", nullptr, "", CallMs, &error);
    ASSERT_TRUE(version) << error;
    std::string product = json_string_value(json_object_get(version, "product")) ?: "";
    EXPECT_NE(product.find("Chrome"), std::string::npos) << product;
    json_decref(version);

    json_t* failed = connection.Call("No.suchMethod", nullptr, "", CallMs, &error);
    EXPECT_EQ(failed, nullptr);
    EXPECT_NE(error.find("wasn't found"), std::string::npos) << error;
}

TEST_F(ChromiumConnection, FlattenedSessionsCarryCommandsAndEvents) {
    std::string targetId;
    std::string sessionId = NewPageSession(&targetId);
    ASSERT_FALSE(sessionId.empty());

    std::string error;
    json_t* evaluated = connection.Call("Runtime.evaluate", json_pack("{s:s}", "expression", "6 * 7"), sessionId, CallMs, &error);
    ASSERT_TRUE(evaluated) << error;
    EXPECT_EQ(json_integer_value(json_object_get(json_object_get(evaluated, "result"), "value")), 42);
    json_decref(evaluated);

    // Page.enable then a navigation: the page's events name its session, the browser's none.
    json_decref(connection.Call("Page.enable", nullptr, sessionId, CallMs, &error));
    json_decref(connection.Call("Target.setDiscoverTargets", json_pack("{s:b}", "discover", 1), "", CallMs, &error));
    connection.Send("Page.navigate", json_pack("{s:s}", "url", "about:blank#moved"), sessionId);
    EXPECT_TRUE(WaitUntil([&] { return log.Saw("Page.navigatedWithinDocument", sessionId); }));
    EXPECT_TRUE(log.Saw("Target.targetCreated", ""));
    EXPECT_FALSE(log.Saw("Target.targetCreated", sessionId));
    EXPECT_FALSE(log.Saw("Page.navigatedWithinDocument", ""));

    // A command in a session that does not exist fails, and the connection goes on.
    json_t* orphan = connection.Call("Runtime.evaluate", json_pack("{s:s}", "expression", "1"), "no-such-session", CallMs, &error);
    EXPECT_EQ(orphan, nullptr);
    EXPECT_FALSE(error.empty());
    CloseTarget(targetId);
    EXPECT_TRUE(connection.IsOpen());
}

TEST_F(ChromiumConnection, LargeMessagesArriveWhole) {
    std::string targetId;
    std::string sessionId = NewPageSession(&targetId);
    ASSERT_FALSE(sessionId.empty());
    // 2 MiB, built so that a lost or repeated chunk changes it.
    const char* script = "Array.from({length: 2097152}, (_, i) => String.fromCharCode(97 + (i * 7 + (i >> 12)) % 26)).join('')";
    std::string error;
    json_t* evaluated = connection.Call("Runtime.evaluate", json_pack("{s:s, s:b}", "expression", script, "returnByValue", 1),
                                        sessionId, CallMs, &error);
    ASSERT_TRUE(evaluated) << error;
    json_t* value = json_object_get(json_object_get(evaluated, "result"), "value");
    ASSERT_TRUE(json_is_string(value));
    const char* text = json_string_value(value);
    size_t length = json_string_length(value);
    ASSERT_EQ(length, 2097152u);
    size_t wrong = 0;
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
    int id = connection.Send("Browser.getVersion", nullptr, "", [&](json_t* result, json_t* error) {
        EXPECT_EQ(result, nullptr);
        message = json_string_value(json_object_get(error, "message")) ?: "";
    });
    EXPECT_EQ(id, 0);
    EXPECT_EQ(message, "connection closed");  // before Send returned
    EXPECT_EQ(log.disconnects, 0);            // Close is no disconnect
}

// A browser the engine launches itself through the settings: Wine starts the Linux program.
TEST(BrowserProcessLaunch, LaunchesTheNamedBrowserAndEndsItOnStop) {
    ScratchDir scratch(L"devtools-launch");
    BrowserSettings settings;
    settings.browserPath = devtoolstest::ChromiumProgram();
    settings.extraArguments = L"--no-sandbox --disable-background-networking --disable-component-update";
    BrowserProcess browser;
    std::string error;
    ASSERT_TRUE(browser.Start(settings, scratch / L"Userdata", CallMs, &error)) << error;
    std::string url = browser.WebSocketUrl();
    EXPECT_EQ(url.rfind("ws://127.0.0.1:", 0), 0u) << url;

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
    std::atomic<bool> answered{false};
    std::string message;
    connection.Send("Runtime.evaluate",
                    json_pack("{s:s, s:b}", "expression", "new Promise(() => {})", "awaitPromise", 1), sessionId,
                    [&](json_t*, json_t* failure) {
                        message = json_string_value(json_object_get(failure, "message")) ?: "";
                        answered = true;
                    });
    browser.Stop();
    EXPECT_TRUE(WaitUntil([&] { return answered.load(); }));
    EXPECT_TRUE(WaitUntil([&] { return log.disconnects == 1; }));
    EXPECT_FALSE(connection.IsOpen());
    EXPECT_EQ(message, "connection closed");

    // Nothing listens there any more.
    ProtocolConnection again;
    EXPECT_FALSE(again.Open(url, {}, 2000, &error));
}

}  // namespace

namespace {

struct SettingsCase {
    const char* name;
    const char* file;  // null: no file
    bool ok;
    std::string attach;
    std::wstring browser;
    std::wstring extra;
    std::string errorPart;
};

TEST(BrowserSettingsFile, ReadsWhatItSaysAndRefusesTheRest) {
    const SettingsCase cases[] = {
        {"missing file", nullptr, true, "", L"", L"", ""},
        {"empty object", "{}", true, "", L"", L"", ""},
        {"attach", "{\"attach\": \"127.0.0.1:9222\"}", true, "127.0.0.1:9222", L"", L"", ""},
        {"attach localhost", "{\"attach\": \"localhost:9333\"}", true, "localhost:9333", L"", L"", ""},
        {"browser and arguments", "{\"browser\": \"C:\\\\Edge\\\\msedge.exe\", \"extraArguments\": \"--lang=ru\"}", true, "",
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
        ScratchDir dir(L"devtools-settings");
        if (c.file) ASSERT_TRUE(testsupport::WriteFileBytes(dir / L"devtools.json", c.file));
        BrowserSettings settings;
        settings.attach = "left over";
        std::string error;
        EXPECT_EQ(devtools::ReadBrowserSettings(dir.Path(), &settings, &error), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(settings.attach, c.attach);
            EXPECT_EQ(settings.browserPath, c.browser);
            EXPECT_EQ(settings.extraArguments, c.extra);
        } else {
            EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
        }
    }
}

TEST(BrowserProcessFailures, EndWithAReasonInsteadOfWaiting) {
    ScratchDir scratch(L"devtools-failures");
    std::string error;

    BrowserSettings missing;
    missing.browserPath = scratch / L"no-such-browser.exe";
    BrowserProcess browser;
    EXPECT_FALSE(browser.Start(missing, scratch / L"Userdata", CallMs, &error));
    EXPECT_NE(error.find("does not exist"), std::string::npos) << error;
    EXPECT_TRUE(browser.WebSocketUrl().empty());

    // Nothing listens on the port: the attempt ends when its time is up.
    WSADATA winsock;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &winsock), 0);
    SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), length), 0);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    closesocket(probe);  // a port that was free a moment ago
    BrowserSettings nobody;
    nobody.attach = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    EXPECT_FALSE(browser.Start(nobody, L"", 1500, &error));
    EXPECT_NE(error.find("no DevTools answer"), std::string::npos) << error;

    BrowserSettings remote;
    remote.attach = "192.0.2.7:9222";
    EXPECT_FALSE(browser.Start(remote, L"", 1500, &error));
    EXPECT_NE(error.find("loopback"), std::string::npos) << error;

    ProtocolConnection connection;
    EXPECT_FALSE(connection.Open("ws://192.0.2.7:9222/devtools/browser/x", {}, 1500, &error));
    EXPECT_NE(error.find("loopback"), std::string::npos) << error;
    WSACleanup();
}

}  // namespace
