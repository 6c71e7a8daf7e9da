// The engine's URL loader as the DevTools engine ships it: real HTTP from the page server,
// reports on the engine's UI thread, and cancellation of a request that gets no answer.
#include <winsock2.h>

#include <condition_variable>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "devtools_fixture.h"
#include "test_support.h"
#include "ui_thread.h"
#include "url_request.h"

namespace {

class RecordingClient : public CefURLRequestClient {
public:
    void OnRequestComplete(CefRefPtr<CefURLRequest> request) override {
        std::lock_guard<std::mutex> lock(mutex);
        threads.insert(GetCurrentThreadId());
        status = request->GetRequestStatus();
        error = request->GetRequestError();
        if (CefRefPtr<CefResponse> response = request->GetResponse()) {
            httpStatus = response->GetStatus();
            mime = response->GetMimeType().ToString();
        }
        ++completions;
    }
    void OnUploadProgress(CefRefPtr<CefURLRequest>, int64_t, int64_t) override {}
    void OnDownloadProgress(CefRefPtr<CefURLRequest>, int64_t current, int64_t total) override {
        std::lock_guard<std::mutex> lock(mutex);
        lastProgress = current;
        progressTotal = total;
    }
    void OnDownloadData(CefRefPtr<CefURLRequest>, const void* data, size_t length) override {
        std::lock_guard<std::mutex> lock(mutex);
        threads.insert(GetCurrentThreadId());
        body.append(static_cast<const char*>(data), length);
    }
    bool GetAuthCredentials(bool, const CefString&, int, const CefString&, const CefString&,
                            CefRefPtr<CefAuthCallback>) override {
        return false;
    }
    bool Completed() {
        std::lock_guard<std::mutex> lock(mutex);
        return completions > 0;
    }

    std::mutex mutex;
    int completions = 0;
    cef_urlrequest_status_t status = UR_UNKNOWN;
    cef_errorcode_t error = ERR_NONE;
    int httpStatus = 0;
    std::string mime, body;
    int64_t lastProgress = 0, progressTotal = 0;
    std::set<DWORD> threads;
    IMPLEMENT_REFCOUNTING(RecordingClient);
};

class UrlLoader : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(engine_ui::StartUiThread()); }
    void TearDown() override {
        devtools::CancelAllUrlRequests();
        engine_ui::StopUiThread([] {});
    }

    // Starts a GET; the loader keeps the request, so the caller's reference is dropped at once.
    bool Get(const std::string& url, CefRefPtr<RecordingClient> client) {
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

    CefRefPtr<RecordingClient> client = new RecordingClient;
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
    CefRefPtr<RecordingClient> client = new RecordingClient;
    ASSERT_TRUE(Get(devtoolstest::TestPageUrl("no-such-page.html"), client));
    ASSERT_TRUE(devtoolstest::WaitUntil([&] { return client->Completed(); }));
    std::lock_guard<std::mutex> lock(client->mutex);
    EXPECT_EQ(client->status, UR_SUCCESS);
    EXPECT_EQ(client->error, ERR_NONE);
    EXPECT_EQ(client->httpStatus, 404);
}

TEST_F(UrlLoader, CancellingEndsARequestThatGetsNoAnswer) {
    // A server that accepts the connection (the backlog does) and never answers.
    WSADATA winsock;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &winsock), 0);
    SOCKET silent = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(listen(silent, 4), 0);
    getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);

    CefRefPtr<RecordingClient> client = new RecordingClient;
    ASSERT_TRUE(Get("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/held", client));
    devtools::CancelAllUrlRequests();  // returns once the transfer ended
    // The report comes through the UI thread, after the cancellation.
    EXPECT_TRUE(devtoolstest::WaitUntil([&] { return client->Completed(); }));
    {
        std::lock_guard<std::mutex> lock(client->mutex);
        EXPECT_EQ(client->status, UR_CANCELED);
        EXPECT_EQ(client->error, ERR_ABORTED);
        EXPECT_TRUE(client->body.empty());
    }
    closesocket(silent);
    WSACleanup();
}

TEST(UrlLoaderWithoutUiThread, StartsNothing) {
    ASSERT_FALSE(engine_ui::UiThreadRunning());
    CefRefPtr<RecordingClient> client = new RecordingClient;
    CefRefPtr<CefRequest> request = CefAdoptRef(devtools::CreateRequest());
    request->SetURL("http://127.0.0.1:1/");
    EXPECT_EQ(devtools::CreateUrlRequest(request.get(), client.get(), {}), nullptr);
    EXPECT_EQ(devtools::CreateUrlRequest(nullptr, client.get(), {}), nullptr);
    EXPECT_EQ(client->completions, 0);
}

}  // namespace
