#pragma once
// Screencast frames off the UI thread. A worker thread of its own decodes each shown page's
// newest frame and finds what changed since the one before, so that the UI thread only hands
// finished pixels to OnPaint. Each shown page has a stream: the connection's reader thread
// delivers its frames (a newer undecoded frame replaces an older one, which is dropped unseen),
// the worker decodes them, and the page's UI thread takes the result.
// Threads: StartFrameWorker and StopFrameWorker from the engine's start and stop; DeliverFrame
// from the connection's reader thread; OpenFrameStream, CloseFrameStream and TakeFrame from the
// UI thread; FrameArrivalsOf, the counters and HoldFrame from any thread.
#include <jansson.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/cef/cef_types.h"
#include "image_decoder.h"

namespace devtools {

// A decoded frame as the engine keeps it: its pixels count in the held frame bytes while it
// lives, and it is never changed once made.
using FrameImage = std::shared_ptr<const DecodedImage>;
FrameImage HoldFrame(DecodedImage&& image);

struct FrameUpdate {
    FrameImage image;
    std::vector<CefRect> changed;  // since the frame taken before it
    bool lossless = false;         // decoded from a PNG
};

// Decodes a frame's base64 image (PNG or JPEG) and finds what changed since `previous`; the
// calling thread must have COM initialised. False when the frame cannot be decoded: it is
// dropped, counted and told to the frame log, and the page keeps the frame it shows until the
// next one.
bool DecodeFrame(const char* base64, size_t length, const FrameImage& previous, FrameUpdate* update);

// Where DecodeFrame tells of the frames it drops (the engine's log, set at each start): the
// first few after it is set are each told, then one in every FramesDroppedPerLine with the
// count. Any thread.
constexpr int64_t FramesToldEach = 16;
constexpr int64_t FramesDroppedPerLine = 256;
void SetFrameLog(std::function<void(const std::string&)> log);

// When a stream's frames arrived (GetTickCount64 milliseconds), counted from its opening.
struct FrameArrivals {
    unsigned frames = 0;
    unsigned losslessFrames = 0;
    uint64_t lastMs = 0;              // of the newest frame
    uint64_t gapMs = ~0ull;           // between the two newest frames
    uint64_t lastLosslessMs = 0;      // of the newest lossless frame
    uint64_t losslessGapMs = ~0ull;   // between the two newest lossless frames
};

struct FrameStream;

// False when the worker could not start: pages then decode on the UI thread.
bool StartFrameWorker();
// Lets the worker end after the frame in hand; does not wait for it (the engine may stop under
// the loader lock, and the thread keeps the library loaded until it has ended).
void StopFrameWorker();

// A stream for the page's session; onReady is called on the worker when a decoded frame waits
// to be taken and none was waiting. Null when the worker is not running.
std::shared_ptr<FrameStream> OpenFrameStream(const std::string& sessionId, std::function<void()> onReady);
// Drops the stream's undecoded and decoded frames; the worker lets go of the frame it diffs
// against as soon as it is not decoding for the stream.
void CloseFrameStream(const std::shared_ptr<FrameStream>& stream);
// A Page.screencastFrame event's parameters (borrowed): false when no stream is open for the
// session, so that the event takes the UI thread's way.
bool DeliverFrame(const std::string& sessionId, json_t* params);
// The decoded newest frame, once per frame ready; the changes of frames that were never taken
// are merged into it.
bool TakeFrame(FrameStream& stream, FrameUpdate* update);
FrameArrivals FrameArrivalsOf(FrameStream& stream);

// The frame format's rule: frames come as JPEG while they follow each other closely, and as
// one exact PNG frame once the page rests. Lossless frames closer than QuickFrameMs mean
// motion. No frame for RestMs, or for twice the last gap between frames when the browser is
// slower than that (a busy machine), up to MaxRestMs, means rest; that wait doubles each time
// motion came back within ThrashWindowMs of the last switch to PNG, up to 2^MaxRestShift times,
// so that a page moving in bursts does not restart the screencast (and get a whole frame)
// every burst.
constexpr unsigned QuickFrameMs = 400;
constexpr unsigned RestMs = 250;
constexpr unsigned MaxRestMs = 1000;
constexpr unsigned ThrashWindowMs = 2000;
constexpr unsigned MaxRestShift = 2;
// How long without a frame makes a rest, after a last gap between frames of lastGapMs.
uint64_t RestNeededMs(uint64_t lastGapMs, unsigned restShift);
// The shift once motion came back msSinceRest after the last switch to PNG.
unsigned NextRestShift(unsigned restShift, uint64_t msSinceRest);

// For tests and benchmarks: "held-frame-bytes" (pixels of decoded frames alive anywhere in the
// engine), "frames-decoded" (by the worker), "lossy-frames-taken", "lossless-frames-taken",
// "frames-dropped" (replaced before they were decoded), "screencast-starts", "decode-microseconds"
// and "compare-microseconds" (spent decoding frames and comparing them with the one before, by
// either way of decoding); -1 for another name.
int64_t FrameCounter(const std::string& name);
void CountScreencastStart();

}  // namespace devtools
