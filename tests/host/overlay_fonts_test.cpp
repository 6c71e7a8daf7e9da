// The overlay's font atlas as the render hook builds it, from the module's own font resources:
// which letters have glyphs, the CJK glyphs from a fonts folder, which fonts are skipped, and
// the square for a missing glyph.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <memory>
#include <string>

#include "cjk_font.h"
#include "host/overlay_fonts.h"
#include "test_support.h"

using testsupport::ScratchDir;

namespace {

// Code points of UTF-8 text.
std::u32string CodePoints(const std::string& text) {
    // ImTextCharFromUtf8 decodes one character and returns the number of bytes it used, which
    // moves the loop on; for example "ż" takes 2 bytes.
    std::u32string points;
    for (size_t at = 0; at < text.size();) {
        unsigned int c = 0;
        at += ImTextCharFromUtf8(&c, text.c_str() + at, text.c_str() + text.size());
        points += static_cast<char32_t>(c);
    }
    return points;
}

// The European, Greek and Cyrillic lines must be covered by the module's text font alone; the
// Chinese line needs a font from the fonts folder.
const char Polish[] = "Zażółć gęślą jaźń";
const char Czech[] = "Příliš žluťoučký kůň úpěl ďábelské ódy";
const char Turkish[] = "Pijamalı hasta yağız şoföre çabucak güvendi";
const char Vietnamese[] = "Tiếng Việt có dấu: Hà Nội, Đà Nẵng";
const char Greek[] = "Ξεσκεπάζω την ψυχοφθόρα βδελυγμία";
const char Russian[] = "Съешь же ещё этих мягких французских булок";
const char Chinese[] = "中文标题：你好，世界";

// The module's two fonts, as resources 101 and 102 of the built module.
class OverlayFontsTest : public ::testing::Test {
protected:
    // The module is loaded as a data file and image resource only, so none of its code runs; an
    // ASSERT here stops the test before its body.
    void SetUp() override {
        module_ = LoadLibraryExW((testsupport::BinDir() + L"src\\orvelane.asi").c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module_, nullptr);
        ASSERT_TRUE(Resource(101, text_, textSize_));
        ASSERT_TRUE(Resource(102, icons_, iconsSize_));
    }
    void TearDown() override {
        if (module_) FreeLibrary(module_);
    }
    // The pointer leads into the loaded module, so it stays valid only until TearDown frees it. A
    // missing resource gives size 0 and false.
    bool Resource(int id, void*& data, int& size) {
        HRSRC found = FindResourceW(module_, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10));  // RT_RCDATA
        HGLOBAL loaded = found ? LoadResource(module_, found) : nullptr;
        data = loaded ? LockResource(loaded) : nullptr;
        size = found ? static_cast<int>(SizeofResource(module_, found)) : 0;
        return data && size > 0;
    }
    // maxSide is the largest texture side allowed, and cjk, if given, is set to whether CJK glyphs
    // were added. A failed build is recorded, but the atlas is still returned.
    std::unique_ptr<ImFontAtlas> Build(CjkScript script, const std::wstring& folder, unsigned maxSide = 4096,
                                       bool* cjk = nullptr) {
        auto atlas = std::make_unique<ImFontAtlas>();
        EXPECT_TRUE(BuildOverlayFonts(*atlas, text_, textSize_, icons_, iconsSize_, script, folder, maxSide, cjk));
        return atlas;
    }
    // The characters of the text that the atlas has no glyph for.
    static std::string Missing(const ImFontAtlas& atlas, const std::string& text) {
        std::string missing;
        for (char32_t c : CodePoints(text))
            if (!atlas.Fonts[0]->FindGlyphNoFallback(static_cast<ImWchar>(c))) missing += " U+" + std::to_string(c);
        return missing;
    }

    // module_ stays loaded for the whole test because text_ and icons_ point into it.
    HMODULE module_ = nullptr;
    void* text_ = nullptr;
    void* icons_ = nullptr;
    int textSize_ = 0, iconsSize_ = 0;
};

TEST_F(OverlayFontsTest, TheTextFontDrawsEuropeanLettersAndABoxForTheRest) {
    ScratchDir empty(L"fonts-none");
    // It starts true so the check below sees the build clear it.
    bool cjk = true;
    std::unique_ptr<ImFontAtlas> atlas = Build(CjkScript::None, empty.Path(), 4096, &cjk);
    EXPECT_FALSE(cjk);
    for (const char* text : {Polish, Czech, Turkish, Vietnamese, Greek, Russian})
        EXPECT_EQ(Missing(*atlas, text), "") << text;
    ImFont* font = atlas->Fonts[0];
    // With FallbackChar set to the box, FindGlyph on U+4E2D returns the box's glyph, and that
    // glyph is not the one for '?'.
    EXPECT_EQ(font->FallbackChar, MissingGlyphBox);
    EXPECT_EQ(font->FindGlyph(0x4E2D), font->FindGlyphNoFallback(MissingGlyphBox)) << "a Chinese letter is a box";
    EXPECT_NE(font->FindGlyph(0x4E2D), font->FindGlyphNoFallback('?'));
    // The icons stay merged, with the free arrows in place of the missing ones.
    EXPECT_NE(font->FindGlyphNoFallback(0xF067), nullptr);
    EXPECT_EQ(font->FindGlyph(0xF355), font->FindGlyphNoFallback(0xF060));
}

TEST_F(OverlayFontsTest, ChineseGlyphsComeFromTheFontsFolderWithinTheBound) {
    ASSERT_TRUE(testsupport::InstallCjkTestFont()) << "fonts-wqy-microhei is not installed (scripts/setup)";
    bool cjk = false;
    std::unique_ptr<ImFontAtlas> atlas = Build(CjkScript::ChineseSimplified, testsupport::PrefixFontsFolder(), 4096, &cjk);
    EXPECT_TRUE(cjk);
    EXPECT_EQ(Missing(*atlas, Chinese), "");
    EXPECT_EQ(Missing(*atlas, Polish), "") << "the text font's letters stay";
    // TexWidth and TexHeight stay within the 4096 bound passed in.
    EXPECT_LE(atlas->TexWidth, 4096);
    EXPECT_LE(atlas->TexHeight, 4096);
    EXPECT_TRUE(atlas->ConfigData.empty()) << "the font file's bytes are given back once the atlas is built";
    EXPECT_EQ(atlas->Fonts[0]->FallbackChar, MissingGlyphBox);

    // The full set of traditional characters needs a texture of 2048 x 4096: a device that
    // cannot make one gets the atlas without them.
    std::unique_ptr<ImFontAtlas> small = Build(CjkScript::ChineseTraditional, testsupport::PrefixFontsFolder(), 2048, &cjk);
    // At a 2048 bound the build leaves CJK out and reports false, yet keeps the other glyphs,
    // Greek included, and draws the box for Chinese.
    EXPECT_FALSE(cjk);
    EXPECT_LE(small->TexHeight, 2048);
    EXPECT_EQ(Missing(*small, Greek), "");
    EXPECT_EQ(small->Fonts[0]->FindGlyph(0x4E2D), small->Fonts[0]->FindGlyphNoFallback(MissingGlyphBox));
}

TEST_F(OverlayFontsTest, FontsThatCannotBeUsedAreSkipped) {
    ASSERT_TRUE(testsupport::InstallCjkTestFont());
    std::string font;
    ASSERT_TRUE(testsupport::ReadFileBytes(testsupport::CjkTestFontSource, font));
    ScratchDir folder(L"fonts-skipped");
    // Earlier candidates: garbage, a font cut short, one larger than the bound, and a font
    // without Chinese (the text font itself); the last one is good.
    ASSERT_TRUE(testsupport::WriteFileBytes(folder / L"msyh.ttc", std::string(4096, 'x')));
    ASSERT_TRUE(testsupport::WriteFileBytes(folder / L"msyh.ttf", font.substr(0, 2048)));
    // The file is made one byte over MaxCjkFontBytes by moving its end of file, with no data
    // written.
    HANDLE huge = CreateFileW((folder / L"simsun.ttc").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(huge, INVALID_HANDLE_VALUE);
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(MaxCjkFontBytes) + 1;
    EXPECT_TRUE(SetFilePointerEx(huge, end, nullptr, FILE_BEGIN) && SetEndOfFile(huge));
    CloseHandle(huge);
    ASSERT_TRUE(testsupport::WriteFileBytes(folder / L"simhei.ttf", std::string(static_cast<const char*>(text_), textSize_)));
    for (const wchar_t* name : {L"msyh.ttc", L"msyh.ttf", L"simsun.ttc", L"simhei.ttf"})
        EXPECT_EQ(ReadCjkFont(folder / name, CjkScript::ChineseSimplified).data, nullptr) << name;

    bool cjk = true;
    // With all four candidates rejected, the build still succeeds, cjk goes false and Cyrillic
    // stays covered.
    std::unique_ptr<ImFontAtlas> without = Build(CjkScript::ChineseSimplified, folder.Path(), 4096, &cjk);
    EXPECT_FALSE(cjk) << "no usable font: the overlay still gets its own";
    EXPECT_EQ(Missing(*without, Russian), "");

    // Adding a usable font under another candidate name lets the same folder supply the Chinese
    // glyphs.
    ASSERT_TRUE(testsupport::WriteFileBytes(folder / L"Deng.ttf", font));
    std::unique_ptr<ImFontAtlas> with = Build(CjkScript::ChineseSimplified, folder.Path(), 4096, &cjk);
    EXPECT_TRUE(cjk);
    EXPECT_EQ(Missing(*with, Chinese), "");
    // A font with Chinese but without kana is no Japanese font.
    EXPECT_EQ(ReadCjkFont(folder / L"simhei.ttf", CjkScript::Japanese).data, nullptr);
}

// "off" gives None even on a Japanese system, and a named script wins over an English system.
// "auto" takes a script from the Chinese, Japanese or Korean language or from a CJK code page. An
// unknown setting such as "klingon" acts like "auto".
TEST_F(OverlayFontsTest, TheSettingOrTheSystemsLanguageChoosesTheScript) {
    const LANGID english = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
    struct Case {
        const char* setting;
        LANGID language;
        UINT codePage;
        CjkScript script;
    };
    const Case cases[] = {
        {"auto", english, 1252, CjkScript::None},
        {"auto", english, 1251, CjkScript::None},
        {"auto", MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED), 936, CjkScript::ChineseSimplified},
        {"auto", MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_TRADITIONAL), 950, CjkScript::ChineseTraditional},
        {"auto", MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_HONGKONG), 950, CjkScript::ChineseTraditional},
        {"auto", MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT), 932, CjkScript::Japanese},
        {"auto", MAKELANGID(LANG_KOREAN, SUBLANG_DEFAULT), 949, CjkScript::Korean},
        // An English interface on a system whose programs use a CJK code page.
        {"auto", english, 936, CjkScript::ChineseSimplified},
        {"auto", english, 932, CjkScript::Japanese},
        {"auto", english, 949, CjkScript::Korean},
        {"auto", english, 950, CjkScript::ChineseTraditional},
        {"off", MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT), 932, CjkScript::None},
        {"chinese-simplified", english, 1252, CjkScript::ChineseSimplified},
        {"chinese-traditional", english, 1252, CjkScript::ChineseTraditional},
        {"japanese", english, 1251, CjkScript::Japanese},
        {"korean", english, 1252, CjkScript::Korean},
        {"klingon", MAKELANGID(LANG_KOREAN, SUBLANG_DEFAULT), 949, CjkScript::Korean},
    };
    // Each row is checked on its own and printed with its inputs when it fails.
    for (const Case& c : cases)
        EXPECT_EQ(ChosenCjkScript(c.setting, c.language, c.codePage), c.script) << c.setting << " " << c.language << " " << c.codePage;
}

}  // namespace
