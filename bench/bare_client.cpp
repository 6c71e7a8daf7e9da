#include "bare_client.h"

#include "bench_support.h"

namespace bench {

void BareClient::Open() {
    std::string port, path, error;
    if (!ChromiumEndpoint(&port, &path)) Fail(bench_, "chromium wrote no DevTools port");
    devtools::Dispatcher dispatcher;
    dispatcher.onEvent = [this](const std::string& method, const std::string& sessionId, json_t* params) {
        if (method != "Page.screencastFrame" || sessionId != Session()) return;
        ++frames_;
        connection_.Send("Page.screencastFrameAck",
                         json_pack("{s:I}", "sessionId", json_integer_value(json_object_get(params, "sessionId"))),
                         sessionId);
    };
    if (!connection_.Open("ws://127.0.0.1:" + port + path, dispatcher, 10000, &error))
        Fail(bench_, "the bare client cannot connect: " + error);
}

void BareClient::Start(const std::string& url, int width, int height, int jpegQuality) {
    json_t* created = Call("Target.createTarget", json_pack("{s:s}", "url", "about:blank"));
    target_ = StringOf(created, "targetId");
    json_decref(created);
    json_t* attached = Call("Target.attachToTarget", json_pack("{s:s, s:b}", "targetId", target_.c_str(), "flatten", 1));
    std::string session = StringOf(attached, "sessionId");
    json_decref(attached);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        session_ = session;
    }
    json_decref(Call("Page.enable", nullptr, session));
    json_decref(Call("Emulation.setDeviceMetricsOverride",
                     json_pack("{s:i, s:i, s:i, s:b}", "width", width, "height", height, "deviceScaleFactor", 1, "mobile", 0),
                     session));
    json_decref(Call("Page.navigate", json_pack("{s:s}", "url", url.c_str()), session));
    // The page may move to another renderer as it loads: the screencast starts once it has one.
    json_t* screencast = nullptr;
    for (int attempt = 0; attempt < 50 && !screencast; ++attempt) {
        Sleep(100);
        std::string error;
        screencast = connection_.Call("Page.startScreencast",
                                      json_pack("{s:s, s:i, s:i, s:i, s:i}", "format", "jpeg", "quality", jpegQuality,
                                                "maxWidth", width, "maxHeight", height, "everyNthFrame", 1),
                                      session, 10000, &error);
    }
    if (!screencast) Fail(bench_, "the bare client's screencast did not start");
    json_decref(screencast);
}

void BareClient::Stop() {
    std::string session = Session();
    json_decref(Call("Page.stopScreencast", nullptr, session));
    json_decref(Call("Target.closeTarget", json_pack("{s:s}", "targetId", target_.c_str())));
    std::lock_guard<std::mutex> lock(mutex_);
    session_.clear();
}

double BareClient::FramesPerSecond(const std::string& url, int width, int height, int jpegQuality, double seconds) {
    Start(url, width, height, jpegQuality);
    Sleep(1000);
    int start = frames_;
    double started = Now();
    Sleep(DWORD(seconds * 1000));
    double rate = (frames_ - start) / (Now() - started);
    Stop();
    return rate;
}

json_t* BareClient::Call(const char* method, json_t* params, const std::string& session) {
    std::string error;
    json_t* result = connection_.Call(method, params, session, 10000, &error);
    if (!result) Fail(bench_, std::string("the bare client's ") + method + " failed: " + error);
    return result;
}

std::string BareClient::StringOf(json_t* object, const char* name) {
    const char* value = json_string_value(json_object_get(object, name));
    if (!value) Fail(bench_, std::string("the bare client got no ") + name);
    return value;
}

std::string BareClient::Session() {
    std::lock_guard<std::mutex> lock(mutex_);
    return session_;
}

}  // namespace bench
