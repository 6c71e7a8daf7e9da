// Screencast frames: base64 text of an image, decoded to BGRA by the Windows Imaging Component.
#include <gtest/gtest.h>
#include <objbase.h>

#include <cstring>
#include <string>

#include "image_decoder.h"

namespace {

using devtools::DecodeBase64;
using devtools::DecodedImage;
using devtools::DecodeImage;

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
    const char junk[] = "not an image at all";
    EXPECT_FALSE(DecodeImage(junk, sizeof junk, &image));
    std::string png;
    ASSERT_TRUE(DecodeBase64(KnownPng, std::strlen(KnownPng), &png));
    EXPECT_FALSE(DecodeImage(png.data(), png.size() / 2, &image));  // cut short
    EXPECT_EQ(0, image.width);
}

}  // namespace
