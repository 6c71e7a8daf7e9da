#include "host/overlay_fonts.h"

#include <cstring>

#include "ui/icons.h"

// A second, private copy of ImGui's TrueType reader, only to look into a system font before the
// atlas is given it: the atlas asserts on a file it cannot read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_malloc(size, user) ((void)(user), IM_ALLOC(size))
#define STBTT_free(pointer, user) ((void)(user), IM_FREE(pointer))
#include <imstb_truetype.h>
#pragma GCC diagnostic pop

namespace {

// What the text font (Liberation Sans) has of Latin-1 and Latin Extended-A and -B, Greek,
// Cyrillic and its supplement, Latin Extended Additional (Vietnamese), Greek Extended,
// punctuation, currency and letter-like symbols, and the square drawn for missing glyphs.
// Code points the font lacks are skipped by the atlas and cost nothing.
const ImWchar TextGlyphRanges[] = {0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x052F, 0x1E00, 0x1EFF, 0x1F00, 0x1FFF,
                                   0x2000, 0x206F, 0x20A0, 0x20CF, 0x2100, 0x214F, MissingGlyphBox, MissingGlyphBox,
                                   0};
const ImWchar IconGlyphRanges[] = {0xE000, 0xF8FF, 0};

const wchar_t* const SimplifiedFonts[] = {L"msyh.ttc", L"msyh.ttf", L"simsun.ttc", L"simhei.ttf", L"Deng.ttf",
                                          L"msjh.ttc", L"msjh.ttf", L"wqy-microhei.ttc", L"wqy-zenhei.ttc", nullptr};
const wchar_t* const TraditionalFonts[] = {L"msjh.ttc", L"msjh.ttf", L"mingliu.ttc", L"msyh.ttc", L"msyh.ttf",
                                           L"simsun.ttc", L"wqy-microhei.ttc", L"wqy-zenhei.ttc", nullptr};
const wchar_t* const JapaneseFonts[] = {L"meiryo.ttc", L"YuGothM.ttc", L"msgothic.ttc", L"wqy-microhei.ttc",
                                        L"wqy-zenhei.ttc", nullptr};
const wchar_t* const KoreanFonts[] = {L"malgun.ttf", L"gulim.ttc", L"batang.ttc", L"wqy-microhei.ttc",
                                      L"wqy-zenhei.ttc", nullptr};
const wchar_t* const NoFonts[] = {nullptr};

// A character every font of the script has: a font without it is not one for the script.
int ProbeCharacter(CjkScript script) {
    switch (script) {
    case CjkScript::Japanese: return 0x3042;  // hiragana a
    case CjkScript::Korean: return 0xD55C;    // han
    default: return 0x4E2D;                   // zhong, "middle"
    }
}

// ImGui's sets: about 2,500 common simplified characters, 3,000 Japanese kanji with the kana,
// all 11,172 Hangul syllables, and for traditional characters the full unified block (ImGui
// has no common traditional set); each with CJK punctuation and full-width forms.
const ImWchar* CjkGlyphRanges(ImFontAtlas& atlas, CjkScript script) {
    switch (script) {
    case CjkScript::ChineseSimplified: return atlas.GetGlyphRangesChineseSimplifiedCommon();
    case CjkScript::ChineseTraditional: return atlas.GetGlyphRangesChineseFull();
    case CjkScript::Japanese: return atlas.GetGlyphRangesJapanese();
    case CjkScript::Korean: return atlas.GetGlyphRangesKorean();
    default: return nullptr;
    }
}

CjkScript ScriptOfLanguage(LANGID language) {
    switch (PRIMARYLANGID(language)) {
    case LANG_JAPANESE: return CjkScript::Japanese;
    case LANG_KOREAN: return CjkScript::Korean;
    case LANG_CHINESE:
        switch (SUBLANGID(language)) {
        case SUBLANG_CHINESE_TRADITIONAL:
        case SUBLANG_CHINESE_HONGKONG:
        case SUBLANG_CHINESE_MACAU: return CjkScript::ChineseTraditional;
        default: return CjkScript::ChineseSimplified;
        }
    default: return CjkScript::None;
    }
}

CjkScript ScriptOfCodePage(UINT codePage) {
    switch (codePage) {
    case 932: return CjkScript::Japanese;
    case 936: return CjkScript::ChineseSimplified;
    case 949: return CjkScript::Korean;
    case 950: return CjkScript::ChineseTraditional;
    default: return CjkScript::None;
    }
}

bool ReadWhole(HANDLE file, void* data, DWORD size) {
    DWORD done = 0;
    while (done < size) {
        DWORD read = 0;
        if (!ReadFile(file, static_cast<char*>(data) + done, size - done, &read, nullptr) || read == 0) return false;
        done += read;
    }
    return true;
}

bool HasProbeGlyph(const void* data, int size, CjkScript script) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    if (size < 16) return false;  // a collection's header with its first face's offset
    const int offset = stbtt_GetFontOffsetForIndex(bytes, 0);
    // The reader trusts the table directory: every table it uses must lie inside the file.
    if (offset < 0 || offset > size - 12) return false;
    const int tables = (bytes[offset + 4] << 8) | bytes[offset + 5];
    if (tables == 0 || offset + 12 + 16 * tables > size) return false;
    for (int i = 0; i < tables; ++i) {
        const unsigned char* entry = bytes + offset + 12 + 16 * i;
        const unsigned long start = (static_cast<unsigned long>(entry[8]) << 24) | (entry[9] << 16) | (entry[10] << 8) | entry[11];
        const unsigned long length = (static_cast<unsigned long>(entry[12]) << 24) | (entry[13] << 16) | (entry[14] << 8) | entry[15];
        if (start > static_cast<unsigned long>(size) || length > static_cast<unsigned long>(size) - start) return false;
    }
    stbtt_fontinfo info;
    if (!stbtt_InitFont(&info, bytes, offset)) return false;
    return stbtt_FindGlyphIndex(&info, ProbeCharacter(script)) != 0;
}

ImFont* AddTextAndIcons(ImFontAtlas& atlas, void* textData, int textSize, void* iconData, int iconSize) {
    ImFontConfig text;
    text.FontDataOwnedByAtlas = false;  // the bytes belong to the module's resources
    ImFont* font = atlas.AddFontFromMemoryTTF(textData, textSize, 14.0f, &text, TextGlyphRanges);

    ImFontConfig icons;
    icons.FontDataOwnedByAtlas = false;
    icons.MergeMode = true;
    icons.PixelSnapH = true;
    atlas.AddFontFromMemoryTTF(iconData, iconSize, 16.0f, &icons, IconGlyphRanges);
    return font;
}

// The first candidate of the script that reads as a font with the script's glyphs.
FontFileBytes FindCjkFont(CjkScript script, const std::wstring& fontsFolder) {
    for (const wchar_t* const* name = CjkFontCandidates(script); *name; ++name) {
        FontFileBytes font = ReadCjkFont(fontsFolder + *name, script);
        if (font.data) return font;
    }
    return {};
}

// After the build: the square for missing glyphs (ImGui would take '?'), and the icon font's
// free arrows in place of the ones it lacks.
void FinishFont(ImFont* font) {
    if (font->FindGlyphNoFallback(MissingGlyphBox)) {
        font->FallbackChar = MissingGlyphBox;
        font->BuildLookupTable();
    }
    font->AddRemapChar(IconArrowLeft, FreeArrowLeft);
    font->AddRemapChar(IconArrowRight, FreeArrowRight);
}

}  // namespace

CjkScript ChosenCjkScript(const std::string& setting, LANGID uiLanguage, UINT ansiCodePage) {
    if (setting == "off") return CjkScript::None;
    if (setting == "chinese-simplified") return CjkScript::ChineseSimplified;
    if (setting == "chinese-traditional") return CjkScript::ChineseTraditional;
    if (setting == "japanese") return CjkScript::Japanese;
    if (setting == "korean") return CjkScript::Korean;
    CjkScript byLanguage = ScriptOfLanguage(uiLanguage);
    return byLanguage != CjkScript::None ? byLanguage : ScriptOfCodePage(ansiCodePage);
}

const wchar_t* const* CjkFontCandidates(CjkScript script) {
    switch (script) {
    case CjkScript::ChineseSimplified: return SimplifiedFonts;
    case CjkScript::ChineseTraditional: return TraditionalFonts;
    case CjkScript::Japanese: return JapaneseFonts;
    case CjkScript::Korean: return KoreanFonts;
    default: return NoFonts;
    }
}

FontFileBytes ReadCjkFont(const std::wstring& path, CjkScript script) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    FontFileBytes font;
    LARGE_INTEGER size = {};
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0 && static_cast<unsigned long long>(size.QuadPart) <= MaxCjkFontBytes) {
        font.size = static_cast<int>(size.QuadPart);
        font.data = IM_ALLOC(static_cast<size_t>(font.size));
        if (font.data && (!ReadWhole(file, font.data, static_cast<DWORD>(font.size)) ||
                          !HasProbeGlyph(font.data, font.size, script))) {
            IM_FREE(font.data);
            font.data = nullptr;
        }
    }
    CloseHandle(file);
    if (!font.data) font.size = 0;
    return font;
}

bool BuildOverlayFonts(ImFontAtlas& atlas, void* textData, int textSize, void* iconData, int iconSize,
                       CjkScript script, const std::wstring& fontsFolder, unsigned maxTextureSide, bool* cjkLoaded) {
    if (cjkLoaded) *cjkLoaded = false;
    FontFileBytes cjk = script == CjkScript::None ? FontFileBytes{} : FindCjkFont(script, fontsFolder);
    if (cjk.data) {
        ImFont* font = AddTextAndIcons(atlas, textData, textSize, iconData, iconSize);
        ImFontConfig glyphs;
        glyphs.MergeMode = true;
        glyphs.OversampleH = 1;  // a third of the atlas; the strokes of these glyphs need no more
        glyphs.FontDataOwnedByAtlas = true;
        atlas.AddFontFromMemoryTTF(cjk.data, cjk.size, 14.0f, &glyphs, CjkGlyphRanges(atlas, script));
        bool fits = font && atlas.Build() && static_cast<unsigned>(atlas.TexWidth) <= maxTextureSide &&
                    static_cast<unsigned>(atlas.TexHeight) <= maxTextureSide;
        if (fits) {
            // The glyphs are in the atlas's pixels: the font file's bytes are not needed again.
            atlas.ClearInputData();
            FinishFont(font);
            if (cjkLoaded) *cjkLoaded = true;
            return true;
        }
        atlas.Clear();  // frees the CJK bytes too
    }
    ImFont* font = AddTextAndIcons(atlas, textData, textSize, iconData, iconSize);
    if (!font || !atlas.Build()) return false;
    FinishFont(font);
    return true;
}

void DropUploadedFontPixels(ImFontAtlas& atlas) {
    if (!atlas.TexPixelsRGBA32 || !atlas.TexID || !atlas.TexPixelsAlpha8) return;
    IM_FREE(atlas.TexPixelsRGBA32);
    atlas.TexPixelsRGBA32 = nullptr;
}

std::wstring WindowsFontsFolder() {
    wchar_t windows[MAX_PATH];
    UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return L"C:\\Windows\\Fonts\\";
    std::wstring folder(windows, length);
    if (folder.back() != L'\\') folder += L'\\';
    return folder + L"Fonts\\";
}
