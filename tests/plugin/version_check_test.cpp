// The version check: the request the first browser sends, and what each kind of reply does,
// through the module's engine (the stand-in's URL requests over WinHTTP) against the test
// bed's nginx.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/overlay.h"
#include "core/server_address.h"
#include "engine/browser_manager.h"
#include "engine/engine_bootstrap.h"
#include "engine/version_check.h"
#include "engine/web_view.h"
#include "plugin_fixture.h"

using plugintest::RequireEngine;
using plugintest::RequireServer;
using plugintest::SetVersionReply;
using testsupport::WaitUntil;

namespace {

// Address every acting reply in the suite points at, matched against the URL the frame is told to
// load.
const char UpdatePage[] = "http://update.test/page";
// The record RecordingFrame::LoadURL makes for UpdatePage, and the first expected call of every
// reply that acts.
const char LoadsUpdatePage[] = "LoadURL http://update.test/page";
// A reply that acts fully, with a newer version, a web update address and ignore-cache true, so
// the calls expected are LoadURL then ReloadIgnoreCache; the last case sends it with an error
// status, where it must do nothing.
const char NewerIgnoringCache[] =
    R"({"version": "4.0", "update-url": "http://update.test/page", "ignore-cache": true})";

// A newer-version reply padded with spaces to the cap plus `over` bytes.
const char* LongNewerReply(int over = 1) {
    // Two static buffers, one for each sign of `over`, so the pointers for the over-the-cap and
    // under-the-cap cases both stay valid for as long as the parameterised suite runs.
    static std::string bodies[2];
    std::string& body = bodies[over > 0];
    const std::string reply = R"({"version": "4.0", "update-url": "http://update.test/page", "ignore-cache": false})";
    body = reply;
    // Spaces go right after the opening brace, so the JSON still parses and the body is exactly
    // MaxVersionReplyBytes + over bytes: over 1 gives one byte past the cap, and -1 gives one byte
    // below it.
    body.insert(1, MaxVersionReplyBytes + over - reply.size(), ' ');
    return body.c_str();
}

TEST(VersionCheckUrl, CarriesTheVersionAndTheSerialAsUnsignedDecimal) {
    struct Case {
        unsigned long serial;
        const char* vsn;
    };
    // 0xFFFFFFFF and 0x80000000 would print as -1 and -2147483648 if read as signed 32-bit values;
    // the URL must carry them as 4294967295 and 2147483648.
    for (const Case& c : {Case{0, "0"}, Case{0xFFFFFFFEul, "4294967294"}, Case{0xFFFFFFFFul, "4294967295"},
                          Case{0x80000000ul, "2147483648"}}) {
        // Expected form: the server URL, then /orvelane/version.php, then the module's version
        // 3.9-alpha as v and the serial as vsn.
        EXPECT_EQ(VersionCheckUrl(c.serial),
                  ServerUrl() + "/orvelane/version.php?v=3.9-alpha&vsn=" + c.vsn);
    }
}

// What a check did to the browser it was sent with, in order.
struct CheckOutcome {
    // Guards calls. Add takes it wherever the check calls the browser, and RunCheck reads the list
    // under the same lock.
    std::mutex mutex;
    std::vector<std::string> calls;
    // Manual-reset and initially unset, so the one SetEvent from the browser's destructor is still
    // seen however late RunCheck starts waiting.
    HANDLE released = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // the last reference went

    ~CheckOutcome() { CloseHandle(released); }
    void Add(const std::string& call) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(call);
    }
};

class RecordingFrame : public CefFrame {
public:
    // Shares the outcome of the browser that made it, so calls on the frame land in the same
    // ordered list as calls on the browser.
    explicit RecordingFrame(std::shared_ptr<CheckOutcome> outcome) : outcome_(outcome) {}
    bool IsValid() override { return true; }
    // Only two frame calls are recorded: navigations as "LoadURL <url>" and scripts as
    // "ExecuteJavaScript <code>". The other members give fixed answers.
    void LoadURL(const CefString& url) override { outcome_->Add("LoadURL " + url.ToString()); }
    CefString GetURL() override { return CefString(); }
    CefString GetName() override { return CefString(); }
    bool IsMain() override { return true; }
    int64_t GetIdentifier() override { return 1; }
    CefRefPtr<CefBrowser> GetBrowser() override { return nullptr; }
    void ExecuteJavaScript(const CefString& code, const CefString&, int) override {
        outcome_->Add("ExecuteJavaScript " + code.ToString());
    }

private:
    std::shared_ptr<CheckOutcome> outcome_;
    IMPLEMENT_REFCOUNTING(RecordingFrame);
};

// A browser that writes down what the check asks of it. The check's client holds it until
// the engine is done with the request, so its release marks the end of the check.
class RecordingBrowser : public CefBrowser {
public:
    explicit RecordingBrowser(std::shared_ptr<CheckOutcome> outcome) : outcome_(outcome) {}
    CefRefPtr<CefBrowserHost> GetHost() override { return nullptr; }
    bool CanGoBack() override { return false; }
    void GoBack() override { outcome_->Add("GoBack"); }
    bool CanGoForward() override { return false; }
    void GoForward() override { outcome_->Add("GoForward"); }
    bool IsLoading() override { return false; }
    void Reload() override { outcome_->Add("Reload"); }
    void ReloadIgnoreCache() override { outcome_->Add("ReloadIgnoreCache"); }
    void StopLoad() override { outcome_->Add("StopLoad"); }
    int GetIdentifier() override { return 1; }
    bool IsSame(CefRefPtr<CefBrowser> that) override { return that.get() == this; }
    bool IsPopup() override { return false; }
    // Each call makes a new frame, but all of them write to this browser's outcome, so the list
    // keeps call order whichever frame was used.
    CefRefPtr<CefFrame> GetMainFrame() override { return new RecordingFrame(outcome_); }

private:
    // Runs when the last reference goes. It is private so only the reference count destroys it,
    // and the signal it sends is how RunCheck learns that the check's client let go.
    ~RecordingBrowser() override { SetEvent(outcome_->released); }
    std::shared_ptr<CheckOutcome> outcome_;
    IMPLEMENT_REFCOUNTING(RecordingBrowser);
};

// Sends the check as the first browser of a run does and waits until the engine is done
// with it; returns what it did to the browser.
std::vector<std::string> RunCheck() {
    RequireEngine();
    auto outcome = std::make_shared<CheckOutcome>();
    // Set as for a run's first browser. SendVersionCheckOnce is expected to clear it before
    // returning, which the next check confirms.
    VersionCheckPending = true;
    // No reference is kept here, so the browser dies as soon as the check releases it.
    SendVersionCheckOnce(new RecordingBrowser(outcome));
    EXPECT_FALSE(VersionCheckPending);
    // Waits up to 60 s for the destructor's SetEvent. A timeout fails the test but still returns
    // what was recorded.
    EXPECT_EQ(WaitForSingleObject(outcome->released, 60000), WAIT_OBJECT_0) << "the check never ended";
    // Checked after every check, whether it acted or not.
    EXPECT_EQ(Overlay().State(), Hidden) << "a failing check shows nothing";
    // The calls are copied under the lock because the outcome is shared.
    std::lock_guard<std::mutex> lock(outcome->mutex);
    return outcome->calls;
}

// One server reply: the body, whether it comes with an error status, and the calls it must cause
// on the browser, in order.
struct ReplyCase {
    const char* name;
    const char* body;
    bool errorStatus;
    std::vector<std::string> calls;
};

// gtest prints a parameter through PrintTo, so failure messages name the case instead of dumping
// its body.
void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

class VersionReply : public ::testing::TestWithParam<ReplyCase> {};

// The server is required before SetVersionReply so that the reply is set on a running server;
// RunCheck then requires the engine.
TEST_P(VersionReply, ActsOnlyOnANewerVersionWithAnUpdatePageAndACacheFlag) {
    const ReplyCase& c = GetParam();
    RequireServer();
    SetVersionReply(c.body, c.errorStatus);
    EXPECT_EQ(RunCheck(), c.calls);
}

// Expected call of the UpdateAddressInUtf8 case, written as raw bytes so it is compared byte for
// byte with the URL the frame received.
const char CyrillicPage[] = "LoadURL http://update.test/\xD1\x84";  // "ф"

INSTANTIATE_TEST_SUITE_P(
    Replies, VersionReply,
    ::testing::Values(
        ReplyCase{"SameVersion",
                  R"({"version": "3.9-alpha", "update-url": "http://update.test/page", "ignore-cache": true})",
                  false, {}},
        ReplyCase{"NewerKeepingCache",
                  R"({"version": "4.0", "update-url": "http://update.test/page", "ignore-cache": false})", false,
                  {LoadsUpdatePage}},
        ReplyCase{"NewerIgnoringCache", NewerIgnoringCache, false, {LoadsUpdatePage, "ReloadIgnoreCache"}},
        ReplyCase{"UpdateAddressInUtf8",
                  R"({"version": "4.0", "update-url": "http://update.test/\u0444", "ignore-cache": false})", false,
                  {CyrillicPage}},
        ReplyCase{"IgnoreCacheMissing", R"({"version": "4.0", "update-url": "http://update.test/page"})", false, {}},
        ReplyCase{"IgnoreCacheNumber",
                  R"({"version": "4.0", "update-url": "http://update.test/page", "ignore-cache": 1})", false, {}},
        ReplyCase{"IgnoreCacheString",
                  R"({"version": "4.0", "update-url": "http://update.test/page", "ignore-cache": "true"})", false,
                  {}},
        ReplyCase{"VersionNumber", R"({"version": 4.0, "update-url": "http://update.test/page", "ignore-cache": true})",
                  false, {}},
        ReplyCase{"UpdateAddressMissing", R"({"version": "4.0", "ignore-cache": true})", false, {}},
        ReplyCase{"NotJson", "<html><body>4.0 http://update.test/page</body></html>", false, {}},
        ReplyCase{"NotAnObject", R"(["4.0", "http://update.test/page", true])", false, {}},
        // Only a web address is opened as the update page.
        ReplyCase{"UpdateAddressHttpsInCapitals",
                  R"({"version": "4.0", "update-url": "HTTPS://update.test/page", "ignore-cache": false})", false,
                  {"LoadURL HTTPS://update.test/page"}},
        ReplyCase{"UpdateAddressScript",
                  R"js({"version": "4.0", "update-url": "javascript:alert(1)", "ignore-cache": false})js", false, {}},
        ReplyCase{"UpdateAddressLocalFile",
                  R"({"version": "4.0", "update-url": "file:///C:/windows/win.ini", "ignore-cache": false})", false, {}},
        ReplyCase{"UpdateAddressData",
                  R"({"version": "4.0", "update-url": "data:text/html,<b>x</b>", "ignore-cache": false})", false, {}},
        ReplyCase{"UpdateAddressEnginePage",
                  R"({"version": "4.0", "update-url": "chrome://settings", "ignore-cache": false})", false, {}},
        ReplyCase{"UpdateAddressSchemeLater",
                  R"({"version": "4.0", "update-url": " http://update.test/page", "ignore-cache": false})", false, {}},
        ReplyCase{"UpdateAddressWithALineBreak",
                  R"({"version": "4.0", "update-url": "http://update.test/\npage", "ignore-cache": false})", false, {}},
        // A body beyond the cap is no reply, however well it would parse.
        ReplyCase{"BodyOverTheCap", LongNewerReply(), false, {}},
        ReplyCase{"BodyJustUnderTheCap", LongNewerReply(-1), false, {LoadsUpdatePage}},
        // Last: the server is left answering with an error, which the suites after this one need.
        ReplyCase{"ErrorStatusWithAnUpdateBody", NewerIgnoringCache, true, {}}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

TEST(VersionCheck, BodyArrivingByteByByteIsParsedOnceComplete) {
    RequireServer();
    SetVersionReply(NewerIgnoringCache);
    RequireEngine();
    // A file in the engine's cef folder. With download_chunk=1 the body is expected to arrive one
    // byte per piece, so the check must wait for the whole body before it parses.
    std::wstring variants = plugintest::EnginePluginDir() + L"cef\\standin.txt";
    ASSERT_TRUE(testsupport::WriteFileBytes(variants, "download_chunk=1\n"));
    std::vector<std::string> calls = RunCheck();
    // Deleted before the expectation is checked, so later tests get the default delivery even when
    // this one fails.
    DeleteFileW(variants.c_str());
    EXPECT_EQ(calls, (std::vector<std::string>{LoadsUpdatePage, "ReloadIgnoreCache"}));
}

TEST(VersionCheck, RefusedConnectionChangesNothing) {
    RequireServer();
    SetVersionReply(NewerIgnoringCache);
    // With the server stopped the connection is refused, and the check must record no call.
    plugintest::StopServer();
    EXPECT_EQ(RunCheck(), std::vector<std::string>{});
    // Relied on to start the server again with the reply set above, so the second check shows that
    // the refusal left nothing behind.
    RequireServer();
    EXPECT_EQ(RunCheck(), (std::vector<std::string>{LoadsUpdatePage, "ReloadIgnoreCache"}))
        << "the same reply acts once the server answers";
}

// The whole road in the module: the first tab's browser sends the request, the reply loads
// the update page in that tab, and the next tab sends nothing.
TEST(VersionCheck, FirstTabSendsTheCheckOnceAndMovesToTheUpdatePage) {
    RequireServer();
    SetVersionReply(NewerIgnoringCache);
    const standin_test::StandIn& standIn = RequireEngine();
    CBrowserManager* manager = BrowserManager();
    ASSERT_NE(manager, nullptr);
    // Armed so the first browser created below sends the check. ClearRecords then empties the
    // engine's log so the lines read below belong to this test only.
    VersionCheckPending = true;
    standIn.ClearRecords();

    manager->OpenTab(CefString("http://first.test/"));
    CWebView* first = manager->ActiveTab()->view;
    ASSERT_TRUE(WaitUntil([&] { return first->HasBrowser(); }, 60000));
    std::string id = std::to_string(first->Browser()->GetIdentifier());
    // ReloadIgnoreCache is the last step of an acting check, so its log line for this browser
    // means the check is done.
    ASSERT_TRUE(WaitUntil([&] { return !standIn.Lines("ReloadIgnoreCache browser=" + id).empty(); }, 60000));
    EXPECT_FALSE(VersionCheckPending);

    // Stays 0 if GetVolumeInformationW fails. With a null root it reads the current directory's
    // drive, and the request URL must carry that serial.
    DWORD serial = 0;
    GetVolumeInformationW(nullptr, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0);
    // Exactly one request: a GET with flags=1 to the URL that VersionCheckUrl builds from the same
    // serial.
    EXPECT_EQ(standIn.Lines("URLRequest"),
              std::vector<std::string>{"URLRequest method=GET flags=1 url=" + VersionCheckUrl(serial)});
    std::vector<std::string> navigation;
    // Keeps each log line of the first browser except those starting with WasHidden, which is 9
    // characters long.
    for (const std::string& line : standIn.Lines(""))
        if (line.find(" browser=" + id) != std::string::npos && line.compare(0, 9, "WasHidden") != 0)
            navigation.push_back(line);
    // What the check did on the first tab is exactly loading the update page and then reloading
    // past the cache.
    EXPECT_EQ(navigation, (std::vector<std::string>{"LoadURL browser=" + id + " main=1 url=" + UpdatePage,
                                                    "ReloadIgnoreCache browser=" + id}));

    manager->OpenTab(CefString("http://second.test/"));
    CWebView* second = manager->ActiveTab()->view;
    ASSERT_TRUE(WaitUntil([&] { return second->HasBrowser(); }, 60000));
    // Asked on the engine's thread: its OnAfterCreated has returned by then.
    EXPECT_EQ(standIn.Query("url " + std::to_string(second->Browser()->GetIdentifier())), "http://second.test/");
    // Still one URLRequest line, because the first tab cleared VersionCheckPending before the
    // second tab's browser was created.
    EXPECT_EQ(standIn.Lines("URLRequest").size(), 1u) << "a second tab never sends the check";
}

}  // namespace
