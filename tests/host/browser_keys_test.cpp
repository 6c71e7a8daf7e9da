// The table of a desktop browser's keys: what each key with exactly its modifiers does, what is
// taken without effect, and what stays the page's (AltGr, which is Ctrl with Alt, among them).
#include <gtest/gtest.h>

#include "host/browser_keys.h"

namespace {

using A = BrowserAction;
// Short aliases keep each table row on one line; modifier flags combine with bitwise OR into one
// uint8_t mask, so Ctrl | Shift means both keys are held together.
constexpr uint8_t Ctrl = CtrlKey, Shift = ShiftKey, Alt = AltKey;

// Matching is by the exact modifier set, not by a subset. 'T' with Ctrl opens a tab, with Ctrl |
// Shift it is Blocked, and with Ctrl | Alt it stays None.
TEST(BrowserKeys, EachKeyWithExactlyItsModifiers) {
    // The message is part of the key: the same Ctrl+'T' sent as WM_KEYUP gives None, and the rows
    // with Alt come as WM_SYSKEYDOWN, which is how Windows sends keys pressed with Alt held.
    struct Case {
        UINT message;
        WPARAM key;
        uint8_t modifiers;
        BrowserAction action;
    };
    const Case cases[] = {
        {WM_KEYDOWN, 'T', Ctrl, A::NewTab},
        {WM_KEYDOWN, 'W', Ctrl, A::CloseTab},
        {WM_KEYDOWN, VK_F4, Ctrl, A::CloseTab},
        {WM_KEYDOWN, VK_TAB, Ctrl, A::NextTab},
        {WM_KEYDOWN, VK_TAB, Ctrl | Shift, A::PreviousTab},
        {WM_KEYDOWN, VK_NEXT, Ctrl, A::NextTab},
        {WM_KEYDOWN, VK_PRIOR, Ctrl, A::PreviousTab},
        {WM_KEYDOWN, '9', Ctrl, A::LastTab},
        {WM_KEYDOWN, 'L', Ctrl, A::FocusAddress},
        {WM_SYSKEYDOWN, 'D', Alt, A::FocusAddress},
        {WM_KEYDOWN, VK_F6, 0, A::FocusAddress},
        {WM_KEYDOWN, VK_F5, 0, A::Reload},
        {WM_KEYDOWN, 'R', Ctrl, A::Reload},
        {WM_KEYDOWN, VK_F5, Ctrl, A::ReloadIgnoringCache},
        {WM_SYSKEYDOWN, VK_LEFT, Alt, A::Back},
        {WM_SYSKEYDOWN, VK_RIGHT, Alt, A::Forward},
        {WM_SYSKEYDOWN, VK_HOME, Alt, A::Home},
        {WM_KEYDOWN, VK_BROWSER_BACK, 0, A::Back},
        {WM_KEYDOWN, 'F', Ctrl, A::Find},
        {WM_KEYDOWN, VK_F3, 0, A::FindNext},
        {WM_KEYDOWN, VK_F3, Shift, A::FindPrevious},
        {WM_KEYDOWN, VK_OEM_PLUS, Ctrl, A::ZoomIn},
        {WM_KEYDOWN, VK_OEM_PLUS, Ctrl | Shift, A::ZoomIn},
        {WM_KEYDOWN, VK_SUBTRACT, Ctrl, A::ZoomOut},
        {WM_KEYDOWN, '0', Ctrl, A::ZoomReset},
        // The browser's own windows and tools: taken, without effect.
        {WM_KEYDOWN, 'N', Ctrl, A::Blocked},
        {WM_KEYDOWN, 'N', Ctrl | Shift, A::Blocked},
        {WM_KEYDOWN, 'T', Ctrl | Shift, A::Blocked},
        {WM_KEYDOWN, 'H', Ctrl, A::Blocked},
        {WM_KEYDOWN, 'J', Ctrl, A::Blocked},
        {WM_KEYDOWN, 'P', Ctrl, A::Blocked},
        {WM_KEYDOWN, 'S', Ctrl, A::Blocked},
        {WM_KEYDOWN, 'O', Ctrl, A::Blocked},
        {WM_KEYDOWN, 'U', Ctrl, A::Blocked},
        {WM_KEYDOWN, VK_F12, 0, A::Blocked},
        {WM_KEYDOWN, 'I', Ctrl | Shift, A::Blocked},
        {WM_KEYDOWN, 'W', Ctrl | Shift, A::Blocked},
        {WM_KEYDOWN, 'Q', Ctrl | Shift, A::Blocked},
        {WM_KEYDOWN, 'D', Ctrl, A::Blocked},
        // The page's: the keys alone, other modifiers, AltGr, releases and characters.
        {WM_KEYDOWN, 'T', 0, A::None},
        {WM_KEYDOWN, 'T', Shift, A::None},
        {WM_KEYDOWN, 'T', Ctrl | Alt, A::None},
        {WM_KEYDOWN, 'W', Ctrl | Alt, A::None},
        {WM_KEYDOWN, 'C', Ctrl, A::None},
        {WM_KEYDOWN, 'V', Ctrl, A::None},
        {WM_KEYDOWN, 'A', Ctrl, A::None},
        {WM_KEYDOWN, VK_TAB, 0, A::None},
        {WM_KEYDOWN, VK_LEFT, 0, A::None},
        {WM_KEYDOWN, VK_LEFT, Ctrl, A::None},
        {WM_KEYDOWN, VK_F4, Alt, A::None},  // the game's own: Alt+F4 closes it
        {WM_KEYUP, 'T', Ctrl, A::None},
        {WM_CHAR, 0x14, Ctrl, A::None},
    };
    // EXPECT_EQ rather than ASSERT lets every failing row be reported in one run. The failure text
    // is hexadecimal so keys read as virtual-key codes, and the modifiers go through int because a
    // uint8_t would be streamed as a character.
    for (const Case& c : cases)
        EXPECT_EQ(BrowserActionFor(c.message, c.key, c.modifiers).action, c.action)
            << std::hex << "message " << c.message << " key " << c.key << " modifiers " << int(c.modifiers);
}

// Ctrl with a digit from 1 to 8 picks a tab by zero-based index, e.g. Ctrl+'3' gives index 2. The
// loop stops at 8 because Ctrl+'9' is LastTab and Ctrl+'0' is ZoomReset in the table above.
TEST(BrowserKeys, CtrlAndADigitSelectsThatTab) {
    for (int digit = 1; digit <= 8; ++digit) {
        BrowserKeyMatch match = BrowserActionFor(WM_KEYDOWN, '0' + digit, Ctrl);
        EXPECT_EQ(match.action, A::SelectTab);
        EXPECT_EQ(match.index, digit - 1);
    }
}

TEST(BrowserKeys, TheMouseButtonsGoBackAndForwardAndCtrlWheelZooms) {
    // MAKEWPARAM puts the button number in the high word, where X-button messages carry it; a
    // double click of XBUTTON1 goes back just as a press does.
    EXPECT_EQ(BrowserActionFor(WM_XBUTTONDOWN, MAKEWPARAM(0, XBUTTON1), 0).action, A::Back);
    EXPECT_EQ(BrowserActionFor(WM_XBUTTONDBLCLK, MAKEWPARAM(0, XBUTTON1), 0).action, A::Back);
    // Key-state flags in the low word, here MK_SHIFT, do not change an X button's action.
    EXPECT_EQ(BrowserActionFor(WM_XBUTTONDOWN, MAKEWPARAM(MK_SHIFT, XBUTTON2), 0).action, A::Forward);
    // The release is Blocked, not None: it is taken without effect instead of reaching the page.
    EXPECT_EQ(BrowserActionFor(WM_XBUTTONUP, MAKEWPARAM(0, XBUTTON1), 0).action, A::Blocked);
    EXPECT_EQ(BrowserActionFor(WM_XBUTTONDOWN, MAKEWPARAM(0, 4), 0).action, A::None);
    // The wheel delta sits in the high word and its sign picks the direction. -120 goes through
    // WORD because MAKEWPARAM takes 16-bit halves, which gives 0xFF88.
    EXPECT_EQ(BrowserActionFor(WM_MOUSEWHEEL, MAKEWPARAM(MK_CONTROL, 120), Ctrl).action, A::ZoomIn);
    EXPECT_EQ(BrowserActionFor(WM_MOUSEWHEEL, MAKEWPARAM(MK_CONTROL, static_cast<WORD>(-120)), Ctrl).action, A::ZoomOut);
    // Without Ctrl the wheel stays the page's, and so does a left click with Ctrl below.
    EXPECT_EQ(BrowserActionFor(WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0).action, A::None);
    EXPECT_EQ(BrowserActionFor(WM_LBUTTONDOWN, MK_CONTROL, Ctrl).action, A::None);
}

}  // namespace
