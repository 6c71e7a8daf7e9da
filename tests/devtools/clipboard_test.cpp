// The engine's side of the Windows clipboard: the conversions both ways, and reading and
// writing the real clipboard (Wine's), also while another program holds it.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>

#include "clipboard.h"
#include "devtools_fixture.h"

namespace {

using namespace devtools;

TEST(Clipboard, TextForThePageHasPlainLineBreaksAndIsCutOnAWholeCharacter) {
    struct Case {
        const wchar_t* clipboard;
        size_t maxUnits;
        const char* page;
    } cases[] = {
        {L"Hello, \x041F\x0440\x0438\x0432\x0435\x0442", MaxClipboardUnits, u8"Hello, Привет"},
        {L"one\r\ntwo\rthree\nfour", MaxClipboardUnits, "one\ntwo\nthree\nfour"},
        {L"abcdef", 4, "abcd"},
        {L"ab\xD83D\xDE00", 3, "ab"},  // no half of a pair
        {L"ab\xD83D\xDE00", 4, u8"ab\U0001F600"},
        {L"", MaxClipboardUnits, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.page, PastableText(c.clipboard, c.maxUnits)) << c.page;
}

TEST(Clipboard, TextFromThePageHasWindowsLineBreaksAndIsCutOnAWholeCharacter) {
    EXPECT_EQ(L"a\r\nb\r\nc", ClipboardTextOf("a\nb\r\nc"));
    EXPECT_EQ(L"\x0416x", ClipboardTextOf(u8"Жx"));
    EXPECT_EQ(L"ab", ClipboardTextOf(u8"ab\U0001F600", 3));
    EXPECT_EQ(L"ab", ClipboardTextOf(std::string("ab\0cd", 5)));
}

// What the engine reads, on a thread of its own, or "<none>" when it never answered.
std::string ReadThroughTheEngine() {
    auto result = std::make_shared<std::string>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    ReadClipboardText([result, done](const std::string& text) {
        *result = text;
        *done = true;
    });
    if (!devtoolstest::WaitUntil([done] { return done->load(); }, 10000)) return "<none>";
    return *result;
}

TEST(Clipboard, WritesAndReadsTheSystemClipboardInTheOrderAsked) {
    WriteClipboardText(u8"first");
    WriteClipboardText(u8"Скопировано\nтекстом");
    EXPECT_EQ(u8"Скопировано\nтекстом", ReadThroughTheEngine());
    EXPECT_EQ(L"\x0421\x043A\x043E\x043F\x0438\x0440\x043E\x0432\x0430\x043D\x043E\r\n\x0442\x0435\x043A\x0441\x0442\x043E\x043C",
              devtoolstest::ReadSystemClipboard());
}

// Another program holds the clipboard: a short hold is waited out, a long one gives up in
// bounded time with nothing, and neither blocks the caller.
TEST(Clipboard, AClipboardHeldByAnotherProgramIsWaitedForBriefly) {
    WriteClipboardText("before");
    ASSERT_EQ("before", ReadThroughTheEngine());
    HWND holder = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_TRUE(OpenClipboard(holder));
    auto result = std::make_shared<std::string>("<none>");
    auto done = std::make_shared<std::atomic<bool>>(false);
    DWORD asked = GetTickCount();
    ReadClipboardText([result, done](const std::string& text) {
        *result = text;
        *done = true;
    });
    EXPECT_LT(GetTickCount() - asked, 100u) << "the caller waited for the clipboard";
    Sleep(60);
    CloseClipboard();  // within the engine's retries
    ASSERT_TRUE(devtoolstest::WaitUntil([done] { return done->load(); }, 10000));
    EXPECT_EQ("before", *result);

    ASSERT_TRUE(OpenClipboard(holder));
    EXPECT_EQ("", ReadThroughTheEngine()) << "a clipboard held for good is given up";
    CloseClipboard();
    DestroyWindow(holder);
}

}  // namespace
