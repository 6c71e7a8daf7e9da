// The frame worker on its own: frames delivered as the connection delivers them (base64 images
// in the event's parameters), decoded off the caller's thread, the newest only, and taken with
// the rectangles that changed since the frame taken before.
#include <gtest/gtest.h>
#include <objbase.h>
#include <wincodec.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "devtools_fixture.h"
#include "frame_diff.h"
#include "frame_pipeline.h"
#include "test_pictures.h"

namespace {

using devtools::FrameCounter;
using devtools::FrameUpdate;
using devtoolstest::Base64;
using devtoolstest::EncodePicture;
using devtoolstest::Picture;
using devtoolstest::WaitUntil;

// The picture as the browser sends it: PNG or JPEG, in base64.
std::string Encode(const Picture& picture, const GUID& container) { return Base64(EncodePicture(picture, container)); }

std::string Png(const Picture& picture) { return Encode(picture, GUID_ContainerFormatPng); }

bool Inside(const std::vector<CefRect>& rects, int x, int y) {
    for (const CefRect& r : rects)
        if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return true;
    return false;
}

class FramePipeline : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        ASSERT_TRUE(devtools::StartFrameWorker());
        stream_ = devtools::OpenFrameStream("session", [this] {
            ++announced_;
            workerThread_ = GetCurrentThreadId();
        });
        ASSERT_NE(stream_, nullptr);
        devtools::SetFrameLog([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(logMutex_);
            log_ += line + "\n";
        });
    }
    void TearDown() override {
        devtools::SetFrameLog(nullptr);
        devtools::CloseFrameStream(stream_);
        devtools::StopFrameWorker();
        CoUninitialize();
    }

    void Deliver(const std::string& data) {
        json_t* params = json_pack("{s:s, s:i}", "data", data.c_str(), "sessionId", 1);
        EXPECT_TRUE(devtools::DeliverFrame("session", params));
        json_decref(params);
    }
    // Waits for the worker's announcement and takes the frame.
    FrameUpdate Next() {
        FrameUpdate update;
        EXPECT_TRUE(WaitUntil([&] { return announced_ > 0 && devtools::TakeFrame(*stream_, &update); }));
        announced_ = 0;
        return update;
    }

    std::string Log() {
        std::lock_guard<std::mutex> lock(logMutex_);
        return log_;
    }

    std::shared_ptr<devtools::FrameStream> stream_;
    std::mutex logMutex_;
    std::string log_;
    std::atomic<int> announced_{0};
    std::atomic<DWORD> workerThread_{0};
};

TEST_F(FramePipeline, FramesAreDecodedOffTheCallersThreadAndOnlyChangesArePainted) {
    Picture white(64, 48, 0xFFFFFFFF), block = white;
    block.Fill(10, 20, 8, 6, 0xFFC82878);
    int64_t heldBefore = FrameCounter("held-frame-bytes");

    Deliver(Png(white));
    FrameUpdate first = Next();
    ASSERT_TRUE(first.image);
    EXPECT_NE(workerThread_.load(), GetCurrentThreadId());
    EXPECT_TRUE(first.lossless);
    EXPECT_EQ(white.pixels, first.image->pixels);
    ASSERT_EQ(1u, first.changed.size());
    EXPECT_EQ(CefRect(0, 0, 64, 48), first.changed[0]);
    EXPECT_GE(FrameCounter("held-frame-bytes") - heldBefore, 64 * 48 * 4);

    Deliver(Png(block));
    FrameUpdate second = Next();
    ASSERT_EQ(1u, second.changed.size());
    EXPECT_EQ(CefRect(10, 20, 8, 6), second.changed[0]);
    EXPECT_EQ(0xFFC82878u, second.image->pixels[size_t(20) * 64 + 10]);

    // A JPEG frame is lossy, and only roughly the picture.
    Deliver(Encode(white, GUID_ContainerFormatJpeg));
    FrameUpdate lossy = Next();
    ASSERT_TRUE(lossy.image);
    EXPECT_FALSE(lossy.lossless);
    EXPECT_EQ(64, lossy.image->width);

    // Bytes that are no image change nothing; the next frame still comes.
    Deliver(Base64("not an image"));
    Deliver(Png(white));
    EXPECT_TRUE(Next().lossless);

    // Closing lets every frame go.
    first = second = lossy = FrameUpdate();
    devtools::CloseFrameStream(stream_);
    EXPECT_TRUE(WaitUntil([&] { return FrameCounter("held-frame-bytes") == heldBefore; }))
        << FrameCounter("held-frame-bytes") - heldBefore;
    json_t* params = json_pack("{s:s}", "data", Png(white).c_str());
    EXPECT_FALSE(devtools::DeliverFrame("session", params));
    json_decref(params);
}

// A JPEG frame cut short is dropped with a line in the log: the page keeps the frame it shows,
// and the next frame shows as usual, its changes counted from the frame shown. A stream of
// broken frames fills the log with a few lines, not one per frame.
TEST_F(FramePipeline, ABrokenJpegFrameIsDroppedWithALogLineAndTheNextFrameShows) {
    Picture white(64, 48, 0xFFFFFFFF), block = white;
    block.Fill(16, 16, 16, 16, 0xFFC82878);
    Deliver(Png(white));
    Next();
    std::string jpeg = EncodePicture(block, GUID_ContainerFormatJpeg);
    std::string cut = Base64(jpeg.substr(0, jpeg.size() / 2));
    int64_t undecodable = FrameCounter("frames-undecodable"), decoded = FrameCounter("frames-decoded");
    Deliver(cut);
    ASSERT_TRUE(WaitUntil([&] { return FrameCounter("frames-undecodable") == undecodable + 1; }));
    EXPECT_EQ(decoded, FrameCounter("frames-decoded"));
    FrameUpdate none;
    EXPECT_FALSE(devtools::TakeFrame(*stream_, &none));
    std::string log = Log();
    EXPECT_NE(log.find("dropped"), std::string::npos) << log;
    EXPECT_NE(log.find("JPEG"), std::string::npos) << log;

    Deliver(Base64(jpeg));
    FrameUpdate next = Next();
    ASSERT_TRUE(next.image);
    EXPECT_FALSE(next.lossless);
    EXPECT_TRUE(Inside(next.changed, 20, 20));
    EXPECT_GT((next.image->pixels[size_t(20) * 64 + 20] >> 16) & 0xFF, 0xB0u);  // the block's red

    int64_t told = devtools::FramesToldEach + 8;
    for (int64_t i = 0; i < told; ++i) {
        int64_t before = FrameCounter("frames-undecodable");
        Deliver(cut);
        ASSERT_TRUE(WaitUntil([&] { return FrameCounter("frames-undecodable") == before + 1; }));
    }
    log = Log();
    size_t lines = size_t(std::count(log.begin(), log.end(), '\n'));
    EXPECT_LE(lines, size_t(devtools::FramesToldEach)) << log;
}

TEST_F(FramePipeline, OnlyTheNewestWaitingFrameIsDecodedAndAnUntakenFramesChangesAreKept) {
    Picture a(1280, 720, 0xFFFFFFFF), b = a, c = a, d = a;
    b.Fill(0, 0, 40, 40, 0xFF000000);
    c.Fill(600, 300, 40, 40, 0xFF000000);
    d.Fill(1200, 600, 40, 40, 0xFF000000);
    std::string pa = Png(a), pb = Png(b), pc = Png(c), pd = Png(d);
    Deliver(pa);
    Next();

    // Ten frames in a row: some are replaced before the worker comes to them; the last is shown.
    int64_t droppedBefore = FrameCounter("frames-dropped"), decodedBefore = FrameCounter("frames-decoded");
    for (int i = 0; i < 9; ++i) Deliver(i % 2 ? pa : pb);
    Deliver(pc);
    FrameUpdate newest;
    ASSERT_TRUE(WaitUntil([&] {
        FrameUpdate update;
        if (devtools::TakeFrame(*stream_, &update)) newest = std::move(update);
        return newest.image && newest.image->pixels == c.pixels;
    }));
    int64_t dropped = FrameCounter("frames-dropped") - droppedBefore;
    EXPECT_GT(dropped, 0);
    EXPECT_EQ(10, dropped + FrameCounter("frames-decoded") - decodedBefore);

    // b replaces d before anyone takes d: b's rectangles still cover what d changed, so that a
    // client that was shown c is brought up to b.
    int64_t decoded = FrameCounter("frames-decoded");
    Deliver(pd);
    ASSERT_TRUE(WaitUntil([&] { return FrameCounter("frames-decoded") == decoded + 1; }));
    Deliver(pb);
    ASSERT_TRUE(WaitUntil([&] { return FrameCounter("frames-decoded") == decoded + 2; }));
    FrameUpdate merged;
    ASSERT_TRUE(devtools::TakeFrame(*stream_, &merged));
    ASSERT_TRUE(merged.image);
    EXPECT_EQ(b.pixels, merged.image->pixels);
    EXPECT_FALSE(devtools::TakeFrame(*stream_, &merged));
    for (int y = 0; y < 720; y += 4)
        for (int x = 0; x < 1280; x += 4) {
            if (c.pixels[size_t(y) * 1280 + x] == b.pixels[size_t(y) * 1280 + x]) continue;
            ASSERT_TRUE(Inside(merged.changed, x, y)) << x << "," << y;
        }
}

TEST(FrameMerge, TwoChangesMergeClippedToTheFrameAndManyBecomeTheirBounds) {
    std::vector<CefRect> merged = devtools::MergeRects({CefRect(0, 0, 10, 10)}, {CefRect(90, 40, 20, 20)}, 100, 50);
    ASSERT_EQ(2u, merged.size());
    EXPECT_EQ(CefRect(0, 0, 10, 10), merged[0]);
    EXPECT_EQ(CefRect(90, 40, 10, 10), merged[1]);
    std::vector<CefRect> many;
    for (int i = 0; i < 20; ++i) many.emplace_back(i * 4, i * 2, 1, 1);
    merged = devtools::MergeRects(many, {CefRect(0, 45, 2, 2)}, 100, 50);
    ASSERT_EQ(1u, merged.size());
    EXPECT_EQ(CefRect(0, 0, 77, 47), merged[0]);
}

// The format rule in figures: a quick page rests after 250 ms, a slow one after twice its gap
// (at most 1 s); motion back soon after a rest doubles that, at most four times, and motion
// after a long rest starts over.
TEST(FrameFormatRule, RestGrowsWithSlowFramesAndWithMotionBackSoonAfterARest) {
    struct Case {
        uint64_t gapMs;
        unsigned shift;
        uint64_t restMs;
    } cases[] = {{16, 0, 250}, {100, 0, 250}, {200, 0, 400}, {600, 0, 1000}, {5000, 0, 1000},
                 {16, 1, 500}, {16, 2, 1000}, {600, 2, 4000}, {600, 9, 4000}};
    for (const Case& c : cases)
        EXPECT_EQ(c.restMs, devtools::RestNeededMs(c.gapMs, c.shift)) << c.gapMs << " ms gap, shift " << c.shift;

    unsigned shift = 0;
    for (unsigned expected : {1u, 2u, 2u}) EXPECT_EQ(expected, shift = devtools::NextRestShift(shift, 500));
    EXPECT_EQ(0u, devtools::NextRestShift(shift, 2000));
}

}  // namespace
