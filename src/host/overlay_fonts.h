#pragma once
// The overlay's fonts: the text font (resource 101) with the Latin, Greek and Cyrillic letters
// it has, the icon font (resource 102) merged into it, and, when the player's language or the
// "cjk-glyphs" setting asks for it, the Chinese, Japanese or Korean glyphs of a font from the
// Windows fonts folder. A glyph the atlas lacks is drawn as a white square. Render thread only,
// once, before the first ImGui frame.
#include <windows.h>
#include <imgui.h>

#include <string>

enum class CjkScript { None, ChineseSimplified, ChineseTraditional, Japanese, Korean };

// The script the "cjk-glyphs" setting names; "auto" (or any unknown value) follows the system:
// the user's interface language first, then the ANSI code page (936, 950, 932, 949).
CjkScript ChosenCjkScript(const std::string& setting, LANGID uiLanguage, UINT ansiCodePage);

// The fonts folder's files that are tried for a script, in order (plain file names).
const wchar_t* const* CjkFontCandidates(CjkScript script);

// The font's bytes, read whole when the file is a TrueType or OpenType font (or collection)
// of at most MaxCjkFontBytes whose first face has the script's probe glyph; empty otherwise.
// The memory is ImGui's (IM_ALLOC): the atlas that takes it frees it.
struct FontFileBytes {
    void* data = nullptr;
    int size = 0;
};
constexpr size_t MaxCjkFontBytes = 48u * 1024 * 1024;
FontFileBytes ReadCjkFont(const std::wstring& path, CjkScript script);

// Builds io.Fonts: the text font from textData, the icon font from iconData (both owned by the
// caller, never freed by the atlas), and the CJK glyphs of the first usable candidate under
// fontsFolder (with a trailing separator) for `script`. An atlas with the CJK glyphs that does
// not build, or is larger than maxTextureSide on a side, is built again without them. Returns
// false when even that fails. cjkLoaded tells whether the CJK glyphs are in.
bool BuildOverlayFonts(ImFontAtlas& atlas, void* textData, int textSize, void* iconData, int iconSize,
                       CjkScript script, const std::wstring& fontsFolder, unsigned maxTextureSide,
                       bool* cjkLoaded = nullptr);

// Frees the atlas's 32-bit copy of its pixels once the texture has been made from it (the
// atlas then has a texture id): four bytes a pixel the game's process need not keep. The 8-bit
// pixels stay, and the copy is made again from them when the texture is (after a reset).
void DropUploadedFontPixels(ImFontAtlas& atlas);

// The Windows fonts folder, with a trailing separator.
std::wstring WindowsFontsFolder();

// The character drawn for a glyph the atlas lacks.
constexpr ImWchar MissingGlyphBox = 0x25A1;
