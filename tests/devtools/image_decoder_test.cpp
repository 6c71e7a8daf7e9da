// Screencast frames: base64 text of an image, decoded to BGRA: JPEG by libjpeg-turbo, PNG by
// libspng; the Windows Imaging Component reads the same bytes as a second opinion.
#include <gtest/gtest.h>
#include <objbase.h>
#include <wincodec.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "image_decoder.h"
#include "test_pictures.h"

namespace {

using devtools::DecodeBase64;
using devtools::DecodedImage;
using devtools::DecodeImage;
using devtoolstest::EncodePicture;
using devtoolstest::Picture;

const uint32_t Magenta = 0xFFC82878;

// White with a magenta block on whole 16-pixel blocks (JPEG keeps its colour) and a line of
// one-pixel dark strokes, as text is.
Picture BlockAndText() {
    Picture picture(96, 64, 0xFFFFFFFF);
    picture.Fill(16, 16, 32, 16, Magenta);
    for (int x = 8; x < 88; x += 3) picture.Fill(x, 44, 1, 9, 0xFF202020);
    picture.Fill(8, 52, 80, 1, 0xFF202020);
    return picture;
}

int ChannelDifference(uint32_t a, uint32_t b) {
    int most = 0;
    for (int shift = 0; shift < 32; shift += 8)
        most = std::max(most, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
    return most;
}

// The offset of a JPEG's frame header (SOF0, as the encoder writes), or 0.
size_t FrameHeaderAt(const std::string& jpeg) {
    size_t at = jpeg.find("\xFF\xC0");
    return at == std::string::npos ? 0 : at;
}

// 5 x 3 RGB: red, green, blue, white, black; then (10,20,30) ... (130,140,150); then a row of
// rgb(0,160,80).
const char KnownPng[] =
    "iVBORw0KGgoAAAANSUhEUgAAAAUAAAADCAIAAADUVFKvAAAAJ0lEQVR4nGP4z8DAAMZAAKQYuETkNIxs3AKiUvIqmnqmMTAsCEBGAHjPD1tnroPzAAAAAElFTkSuQmCC";

class ImageDecoder : public ::testing::Test {
protected:
    void SetUp() override { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    void TearDown() override {
        devtools::ReleaseImageDecoder();
        CoUninitialize();
    }
};

TEST(Base64, DecodesPaddedAndUnpaddedTextAndRefusesForeignCharacters) {
    std::string bytes;
    ASSERT_TRUE(DecodeBase64("TWFu", 4, &bytes));
    EXPECT_EQ("Man", bytes);
    ASSERT_TRUE(DecodeBase64("TWE=", 4, &bytes));
    EXPECT_EQ("Ma", bytes);
    ASSERT_TRUE(DecodeBase64("TQ==", 4, &bytes));
    EXPECT_EQ("M", bytes);
    ASSERT_TRUE(DecodeBase64("/+8A", 4, &bytes));
    EXPECT_EQ(std::string("\xff\xef\x00", 3), bytes);
    EXPECT_FALSE(DecodeBase64("TW*u", 4, &bytes));
}

TEST_F(ImageDecoder, APngBecomesBgraPixelsInPlace) {
    std::string png;
    ASSERT_TRUE(DecodeBase64(KnownPng, std::strlen(KnownPng), &png));
    DecodedImage image;
    ASSERT_TRUE(DecodeImage(png.data(), png.size(), &image));
    ASSERT_EQ(5, image.width);
    ASSERT_EQ(3, image.height);
    EXPECT_EQ(0xFFFF0000u, image.pixels[0]);  // red, as 0xAARRGGBB in BGRA memory order
    EXPECT_EQ(0xFF00FF00u, image.pixels[1]);
    EXPECT_EQ(0xFF0000FFu, image.pixels[2]);
    EXPECT_EQ(0xFFFFFFFFu, image.pixels[3]);
    EXPECT_EQ(0xFF000000u, image.pixels[4]);
    EXPECT_EQ(0xFF0A141Eu, image.pixels[5]);
    EXPECT_EQ(0xFF828C96u, image.pixels[9]);
    EXPECT_EQ(0xFF00A050u, image.pixels[14]);
}

TEST_F(ImageDecoder, BytesThatAreNoImageAreRefused) {
    DecodedImage image;
    std::string error;
    const char junk[] = "not an image at all";
    EXPECT_FALSE(DecodeImage(junk, sizeof junk, &image, &error));
    EXPECT_FALSE(error.empty());
    std::string png;
    ASSERT_TRUE(DecodeBase64(KnownPng, std::strlen(KnownPng), &png));
    EXPECT_FALSE(DecodeImage(png.data(), png.size() / 2, &image));  // cut short
    EXPECT_EQ(0, image.width);
}

// The still page's frame is exact: the PNG decoder gives the picture's pixels, alpha included,
// as the imaging component reads them.
TEST_F(ImageDecoder, APngBecomesExactlyThePicturesPixels) {
    Picture picture = BlockAndText();
    picture.Fill(60, 8, 8, 8, 0x80336699);  // half see-through
    std::string png = EncodePicture(picture, GUID_ContainerFormatPng);
    ASSERT_FALSE(png.empty());
    DecodedImage ours, wic;
    std::string error;
    ASSERT_TRUE(devtools::DecodePng(png.data(), png.size(), &ours, &error)) << error;
    ASSERT_TRUE(devtools::DecodeWithWic(png.data(), png.size(), &wic, &error)) << error;
    EXPECT_EQ(picture.pixels, ours.pixels);
    EXPECT_EQ(wic.pixels, ours.pixels);
    EXPECT_EQ(0x80336699u, ours.pixels[size_t(10) * 96 + 62]);
}

// The JPEG decoder writes BGRA straight away: the block keeps its colour (a swapped red and
// blue would not), the strokes stay dark, and the whole picture is what the imaging component
// makes of the same bytes, but for its rounding and its smoothing of the colour planes.
TEST_F(ImageDecoder, AJpegBecomesTheBgraPixelsOfThePictureAsTheImagingComponentSeesThem) {
    Picture picture = BlockAndText();
    std::string jpeg = EncodePicture(picture, GUID_ContainerFormatJpeg);
    ASSERT_FALSE(jpeg.empty());
    DecodedImage ours, wic;
    std::string error;
    ASSERT_TRUE(DecodeImage(jpeg.data(), jpeg.size(), &ours, &error)) << error;
    ASSERT_TRUE(devtools::DecodeWithWic(jpeg.data(), jpeg.size(), &wic, &error)) << error;
    ASSERT_EQ(96, ours.width);
    ASSERT_EQ(64, ours.height);
    ASSERT_EQ(wic.pixels.size(), ours.pixels.size());
    double fromWic = 0, fromPicture = 0;
    for (size_t i = 0; i < ours.pixels.size(); ++i) {
        fromWic += ChannelDifference(ours.pixels[i], wic.pixels[i]);
        fromPicture += ChannelDifference(ours.pixels[i], picture.pixels[i]);
    }
    EXPECT_LE(fromWic / double(ours.pixels.size()), 2.0);
    EXPECT_LE(fromPicture / double(ours.pixels.size()), 6.0);
    EXPECT_LE(ChannelDifference(Magenta, ours.pixels[size_t(24) * 96 + 32]), 6) << std::hex << ours.pixels[24 * 96 + 32];
    EXPECT_EQ(0xFFu, ours.pixels[size_t(24) * 96 + 32] >> 24);  // opaque
    EXPECT_LE(ChannelDifference(0xFFFFFFFF, ours.pixels[size_t(4) * 96 + 4]), 2);
    EXPECT_LT(ours.pixels[size_t(48) * 96 + 8] & 0xFF, 0x90u);  // a stroke stays dark
    EXPECT_STREQ("libjpeg-turbo", std::string(devtools::JpegDecoderVersion()).substr(0, 13).c_str());
}

// A broken JPEG is refused whole, never shown half grey, one that claims to be larger than a
// page can be is refused before anything is allocated for it, and the good frame after either
// decodes.
TEST_F(ImageDecoder, ACorruptTruncatedOrHugeJpegIsRefusedWithItsReason) {
    std::string jpeg = EncodePicture(BlockAndText(), GUID_ContainerFormatJpeg);
    size_t header = FrameHeaderAt(jpeg);
    ASSERT_GT(header, 0u);
    std::string huge = jpeg;
    huge[header + 5] = huge[header + 7] = char(0x4E);  // 20000 x 20000 pixels
    huge[header + 6] = huge[header + 8] = char(0x20);
    std::string corrupt = jpeg;
    for (size_t i = header + 40; i < corrupt.size() - 2; i += 7) corrupt[i] = char(0xFF);  // markers amid the data
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"cut in half", jpeg.substr(0, jpeg.size() / 2)},
        {"no end of image", jpeg.substr(0, jpeg.size() - 2)},
        {"only the start of image", jpeg.substr(0, 3)},
        {"headers only", jpeg.substr(0, header + 19)},
        {"20000 pixels a side", huge},
        {"corrupt data", corrupt},
    };
    for (const auto& c : cases) {
        DecodedImage image;
        std::string error;
        EXPECT_FALSE(DecodeImage(c.bytes.data(), c.bytes.size(), &image, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_EQ(0, image.width) << c.what;
        EXPECT_TRUE(image.pixels.empty()) << c.what;
        // The thread's decoder is not left broken for the next frame.
        EXPECT_TRUE(DecodeImage(jpeg.data(), jpeg.size(), &image, &error)) << c.what << ": " << error;
    }
}

}  // namespace
