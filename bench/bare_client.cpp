/*
 * Runs a page of its own on the test bed's chromium over the DevTools protocol and measures what
 * its screencast sends. Open installs an event handler that, on the connection's reader thread,
 * counts and acknowledges each screencast frame of the current session and then passes it to
 * OnFrame; Start creates, sizes and navigates the page and starts its screencast, and Stop ends
 * it. The waiting methods (CollectFrames, ClickLatencies) and OnFrame share mutex_ and arrived_:
 * the waiter states what it wants (collect_, keepNewest_, watching_), the reader thread supplies
 * it and notifies. Open comes first, then Start before any collecting or clicking.
 */
#include "bare_client.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "bench_support.h"
#include "image_decoder.h"

namespace bench {

// Compares the three low bytes (blue, green, red of 0xAARRGGBB) and ignores alpha: 0xFF000000
// against 0xFFFFFFFF differs by 255 in each channel and returns true, while a drift of 10 in every
// channel returns false.
bool FarApartColours(uint32_t a, uint32_t b) {
    const int farApart = 64;  // of a colour channel: the flipped background, not JPEG's noise
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > farApart) return true;
    return false;
}

namespace {

// The pixel at (x, y) of a frame's base64 image, decoded as the engine does; false when the
// frame does not decode or is smaller.
bool PixelOf(const std::string& base64, int x, int y, uint32_t* pixel) {
    // The frame goes through two decodes, base64 to image bytes and then the image to pixels, the
    // same path the engine takes.
    std::string bytes;
    devtools::DecodedImage image;
    if (!devtools::DecodeBase64(base64.data(), base64.size(), &bytes) ||
        !devtools::DecodeImage(bytes.data(), bytes.size(), &image) || x >= image.width || y >= image.height)
        return false;
    *pixel = image.pixels[size_t(y) * image.width + x];
    return true;
}

}  // namespace

void BareClient::Open() {
    std::string port, path, error;
    if (!ChromiumEndpoint(&port, &path)) Fail(bench_, "chromium wrote no DevTools port");
    devtools::Dispatcher dispatcher;
    // Session() takes mutex_ because Start and Stop change session_ on the benchmark's thread
    // while this handler runs on the reader thread.
    dispatcher.onEvent = [this](const std::string& method, const std::string& sessionId, json_t* params) {
        if (method != "Page.screencastFrame" || sessionId != Session()) return;
        ++frames_;
        // The acknowledgement echoes the integer "sessionId" inside the frame's params, which is
        // the frame's own number and not the protocol session; it goes out before OnFrame decodes
        // anything, so the browser never waits on this client's work.
        connection_.Send("Page.screencastFrameAck",
                         json_pack("{s:I}", "sessionId", json_integer_value(json_object_get(params, "sessionId"))),
                         sessionId);
        OnFrame(params);
    };
    if (!connection_.Open("ws://127.0.0.1:" + port + path, dispatcher, 10000, &error))
        Fail(bench_, "the bare client cannot connect: " + error);
}

void BareClient::Start(const std::string& url, int width, int height, int jpegQuality) {
    // The target starts at about:blank and is navigated only after the size override, so the page
    // loads at width x height.
    json_t* created = Call("Target.createTarget", json_pack("{s:s}", "url", "about:blank"));
    target_ = StringOf(created, "targetId");
    json_decref(created);
    // With flatten, the page's commands and events travel on this same connection, told apart by
    // the session id.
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
    // Up to 50 tries 100 apart, about five seconds in all; the error of a failed try is dropped,
    // and only the last failure matters.
    for (int attempt = 0; attempt < 50 && !screencast; ++attempt) {
        Sleep(100);
        std::string error;
        json_t* params = json_pack("{s:s, s:i, s:i, s:i}", "format", jpegQuality > 0 ? "jpeg" : "png", "maxWidth",
                                   width, "maxHeight", height, "everyNthFrame", 1);
        // Quality is sent only with JPEG; a quality of 0 asks for PNG, which takes none.
        if (jpegQuality > 0) json_object_set_new(params, "quality", json_integer(jpegQuality));
        screencast = connection_.Call("Page.startScreencast", params, session, 10000, &error);
    }
    if (!screencast) Fail(bench_, "the bare client's screencast did not start");
    json_decref(screencast);
}

// Clearing session_ stops the handler from taking frames of the closed page, and clearing newest_
// keeps a later click series from starting from this page's frame.
void BareClient::Stop() {
    std::string session = Session();
    json_decref(Call("Page.stopScreencast", nullptr, session));
    json_decref(Call("Target.closeTarget", json_pack("{s:s}", "targetId", target_.c_str())));
    std::lock_guard<std::mutex> lock(mutex_);
    session_.clear();
    newest_.clear();
}

// The frames_ difference over the measured interval: 240 frames in 4.0 s gives 60 frames per
// second.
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

// The reader thread's: what a waiting collection or click asked for. The frame was already
// acknowledged, so decoding here costs the browser nothing, as the engine's worker does not.
void BareClient::OnFrame(json_t* params) {
    const char* data = json_string_value(json_object_get(params, "data"));
    if (!data) return;
    std::unique_lock<std::mutex> lock(mutex_);
    // collect_ is 0 whenever no collection waits, so frames are kept only on request and never
    // beyond the count asked for.
    if (collected_.size() < collect_) {
        collected_.emplace_back(data);
        arrived_.notify_all();
    }
    if (keepNewest_) newest_.assign(data);
    if (!watching_) return;
    int x = watchX_, y = watchY_;
    uint32_t before = watchedBefore_;
    // The watch is copied under the lock and decoding runs unlocked, so a waiting thread is not
    // held up by the decode.
    lock.unlock();
    uint32_t pixel = 0;
    bool changed = PixelOf(data, x, y, &pixel) && FarApartColours(pixel, before);
    double now = Now();
    lock.lock();
    // watching_ is checked again because the click's wait may have given up while this frame was
    // being decoded.
    if (changed && watching_) {
        watching_ = false;
        changedAt_ = now;
        arrived_.notify_all();
    }
}

// Clearing first means only frames arriving after the call count; collect_ returns to 0 so the
// reader stops keeping frames, and the swap hands them over without copying.
std::vector<std::string> BareClient::CollectFrames(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    collected_.clear();
    collect_ = count;
    if (!arrived_.wait_for(lock, std::chrono::seconds(30), [&] { return collected_.size() >= count; }))
        Fail(bench_, "the bare client's page sent too few frames");
    collect_ = 0;
    std::vector<std::string> frames;
    frames.swap(collected_);
    return frames;
}

int BareClient::ClickLatencies(int x, int y, int clicks, std::vector<double>* samples) {
    std::string session = Session();
    int missed = 0;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // newest_ is kept for the whole series so every click can read the page as it is just
        // before it.
        keepNewest_ = true;
    }
    for (int click = 0; click < clicks; ++click) {
        // The page as shown before the click: its newest frame (a still page sent it at start).
        std::string newest;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!arrived_.wait_for(lock, std::chrono::seconds(15), [&] { return !newest_.empty(); }))
                Fail(bench_, "the bare client's page sent no frame");
            newest = newest_;
        }
        uint32_t before = 0;
        // The before pixel comes from the same decoder as the frames after the click, so both
        // sides of the comparison carry the same JPEG losses.
        if (!PixelOf(newest, x, y, &before)) Fail(bench_, "the bare client cannot decode its frame");
        {
            std::lock_guard<std::mutex> lock(mutex_);
            watchX_ = x;
            watchY_ = y;
            watchedBefore_ = before;
            // -1 means no change yet; the wait below tests for a value of 0 or more.
            changedAt_ = -1;
            watching_ = true;
        }
        // The clock starts before both mouse events are sent, so their sending counts in the
        // latency.
        double clicked = Now();
        for (const char* type : {"mousePressed", "mouseReleased"})
            connection_.Send("Input.dispatchMouseEvent",
                             json_pack("{s:s, s:i, s:i, s:s, s:i}", "type", type, "x", x, "y", y, "button", "left",
                                       "clickCount", 1),
                             session);
        std::unique_lock<std::mutex> lock(mutex_);
        if (arrived_.wait_for(lock, std::chrono::duration<double>(ClickLimitSeconds), [&] { return changedAt_ >= 0; }))
            samples->push_back(changedAt_ - clicked);
        else
            ++missed;
        // Ending the watch here keeps frames that arrive during the settling pause from being
        // decoded.
        watching_ = false;
        lock.unlock();
        Sleep(300);  // the page settles as the engine's side lets it
    }
    std::lock_guard<std::mutex> lock(mutex_);
    keepNewest_ = false;
    newest_.clear();
    return missed;
}

// Any failure ends the benchmark through Fail, so callers always get a result and release it with
// json_decref.
json_t* BareClient::Call(const char* method, json_t* params, const std::string& session) {
    std::string error;
    json_t* result = connection_.Call(method, params, session, 10000, &error);
    if (!result) Fail(bench_, std::string("the bare client's ") + method + " failed: " + error);
    return result;
}

// The value is copied into a std::string because callers release the object right after.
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
