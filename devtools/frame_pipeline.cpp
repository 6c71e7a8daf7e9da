#include "frame_pipeline.h"

#include <objbase.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "frame_diff.h"
#include "ui_thread.h"

namespace devtools {

// One per engine start; the worker thread keeps its own reference, so a worker told to stop
// finishes with its own state while a new engine start makes another.
struct FrameWorker {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::shared_ptr<FrameStream>> queue;  // streams with an undecoded frame
    std::map<std::string, std::shared_ptr<FrameStream>> streams;  // open ones, by session
    bool stopping = false;
};

struct FrameStream {
    std::shared_ptr<FrameWorker> worker;  // whose mutex guards what follows
    std::function<void()> onReady;
    bool open = true;
    bool queued = false;        // in the worker's queue
    bool decoding = false;      // the worker is decoding a frame of this stream
    json_t* pending = nullptr;  // the newest undecoded frame's parameters, a reference of its own
    bool pendingLossless = false;
    bool readyAnnounced = false;  // onReady was called for the frame waiting
    FrameUpdate ready;  // a decoded frame waits to be taken while its image is set
    FrameArrivals arrivals;
    // The frame the next one is compared with: the worker's alone while decoding is true.
    FrameImage previous;
};

namespace {

std::atomic<int64_t> HeldBytes{0};
std::atomic<int64_t> LossyTaken{0};
std::atomic<int64_t> LosslessTaken{0};
std::atomic<int64_t> Dropped{0};
std::atomic<int64_t> Decoded{0};
std::atomic<int64_t> ScreencastStarts{0};
std::atomic<int64_t> DecodeMicros{0}, CompareMicros{0};
std::atomic<int64_t> Undecodable{0};

std::mutex LogMutex;
std::function<void(const std::string&)> FrameLog;
int64_t DroppedSinceLogSet = 0;  // under LogMutex

void TellDropped(const std::string& why) {
    ++Undecodable;
    std::lock_guard<std::mutex> lock(LogMutex);
    int64_t count = ++DroppedSinceLogSet;
    if (count > FramesToldEach && count % FramesDroppedPerLine != 0) return;
    if (FrameLog) FrameLog("a frame could not be decoded and was dropped (" + std::to_string(count) + " so far): " + why);
}

int64_t MicrosNow() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::mutex CurrentMutex;
std::shared_ptr<FrameWorker> Current;

std::shared_ptr<FrameWorker> CurrentWorker() {
    std::lock_guard<std::mutex> lock(CurrentMutex);
    return Current;
}

// A PNG's base64 text starts with its signature's; anything else is taken as lossy.
bool LooksLikePng(const char* data) { return std::strncmp(data, "iVBORw0KGgo", 11) == 0; }

bool Decode(json_t* params, const FrameImage& previous, FrameUpdate* update) {
    json_t* data = json_object_get(params, "data");
    const char* text = json_string_value(data);
    return text && DecodeFrame(text, json_string_length(data), previous, update);
}

// Empties a stream that is no longer shown or whose worker ended; what it held is handed to the
// caller, to be freed outside the worker's lock. The worker's mutex is held.
void Empty(FrameStream& stream, std::vector<FrameImage>* images, json_t** pending, std::function<void()>* onReady) {
    stream.open = false;
    *pending = stream.pending;
    stream.pending = nullptr;
    images->push_back(std::move(stream.ready.image));
    stream.ready = FrameUpdate();
    if (!stream.decoding) images->push_back(std::move(stream.previous));
    onReady->swap(stream.onReady);
}

// Decodes the stream's newest frame and leaves it ready to take, its changes merged with those
// of a ready frame nobody took. The worker's mutex is held on entry and on return.
void DecodeNewest(FrameStream& stream, std::unique_lock<std::mutex>& lock) {
    json_t* frame = stream.pending;
    stream.pending = nullptr;
    if (!frame || !stream.open) return json_decref(frame);
    bool lossless = stream.pendingLossless;
    stream.decoding = true;
    lock.unlock();
    FrameUpdate update;
    update.lossless = lossless;
    bool decoded = false;
    try {
        decoded = Decode(frame, stream.previous, &update);
    } catch (const std::bad_alloc&) {
        // A frame too large for memory is dropped, not the game.
    }
    json_decref(frame);
    lock.lock();
    stream.decoding = false;
    FrameImage released;
    std::function<void()> announce;
    if (!stream.open) {
        released = std::move(stream.previous);
    } else if (decoded) {
        ++Decoded;
        stream.previous = update.image;
        if (stream.ready.image)
            update.changed = MergeRects(stream.ready.changed, update.changed, update.image->width, update.image->height);
        released = std::move(stream.ready.image);
        stream.ready = std::move(update);
        if (!stream.readyAnnounced) {
            stream.readyAnnounced = true;
            announce = stream.onReady;
        }
    }
    lock.unlock();
    released = nullptr;
    update = FrameUpdate();
    if (announce) announce();
    announce = nullptr;
    lock.lock();
}

void WorkerMain(const std::shared_ptr<FrameWorker>& worker) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::unique_lock<std::mutex> lock(worker->mutex);
    for (;;) {
        worker->wake.wait(lock, [&] { return worker->stopping || !worker->queue.empty(); });
        if (worker->stopping) break;
        std::shared_ptr<FrameStream> stream = std::move(worker->queue.front());
        worker->queue.pop_front();
        stream->queued = false;
        DecodeNewest(*stream, lock);
    }
    // The engine stopped: whatever is left goes.
    std::vector<FrameImage> images;
    std::vector<json_t*> pending;
    std::vector<std::function<void()>> callbacks;
    for (auto& entry : worker->streams) {
        pending.push_back(nullptr);
        callbacks.emplace_back();
        Empty(*entry.second, &images, &pending.back(), &callbacks.back());
    }
    std::map<std::string, std::shared_ptr<FrameStream>> streams;
    streams.swap(worker->streams);
    std::deque<std::shared_ptr<FrameStream>> queue;
    queue.swap(worker->queue);
    lock.unlock();
    for (json_t* frame : pending) json_decref(frame);
    images.clear();
    callbacks.clear();
    queue.clear();
    streams.clear();
    ReleaseImageDecoder();
    CoUninitialize();
}

}  // namespace

namespace {

// The pixel buffers of frames let go, for the next frames to be decoded into: a few, and none
// larger than a big screen's. Never destroyed: frames may be let go by other objects' static
// destructors at unload.
constexpr size_t MaxSpareBuffers = 2;
constexpr size_t MaxSparePixels = 3840 * 2160;
struct SpareBuffers {
    std::mutex mutex;
    std::vector<std::vector<uint32_t>> pixels;
};
SpareBuffers& Spares() {
    static SpareBuffers* spares = new SpareBuffers;
    return *spares;
}

std::vector<uint32_t> TakeSparePixels() {
    SpareBuffers& spares = Spares();
    std::lock_guard<std::mutex> lock(spares.mutex);
    if (spares.pixels.empty()) return {};
    std::vector<uint32_t> pixels = std::move(spares.pixels.back());
    spares.pixels.pop_back();
    return pixels;
}

void KeepSparePixels(std::vector<uint32_t>&& pixels) {
    if (pixels.capacity() == 0 || pixels.capacity() > MaxSparePixels) return;
    SpareBuffers& spares = Spares();
    // Never waits: at process exit a thread that is gone may have held the lock.
    std::unique_lock<std::mutex> lock(spares.mutex, std::try_to_lock);
    if (lock.owns_lock() && spares.pixels.size() < MaxSpareBuffers) spares.pixels.push_back(std::move(pixels));
}

}  // namespace

bool DecodeFrame(const char* base64, size_t length, const FrameImage& previous, FrameUpdate* update) {
    std::string bytes, error;
    DecodedImage image;
    image.pixels = TakeSparePixels();
    int64_t start = MicrosNow();
    if (!DecodeBase64(base64, length, &bytes)) {
        TellDropped("not base64");
        return false;
    }
    if (!DecodeImage(bytes.data(), bytes.size(), &image, &error)) {
        TellDropped(error);
        return false;
    }
    int64_t decoded = MicrosNow();
    update->changed = ChangedRects(previous ? previous->pixels.data() : nullptr, previous ? previous->width : 0,
                                   previous ? previous->height : 0, image.pixels.data(), image.width, image.height);
    update->image = HoldFrame(std::move(image));
    DecodeMicros += decoded - start;
    CompareMicros += MicrosNow() - decoded;
    return true;
}

void SetFrameLog(std::function<void(const std::string&)> log) {
    std::lock_guard<std::mutex> lock(LogMutex);
    FrameLog = std::move(log);
    DroppedSinceLogSet = 0;
}

FrameImage HoldFrame(DecodedImage&& image) {
    int64_t bytes = static_cast<int64_t>(image.pixels.capacity() * sizeof(uint32_t));
    HeldBytes += bytes;
    return FrameImage(new DecodedImage(std::move(image)), [bytes](const DecodedImage* held) {
        HeldBytes -= bytes;
        KeepSparePixels(std::move(const_cast<DecodedImage*>(held)->pixels));
        delete held;
    });
}

bool StartFrameWorker() {
    auto worker = std::make_shared<FrameWorker>();
    {
        std::lock_guard<std::mutex> lock(CurrentMutex);
        if (Current) return true;
        Current = worker;
    }
    if (engine_ui::StartLibraryThread([worker] { WorkerMain(worker); })) return true;
    std::lock_guard<std::mutex> lock(CurrentMutex);
    Current = nullptr;
    return false;
}

void StopFrameWorker() {
    std::shared_ptr<FrameWorker> worker;
    {
        std::lock_guard<std::mutex> lock(CurrentMutex);
        worker.swap(Current);
    }
    if (!worker) return;
    std::lock_guard<std::mutex> lock(worker->mutex);
    worker->stopping = true;
    worker->wake.notify_all();
}

std::shared_ptr<FrameStream> OpenFrameStream(const std::string& sessionId, std::function<void()> onReady) {
    std::shared_ptr<FrameWorker> worker = CurrentWorker();
    if (!worker || sessionId.empty()) return nullptr;
    auto stream = std::make_shared<FrameStream>();
    stream->worker = worker;
    stream->onReady = std::move(onReady);
    std::shared_ptr<FrameStream> replaced;
    {
        std::lock_guard<std::mutex> lock(worker->mutex);
        if (worker->stopping) return nullptr;
        std::shared_ptr<FrameStream>& slot = worker->streams[sessionId];
        replaced = slot;
        slot = stream;
    }
    if (replaced) CloseFrameStream(replaced);
    return stream;
}

void CloseFrameStream(const std::shared_ptr<FrameStream>& stream) {
    if (!stream) return;
    FrameWorker& worker = *stream->worker;
    std::vector<FrameImage> images;
    json_t* pending = nullptr;
    std::function<void()> onReady;
    {
        std::lock_guard<std::mutex> lock(worker.mutex);
        for (auto it = worker.streams.begin(); it != worker.streams.end(); ++it)
            if (it->second == stream) {
                worker.streams.erase(it);
                break;
            }
        Empty(*stream, &images, &pending, &onReady);
    }
    json_decref(pending);
}

bool DeliverFrame(const std::string& sessionId, json_t* params) {
    std::shared_ptr<FrameWorker> worker = CurrentWorker();
    if (!worker) return false;
    json_t* replaced = nullptr;
    {
        std::lock_guard<std::mutex> lock(worker->mutex);
        auto found = worker->streams.find(sessionId);
        if (found == worker->streams.end()) return false;
        FrameStream& stream = *found->second;
        const char* data = json_string_value(json_object_get(params, "data"));
        if (!data) return true;
        bool lossless = LooksLikePng(data);
        uint64_t now = GetTickCount64();
        FrameArrivals& arrivals = stream.arrivals;
        arrivals.gapMs = arrivals.frames > 0 ? now - arrivals.lastMs : ~0ull;
        ++arrivals.frames;
        arrivals.lastMs = now;
        if (lossless) {
            arrivals.losslessGapMs = arrivals.losslessFrames > 0 ? now - arrivals.lastLosslessMs : ~0ull;
            arrivals.lastLosslessMs = now;
            ++arrivals.losslessFrames;
        }
        replaced = stream.pending;
        stream.pending = json_incref(params);
        stream.pendingLossless = lossless;
        if (!stream.queued) {
            stream.queued = true;
            worker->queue.push_back(found->second);
            worker->wake.notify_all();
        }
    }
    if (replaced) {
        ++Dropped;
        json_decref(replaced);
    }
    return true;
}

bool TakeFrame(FrameStream& stream, FrameUpdate* update) {
    {
        std::lock_guard<std::mutex> lock(stream.worker->mutex);
        stream.readyAnnounced = false;
        if (!stream.ready.image) return false;
        *update = std::move(stream.ready);
        stream.ready = FrameUpdate();
    }
    ++(update->lossless ? LosslessTaken : LossyTaken);
    return true;
}

FrameArrivals FrameArrivalsOf(FrameStream& stream) {
    std::lock_guard<std::mutex> lock(stream.worker->mutex);
    return stream.arrivals;
}

int64_t FrameCounter(const std::string& name) {
    if (name == "held-frame-bytes") return HeldBytes.load();
    if (name == "lossy-frames-taken") return LossyTaken.load();
    if (name == "lossless-frames-taken") return LosslessTaken.load();
    if (name == "frames-dropped") return Dropped.load();
    if (name == "frames-decoded") return Decoded.load();
    if (name == "screencast-starts") return ScreencastStarts.load();
    if (name == "decode-microseconds") return DecodeMicros.load();
    if (name == "compare-microseconds") return CompareMicros.load();
    if (name == "frames-undecodable") return Undecodable.load();
    return -1;
}

void CountScreencastStart() { ++ScreencastStarts; }

uint64_t RestNeededMs(uint64_t lastGapMs, unsigned restShift) {
    uint64_t gap = std::min<uint64_t>(lastGapMs, MaxRestMs);
    return std::min<uint64_t>(std::max<uint64_t>(RestMs, 2 * gap), MaxRestMs) << std::min(restShift, MaxRestShift);
}

unsigned NextRestShift(unsigned restShift, uint64_t msSinceRest) {
    return msSinceRest < ThrashWindowMs ? std::min(restShift + 1, MaxRestShift) : 0;
}

}  // namespace devtools
