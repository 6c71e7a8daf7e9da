// Tab titles in Polish, Greek and Chinese as the browser window draws them in the game
// stand-in, with a Chinese font in the prefix's fonts folder and "cjk-glyphs" asking for it.
// Each letter of the titles is drawn alone as a tab's title and its tab row compared with the
// same row drawn for a character no font of the overlay has: a letter without a glyph would be
// drawn as that same box, pixel for pixel. A device reset in between changes none of it.
#include <gtest/gtest.h>

#include <windows.h>
#include <wincodec.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "cjk_font.h"
#include "game_scenario.h"
#include "game_script.h"
#include "window_scenario.h"

using testsupport::GameScenario;
using testsupport::GameScript;
using testsupport::Hex;
using testsupport::PageColour;

namespace {

// The tab row of the window as it opens centred at 1280 x 770 in a 1600 x 900 game.
const int RowLeft = 160, RowRight = 1440, RowTop = 67, RowBottom = 89;

const char* const Titles[] = {"Zażółć gęślą jaźń", "Καλημέρα κόσμε", "中文标题你好世界"};
// Characters none of the overlay's fonts has (Thai): drawn as the box.
const char NoGlyph[] = "\xE0\xB8\x81", OtherNoGlyph[] = "\xE0\xB8\x82";

// The non-ASCII characters of the titles, each once, as UTF-8.
std::vector<std::string> Letters() {
    std::set<std::string> seen;
    std::vector<std::string> letters;
    for (const char* title : Titles) {
        const std::string text = title;
        for (size_t at = 0; at < text.size();) {
            const unsigned char lead = static_cast<unsigned char>(text[at]);
            const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            std::string letter = text.substr(at, length);
            at += length;
            if (length > 1 && seen.insert(letter).second) letters.push_back(letter);
        }
    }
    return letters;
}

// The pixels of the back buffer's tab row from a screenshot, read by WIC (B, G, R, A).
std::vector<uint8_t> TabRow(const std::wstring& png) {
    std::vector<uint8_t> pixels;
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IWICImagingFactory* factory = nullptr;
    IWICBitmapDecoder* decoder = nullptr;
    IWICBitmapFrameDecode* frame = nullptr;
    IWICFormatConverter* converter = nullptr;
    const UINT width = RowRight - RowLeft, height = RowBottom - RowTop;
    WICRect rect = {RowLeft, RowTop, static_cast<INT>(width), static_cast<INT>(height)};
    std::vector<uint8_t> row(width * height * 4);
    if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                   reinterpret_cast<void**>(&factory))) &&
        SUCCEEDED(factory->CreateDecoderFromFilename(png.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                                     &decoder)) &&
        SUCCEEDED(decoder->GetFrame(0, &frame)) && SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
        SUCCEEDED(converter->Initialize(frame, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                        WICBitmapPaletteTypeCustom)) &&
        SUCCEEDED(converter->CopyPixels(&rect, width * 4, static_cast<UINT>(row.size()), row.data())))
        pixels = row;
    if (converter) converter->Release();
    if (frame) frame->Release();
    if (decoder) decoder->Release();
    if (factory) factory->Release();
    if (SUCCEEDED(com)) CoUninitialize();
    return pixels;
}

TEST(GlyphsScenario, PolishGreekAndChineseTitlesAreDrawnWithTheirOwnGlyphs) {
    ASSERT_TRUE(testsupport::InstallCjkTestFont()) << "fonts-wqy-microhei is not installed (scripts/setup)";
    GameScenario game(L"glyphs");
    game.InstallGame();
    game.InstallModule();
    ASSERT_TRUE(game.InstallEngine(L"testbed\\engine\\standin\\libcef.dll"));
    game.WriteFile(L"orvelane.json", std::string("{\"config\": {\"assets-checking\": false, \"homepage\": \"") +
                                         uitest::Homepage + "\", \"cjk-glyphs\": \"chinese-simplified\"}}");

    const std::vector<std::string> letters = Letters();
    GameScript script;
    script.Then(1, "waitengine")
        .HotKey()
        .Then(1, "waitquery ge 1 browsers")
        .Then(1, "waitpixel 800 476 " + Hex(PageColour(uitest::Homepage)))
        .Then(0, "move 800 476")
        .Then(0, "drive popup 1 4 http://glyphs.test/")  // a tab behind the home tab
        .Then(1, "waitquery eq 2 browsers");
    for (size_t i = 0; i < 3; ++i) script.Then(1, "drive title 2 " + std::string(Titles[i])).Then(3, "png title-" + std::to_string(i));
    script.Then(1, "drive title 2 " + std::string(NoGlyph)).Then(3, "png no-glyph");
    script.Then(1, "drive title 2 " + std::string(OtherNoGlyph)).Then(3, "png other-no-glyph");
    for (size_t i = 0; i < letters.size(); ++i)
        script.Then(1, "drive title 2 " + letters[i]).Then(3, "png letter-" + std::to_string(i));
    // After a device reset the font texture is made again from the atlas's 8-bit pixels.
    script.Then(1, "reset 1600 900").Then(1, "drive title 2 " + std::string(Titles[2])).Then(3, "png title-2-after-reset");
    game.RunScript(script.Text(), L"--device-frame 1 --width 1600 --height 900", 120000);
    for (int i = 0; i < 3; ++i) game.KeepScreenshot(L"title-" + std::to_wstring(i));

    const std::vector<uint8_t> box = TabRow(game.Path(L"no-glyph.png"));
    ASSERT_FALSE(box.empty());
    // The comparison can see a missing glyph: another character without one is the same box.
    EXPECT_EQ(TabRow(game.Path(L"other-no-glyph.png")), box) << "two characters without a glyph look alike";
    EXPECT_EQ(game.Value("reset"), "00000000");
    const std::vector<uint8_t> chinese = TabRow(game.Path(L"title-2.png"));
    ASSERT_FALSE(chinese.empty());
    EXPECT_EQ(TabRow(game.Path(L"title-2-after-reset.png")), chinese) << "the same glyphs after the device's reset";
    for (size_t i = 0; i < letters.size(); ++i) {
        std::vector<uint8_t> drawn = TabRow(game.Path(L"letter-" + std::to_wstring(i) + L".png"));
        ASSERT_FALSE(drawn.empty()) << letters[i];
        EXPECT_NE(drawn, box) << letters[i] << " is drawn as the box for a missing glyph";
    }
}

}  // namespace
