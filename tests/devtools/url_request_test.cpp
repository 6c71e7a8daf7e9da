// The engine's URL loader as the DevTools engine ships it: real HTTP from the page server,
// reports on the engine's UI thread, and cancellation of a request that gets no answer.
#include <winsock2.h>

#include <condition_variable>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "devtools_fixture.h"
#include "loopback.h"
#include "recording_url_client.h"
#include "test_support.h"
#include "ui_thread.h"
#include "url_request.h"

namespace {

using testsupport::RecordingUrlClient;

class UrlLoader : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(engine_ui::StartUiThread()); }
    void TearDown() override {
        devtools::CancelAllUrlRequests();
        engine_ui::StopUiThread([] {});
    }

    // Starts a GET; the loader keeps the request, so the caller's reference is dropped at once.
    bool Get(const std::string& url, CefRefPtr<RecordingUrlClient> client) {
        CefRefPtr<CefRequest> request = CefAdoptRef(devtools::CreateRequest());  // comes with its reference
        request->SetURL(url);
        CefRefPtr<CefURLRequest> started = CefAdoptRef(devtools::CreateUrlRequest(request.get(), client.get(), {}));
        return started != nullptr;
    }
};

TEST_F(UrlLoader, DeliversAPageWholeOnTheUiThread) {
    devtoolstest::RequirePageServer();
    ASSERT_FALSE(HasFatalFailure());
    std::string expected;
    ASSERT_TRUE(testsupport::ReadFileBytes(testsupport::SourceDir() + L"testbed\\pages\\index.html", expected));

    CefRefPtr<RecordingUrlClient> client = new RecordingUrlClient;
    ASSERT_TRUE(Get(devtoolstest::TestPageUrl("index.html"), client));
    ASSERT_TRUE(devtoolstest::WaitUntil([&] { return client->Completed(); }));
    std::lock_guard<std::mutex> lock(client->mutex);
    EXPECT_EQ(client->status, UR_SUCCESS);
    EXPECT_EQ(client->httpStatus, 200);
    EXPECT_EQ(client->mime, "text/html");
    EXPECT_EQ(client->body, expected);
    EXPECT_EQ(client->lastProgress, static_cast<int64_t>(expected.size()));
    EXPECT_EQ(client->progressTotal, static_cast<int64_t>(expected.size()));
    EXPECT_EQ(client->threads, std::set<DWORD>{engine_ui::UiThreadId()});
    EXPECT_EQ(client->completions, 1);
}

TEST_F(UrlLoader, AnHttpErrorIsAnAnswerNotAFailure) {
    devtoolstest::RequirePageServer();
    ASSERT_FALSE(HasFatalFailure());
    CefRefPtr<RecordingUrlClient> client = new RecordingUrlClient;
    ASSERT_TRUE(Get(devtoolstest::TestPageUrl("no-such-page.html"), client));
    ASSERT_TRUE(devtoolstest::WaitUntil([&] { return client->Completed(); }));
    std::lock_guard<std::mutex> lock(client->mutex);
    EXPECT_EQ(client->status, UR_SUCCESS);
    EXPECT_EQ(client->error, ERR_NONE);
    EXPECT_EQ(client->httpStatus, 404);
}

TEST_F(UrlLoader, CancellingEndsARequestThatGetsNoAnswer) {
    // A server that accepts the connection (the backlog does) and never answers.
    testsupport::LoopbackListener silent(4);
    ASSERT_TRUE(silent.Listening());

    CefRefPtr<RecordingUrlClient> client = new RecordingUrlClient;
    ASSERT_TRUE(Get("http://127.0.0.1:" + std::to_string(silent.Port()) + "/held", client));
    devtools::CancelAllUrlRequests();  // returns once the transfer ended
    // The report comes through the UI thread, after the cancellation.
    EXPECT_TRUE(devtoolstest::WaitUntil([&] { return client->Completed(); }));
    {
        std::lock_guard<std::mutex> lock(client->mutex);
        EXPECT_EQ(client->status, UR_CANCELED);
        EXPECT_EQ(client->error, ERR_ABORTED);
        EXPECT_TRUE(client->body.empty());
    }
}

TEST(UrlLoaderWithoutUiThread, StartsNothing) {
    ASSERT_FALSE(engine_ui::UiThreadRunning());
    CefRefPtr<RecordingUrlClient> client = new RecordingUrlClient;
    CefRefPtr<CefRequest> request = CefAdoptRef(devtools::CreateRequest());
    request->SetURL("http://127.0.0.1:1/");
    EXPECT_EQ(devtools::CreateUrlRequest(request.get(), client.get(), {}), nullptr);
    EXPECT_EQ(devtools::CreateUrlRequest(nullptr, client.get(), {}), nullptr);
    EXPECT_EQ(client->completions, 0);
}

}  // namespace
