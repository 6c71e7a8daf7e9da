#pragma once
// The Windows clipboard for the player's copy, cut and paste in pages. The clipboard may be held
// by another program for a moment: every operation runs on a short thread of its own, tries to
// open it a few times, and gives up after about a quarter of a second, so that neither the game's
// thread nor the engine's UI thread ever waits for it. Operations run one at a time, in the
// order they were asked for.
#include <functional>
#include <string>

namespace devtools {

// The most text carried either way, in UTF-16 units (about a hundred pages of text).
constexpr size_t MaxClipboardUnits = 256 * 1024;

// Reads the clipboard's Unicode text and hands it to done on the operation's thread: line
// breaks as "\n", cut at MaxClipboardUnits (never inside a character), empty when the
// clipboard holds no text or stayed busy.
void ReadClipboardText(std::function<void(const std::string& utf8)> done);
// Puts the text (UTF-8) on the clipboard as CF_UNICODETEXT, line breaks as "\r\n".
void WriteClipboardText(const std::string& utf8);

// The conversions, for tests: clipboard text (stops at the first NUL) to what a page is given,
// and a page's text to what the clipboard holds. Both cut at maxUnits UTF-16 units.
std::string PastableText(const wchar_t* text, size_t maxUnits = MaxClipboardUnits);
std::wstring ClipboardTextOf(const std::string& utf8, size_t maxUnits = MaxClipboardUnits);

}  // namespace devtools
