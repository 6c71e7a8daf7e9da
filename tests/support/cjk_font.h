#pragma once
// A Chinese font in the Windows fonts folder of the prefix the tests run in, as a player's
// Windows has one: Debian's WenQuanYi Micro Hei (fonts-wqy-microhei, installed by setup),
// copied from the Unix side. Shared by the overlay's font tests and the memory benchmark.
#include <windows.h>

#include <string>

namespace testsupport {

// The font where Wine's programs see the Unix file system.
const wchar_t CjkTestFontSource[] = L"Z:\\usr\\share\\fonts\\truetype\\wqy\\wqy-microhei.ttc";
const wchar_t CjkTestFontName[] = L"wqy-microhei.ttc";

// The prefix's fonts folder, with a trailing separator.
inline std::wstring PrefixFontsFolder() {
    wchar_t windows[MAX_PATH];
    UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
    return std::wstring(windows, length) + L"\\Fonts\\";
}

// Copies the font into the prefix's fonts folder (once); false when it is not installed.
inline bool InstallCjkTestFont() {
    std::wstring target = PrefixFontsFolder() + CjkTestFontName;
    if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    return CopyFileW(CjkTestFontSource, target.c_str(), FALSE) != 0;
}

}  // namespace testsupport
