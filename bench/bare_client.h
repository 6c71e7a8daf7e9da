#pragma once
// A protocol client of the benchmarks' own on the test bed's chromium: a page of its own whose
// screencast frames it only counts and acknowledges as soon as each arrives. It is what the
// browser sends when nothing downstream is slow: the reference for the DevTools engine's frame
// rate, and the load of an animation rendered for nobody in the game-frame control. Asked to,
// it also keeps frames for the decoding benchmark, and clicks and decodes each frame after the
// click (with the engine's decoder) to time the click to its first changed frame.
#include <jansson.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "protocol_connection.h"

namespace bench {

// How long a click may take to show before it counts as one that showed nothing.
constexpr double ClickLimitSeconds = 30;

// Whether two 0xAARRGGBB colours differ as the test pages' flipped background does, far beyond
// what JPEG's losses or their decoding change.
bool FarApartColours(uint32_t a, uint32_t b);

class BareClient {
public:
    explicit BareClient(const char* benchName) : bench_(benchName) {}
    void Open();
    void Close() { connection_.Close(); }

    // A page of the size showing the URL, its screencast started (JPEG of the quality; PNG
    // for a quality of 0).
    void Start(const std::string& url, int width, int height, int jpegQuality);
    // Frames acknowledged since the client opened.
    int Frames() const { return frames_; }
    // Ends the page Start made.
    void Stop();

    // Frames per second of the page's screencast over the seconds, after a second to settle.
    double FramesPerSecond(const std::string& url, int width, int height, int jpegQuality, double seconds);

    // The base64 images of the next `count` frames of the page Start made.
    std::vector<std::string> CollectFrames(size_t count);
    // Seconds from a click at (x, y) of the page Start made to the first frame whose pixel
    // there is far from the one before the click, one sample per click; each frame is decoded
    // as it arrives while a click waits. Returns the clicks that showed nothing in time.
    int ClickLatencies(int x, int y, int clicks, std::vector<double>* samples);

private:
    void OnFrame(json_t* params);
    json_t* Call(const char* method, json_t* params, const std::string& session = "");
    std::string StringOf(json_t* object, const char* name);
    std::string Session();

    const char* bench_;
    devtools::ProtocolConnection connection_;
    std::mutex mutex_;
    std::string session_;  // the page's, also read by the connection's reader thread
    std::string target_;
    std::atomic<int> frames_{0};
    // What the reader thread keeps and watches for, under mutex_.
    std::condition_variable arrived_;
    size_t collect_ = 0;
    std::vector<std::string> collected_;
    bool keepNewest_ = false;
    std::string newest_;
    bool watching_ = false;
    int watchX_ = 0, watchY_ = 0;
    uint32_t watchedBefore_ = 0;
    double changedAt_ = -1;
};

}  // namespace bench
