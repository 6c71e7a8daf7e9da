#pragma once
// A protocol client of the benchmarks' own on the test bed's chromium: a page of its own whose
// screencast frames it only counts and acknowledges as soon as each arrives. It is what the
// browser sends when nothing downstream is slow: the reference for the DevTools engine's frame
// rate, and the load of an animation rendered for nobody in the game-frame control.
#include <jansson.h>

#include <atomic>
#include <mutex>
#include <string>

#include "protocol_connection.h"

namespace bench {

class BareClient {
public:
    explicit BareClient(const char* benchName) : bench_(benchName) {}
    void Open();
    void Close() { connection_.Close(); }

    // A page of the size showing the URL, its screencast started (JPEG of the quality).
    void Start(const std::string& url, int width, int height, int jpegQuality);
    // Frames acknowledged since the client opened.
    int Frames() const { return frames_; }
    // Ends the page Start made.
    void Stop();

    // Frames per second of the page's screencast over the seconds, after a second to settle.
    double FramesPerSecond(const std::string& url, int width, int height, int jpegQuality, double seconds);

private:
    json_t* Call(const char* method, json_t* params, const std::string& session = "");
    std::string StringOf(json_t* object, const char* name);
    std::string Session();

    const char* bench_;
    devtools::ProtocolConnection connection_;
    std::mutex mutex_;
    std::string session_;  // the page's, also read by the connection's reader thread
    std::string target_;
    std::atomic<int> frames_{0};
};

}  // namespace bench
