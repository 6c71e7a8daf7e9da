// Window messages turned into the engine's input events, as the engine stand-in receives them;
// modifiers come from this thread's real key state.
#include "engine/input_translation.h"
#include "code_page.h"
#include "engine_fixture.h"

namespace {

using engine_test::EngineTest;

// A window message and the engine call it must become ("" : none).
struct MessageCase {
    // The name passed to SCOPED_TRACE, so that a failure reports which case broke.
    std::string name;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    // Each key listed here gets the down bit in the thread's keyboard state before the message is
    // sent.
    std::vector<int> held;     // keys down
    std::vector<int> toggled;  // Num Lock, Caps Lock
    // An empty string means the message must produce no input call. Otherwise exactly one call,
    // equal to "<call> browser=B " followed by this text.
    std::string expected;      // the record without "<call> browser=B"
};

// Every case runs with a keyboard state written for it. SetUp and TearDown zero the state so that
// no held or toggled key leaks into other tests.
class InputTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        SetKeys({}, {});
    }
    void TearDown() override {
        SetKeys({}, {});
        EngineTest::TearDown();
    }

    // The array is laid out as in SetKeyboardState: 0x80 marks a key as down, 0x01 marks it as
    // toggled. Both bits may be set on the same key.
    static void SetKeys(const std::vector<int>& held, const std::vector<int>& toggled) {
        BYTE state[256] = {};
        for (int key : held) state[key] |= 0x80;
        for (int key : toggled) state[key] |= 0x01;
        // A failed ASSERT only leaves this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
        // to stop the test.
        ASSERT_TRUE(SetKeyboardState(state));
    }

    // Sends each message to the tab and checks the input call it made (the record without its
    // name and browser).
    void Check(BrowserTab* tab, const std::vector<MessageCase>& cases, const char* call) {
        const std::string prefix = std::string(call) + " browser=" + Id(tab);
        for (const MessageCase& c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_NO_FATAL_FAILURE(SetKeys(c.held, c.toggled));
            // The records are cleared for each case, so the comparison sees only the calls made
            // for this one message.
            standIn_.ClearRecords();
            tab->HandleWindowMessage(c.message, c.wParam, c.lParam, window_);
            // Only the four input calls are kept. Any other record the message causes is left out
            // of the comparison.
            std::vector<std::string> sent = Calls({"SendKeyEvent", "SendMouseMoveEvent", "SendMouseClickEvent",
                                                   "SendMouseWheelEvent"});
            EXPECT_EQ(sent, c.expected.empty() ? std::vector<std::string>{}
                                               : std::vector<std::string>{prefix + " " + c.expected});
        }
    }

    // It stays null except in the wheel test, which points it at a real window to map screen
    // coordinates.
    HWND window_ = nullptr;  // the window the messages came to
};

std::string KeyRecord(int type, int code, int modifiers, LPARAM lParam, int system) {
    return "type=" + std::to_string(type) + " modifiers=" + std::to_string(modifiers) +
           " windows_key_code=" + std::to_string(code) + " native_key_code=" + std::to_string(static_cast<int>(lParam)) +
           " is_system_key=" + std::to_string(system) + " character=0 unmodified_character=0 focus_on_editable_field=0";
}

// A hidden pop-up window whose client area starts at a known place on the screen.
class PlacedWindow {
public:
    PlacedWindow(int x, int y) {
        // WS_POPUP with no parent and no WS_VISIBLE gives a hidden window with no frame. The wheel
        // test checks that its client area starts at (x, y).
        window_ = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, x, y, 400, 300, nullptr, nullptr, nullptr, nullptr);
    }
    ~PlacedWindow() {
        // The window may have failed to be created, in which case the handle is null and nothing
        // is destroyed.
        if (window_) DestroyWindow(window_);
    }
    HWND Get() const { return window_; }

private:
    HWND window_;
};

// Each coordinate is cut to its low 16 bits, so a negative value such as -20 is carried as its
// two's complement, the way Windows packs positions in mouse messages.
LPARAM Point(int x, int y) { return MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)); }

// The expected coordinates show the content area starting at (100, 50) and 400 by 300: the move at
// (300, 200) arrives at 300 - 100 = 200 and 200 - 50 = 150, and x = 400 (client 500) already
// counts as outside, so leave=1 marks it.
TEST_F(InputTest, MouseMovesArriveInPageCoordinatesWithMouseLeave) {
    BrowserTab* tab = OpenTab("http://move.test/");
    manager_->SetContentArea(100.0f, 50.0f, 400.0f, 300.0f);
    Check(tab,
          {
              {"inside", WM_MOUSEMOVE, MK_LBUTTON | MK_CONTROL, Point(300, 200), {}, {}, "x=200 y=150 modifiers=20 leave=0"},
              {"last pixel", WM_MOUSEMOVE, 0, Point(499, 349), {}, {}, "x=399 y=299 modifiers=0 leave=0"},
              {"right edge", WM_MOUSEMOVE, 0, Point(500, 200), {}, {}, "x=400 y=150 modifiers=0 leave=1"},
              {"above and left of the window", WM_MOUSEMOVE, 0, Point(-20, -30), {}, {},
               "x=-120 y=-80 modifiers=0 leave=1"},
              {"Alt, Num Lock, Caps Lock", WM_MOUSEMOVE, MK_SHIFT, Point(300, 200), {VK_MENU}, {VK_NUMLOCK, VK_CAPITAL},
               "x=200 y=150 modifiers=267 leave=0"},
          },
          "SendMouseMoveEvent");
    // The last move in the list was inside the area at (200, 150), so the view's stored mouse
    // position follows the moves it sent.
    EXPECT_EQ(tab->view->mousePos, CefPoint(200, 150));

    // Narrowing the area to 150 wide makes the same client point (x = 200 on the page) fall
    // outside it, so the move is sent with leave=1.
    manager_->SetContentArea(100.0f, 50.0f, 150.0f, 300.0f);
    Check(tab, {{"page 150 wide", WM_MOUSEMOVE, 0, Point(300, 200), {}, {}, "x=200 y=150 modifiers=0 leave=1"}},
          "SendMouseMoveEvent");
}

// A click lands where its own message says, also with no move before it (the pointer jumped,
// or moved while the overlay did not route moves), and that place becomes the last mouse
// position. A double-click message is the second press of a double click: click count 2, and
// its release too.
TEST_F(InputTest, ClicksAreSentAtTheirOwnPositionWithTheirClickCount) {
    // The move to (200, 150) comes first, so each click below shows it uses its own message
    // position and not the last move's.
    BrowserTab* tab = OpenTab("http://click.test/");
    manager_->SetContentArea(100.0f, 50.0f, 400.0f, 300.0f);
    tab->HandleWindowMessage(WM_MOUSEMOVE, 0, Point(300, 200));
    // Buttons map as left 0, middle 1, right 2. Up messages carry wParam 0, so their modifiers are
    // 0 whatever was pressed before, and the X-button messages produce no call at all.
    Check(tab,
          {
              {"left down, no move before it", WM_LBUTTONDOWN, MK_LBUTTON, Point(150, 80), {}, {},
               "x=50 y=30 modifiers=16 button=0 up=0 clicks=1"},
              {"left up", WM_LBUTTONUP, 0, Point(150, 80), {}, {}, "x=50 y=30 modifiers=0 button=0 up=1 clicks=1"},
              {"right down", WM_RBUTTONDOWN, MK_RBUTTON | MK_SHIFT, Point(107, 57), {}, {},
               "x=7 y=7 modifiers=66 button=2 up=0 clicks=1"},
              {"middle down", WM_MBUTTONDOWN, MK_MBUTTON | MK_CONTROL, Point(499, 349), {VK_MENU}, {},
               "x=399 y=299 modifiers=44 button=1 up=0 clicks=1"},
              {"middle up", WM_MBUTTONUP, 0, Point(499, 349), {}, {}, "x=399 y=299 modifiers=0 button=1 up=1 clicks=1"},
              {"left down", WM_LBUTTONDOWN, MK_LBUTTON, Point(160, 90), {}, {}, "x=60 y=40 modifiers=16 button=0 up=0 clicks=1"},
              {"left up", WM_LBUTTONUP, 0, Point(160, 90), {}, {}, "x=60 y=40 modifiers=0 button=0 up=1 clicks=1"},
              {"double click", WM_LBUTTONDBLCLK, MK_LBUTTON, Point(160, 90), {}, {},
               "x=60 y=40 modifiers=16 button=0 up=0 clicks=2"},
              {"its release", WM_LBUTTONUP, 0, Point(160, 90), {}, {}, "x=60 y=40 modifiers=0 button=0 up=1 clicks=2"},
              {"a later single click", WM_LBUTTONDOWN, MK_LBUTTON, Point(160, 90), {}, {},
               "x=60 y=40 modifiers=16 button=0 up=0 clicks=1"},
              {"right double click", WM_RBUTTONDBLCLK, MK_RBUTTON, Point(200, 100), {}, {},
               "x=100 y=50 modifiers=64 button=2 up=0 clicks=2"},
              {"middle double click", WM_MBUTTONDBLCLK, MK_MBUTTON, Point(200, 100), {}, {},
               "x=100 y=50 modifiers=32 button=1 up=0 clicks=2"},
              {"extra button", WM_XBUTTONDOWN, 0, Point(200, 100), {}, {}, ""},
              {"extra button double click", WM_XBUTTONDBLCLK, 0, Point(200, 100), {}, {}, ""},
          },
          "SendMouseClickEvent");
    // The last sent press was the middle double click at client (200, 100), which gives page (100,
    // 50).
    EXPECT_EQ(tab->view->mousePos, CefPoint(100, 50)) << "the last press is the last mouse position";
    Check(tab, {{"a move after the clicks", WM_MOUSEMOVE, 0, Point(300, 200), {}, {}, "x=200 y=150 modifiers=0 leave=0"}},
          "SendMouseMoveEvent");
}

// A wheel message carries screen coordinates: the turn lands where the pointer is, through
// the window's client area. Without the window it turns at the last mouse position.
TEST_F(InputTest, TheWheelTurnsAtItsOwnPosition) {
    // Wheel messages carry screen coordinates, so a real window at a known place is needed to turn
    // them into client and then page coordinates.
    BrowserTab* tab = OpenTab("http://wheel.test/");
    manager_->SetContentArea(100.0f, 50.0f, 400.0f, 300.0f);
    PlacedWindow placed(30, 40);
    ASSERT_NE(placed.Get(), nullptr);
    // These checks confirm that the pop-up's client area starts exactly at its window position
    // (30, 40). The screen points in the cases below are built on that.
    POINT origin{0, 0};
    ASSERT_TRUE(ClientToScreen(placed.Get(), &origin));
    ASSERT_EQ(origin.x, 30);
    ASSERT_EQ(origin.y, 40);
    window_ = placed.Get();
    // This move sets a last mouse position of (200, 150). The wheel turns must replace it with
    // their own positions.
    tab->HandleWindowMessage(WM_MOUSEMOVE, 0, Point(300, 200));
    // The first turn is at screen (180, 120), client (150, 80), page (50, 30). The wheel delta
    // sits in the high word of wParam, so -120 is one notch towards the user.
    Check(tab,
          {
              {"towards the user with Shift", WM_MOUSEWHEEL, MAKEWPARAM(MK_SHIFT, static_cast<WORD>(-120)),
               Point(30 + 150, 40 + 80), {VK_SHIFT}, {}, "x=50 y=30 modifiers=2 dx=0 dy=-120"},
              {"away, two notches", WM_MOUSEWHEEL, MAKEWPARAM(0, 240), Point(30 + 499, 40 + 349), {}, {},
               "x=399 y=299 modifiers=0 dx=0 dy=240"},
              {"horizontal wheel", WM_MOUSEHWHEEL, MAKEWPARAM(0, 120), 0, {}, {}, ""},
          },
          "SendMouseWheelEvent");
    // The wheel turn's position became the last mouse position, just as a click's does.
    EXPECT_EQ(tab->view->mousePos, CefPoint(399, 299));
    // With no window to map the screen point, the turn falls back to the last mouse position (399,
    // 299), and the Point(5, 5) in the message is ignored.
    window_ = nullptr;
    Check(tab, {{"no window", WM_MOUSEWHEEL, MAKEWPARAM(0, 120), Point(5, 5), {}, {}, "x=399 y=299 modifiers=0 dx=0 dy=120"}},
          "SendMouseWheelEvent");
}

// Key-down and key-up carry the virtual key itself whatever the system code page; only
// characters are code-page text. Under Windows-1251 every virtual key from 0x80 used to
// become a Cyrillic unit (0xBA, the ";" key, arrived as U+0454, Num Lock as U+0452).
TEST_F(InputTest, KeyCodesAreVirtualKeysAndCharactersCodePageTextUnderWindows1251) {
    // The cases below depend on the system ANSI code page being 1251.
    ORV_REQUIRE_CODE_PAGE(1251);
    BrowserTab* tab = OpenTab("http://cyrillic.test/");
    std::vector<MessageCase> cases;
    // In lParam, the low word is the repeat count 1 and bits 16 to 23 hold the scan code. The
    // `released` value sets bits 30 and 31 (key was down, now going up), as a key-up message has
    // them.
    const LPARAM lParam = 0x00270001, released = 0xC0000000;
    // This covers every virtual key from 0xBA to 0xDF. Each one must come through unchanged as
    // windows_key_code, with the whole lParam as native_key_code.
    for (int vk = 0xBA; vk <= 0xDF; ++vk) {
        cases.push_back({"key down " + std::to_string(vk), WM_KEYDOWN, static_cast<WPARAM>(vk), lParam, {}, {},
                         KeyRecord(KEYEVENT_RAWKEYDOWN, vk, 0, lParam, 0)});
        cases.push_back({"key up " + std::to_string(vk), WM_KEYUP, static_cast<WPARAM>(vk), lParam | released, {}, {},
                         KeyRecord(KEYEVENT_KEYUP, vk, 0, lParam | released, 0)});
    }
    // Scan code 0x45 with bit 24, the extended-key flag, set.
    const LPARAM numLock = 0x01450001;
    // Num Lock is toggled on for the press, so the record gets NUM_LOCK_ON as well as IS_KEY_PAD.
    // On the release it is not toggled, so only IS_KEY_PAD remains.
    cases.push_back({"Num Lock down", WM_KEYDOWN, VK_NUMLOCK, numLock, {}, {VK_NUMLOCK},
                     KeyRecord(KEYEVENT_RAWKEYDOWN, VK_NUMLOCK, EVENTFLAG_IS_KEY_PAD | EVENTFLAG_NUM_LOCK_ON, numLock, 0)});
    cases.push_back({"Num Lock up", WM_KEYUP, VK_NUMLOCK, numLock | released, {}, {},
                     KeyRecord(KEYEVENT_KEYUP, VK_NUMLOCK, EVENTFLAG_IS_KEY_PAD, numLock | released, 0)});
    // Bit 29 of lParam is the Alt context flag. A WM_SYSKEYDOWN is sent with is_system_key=1, and
    // the held VK_MENU gives ALT_DOWN.
    cases.push_back({"Alt + the key of 0xC0", WM_SYSKEYDOWN, 0xC0, 0x20290001, {VK_MENU}, {},
                     KeyRecord(KEYEVENT_RAWKEYDOWN, 0xC0, EVENTFLAG_ALT_DOWN, 0x20290001, 1)});
    // Characters of an ANSI window: bytes of Windows-1251.
    cases.push_back({"character Zhe", WM_CHAR, 0xC6, 0x00270001, {}, {}, KeyRecord(KEYEVENT_CHAR, 0x416, 0, 0x00270001, 0)});
    cases.push_back({"character yo", WM_CHAR, 0xB8, 0x00290001, {}, {}, KeyRecord(KEYEVENT_CHAR, 0x451, 0, 0x00290001, 0)});
    cases.push_back({"character ya", WM_CHAR, 0xFF, 0x002C0001, {}, {}, KeyRecord(KEYEVENT_CHAR, 0x44F, 0, 0x002C0001, 0)});
    cases.push_back({"system character", WM_SYSCHAR, 0xE0, 0x20210001, {VK_MENU}, {},
                     KeyRecord(KEYEVENT_CHAR, 0x430, EVENTFLAG_ALT_DOWN, 0x20210001, 1)});
    cases.push_back({"ASCII character", WM_CHAR, 'q', 0x00100001, {}, {}, KeyRecord(KEYEVENT_CHAR, 'q', 0, 0x00100001, 0)});
    Check(tab, cases, "SendKeyEvent");
    EXPECT_EQ(AnsiCharacterUnit(0xC6), 0x416);
    // Only the low byte of wParam counts: 0x3C6 converts exactly as 0xC6 does.
    EXPECT_EQ(AnsiCharacterUnit(0x3C6), 0x416) << "only the low byte is the character";
}

// Modifiers come from the thread's key state set by each case, not from the message. So Shift is
// still down on the Left Shift release, because VK_SHIFT is held.
TEST_F(InputTest, KeyMessagesCarryTheirTypeCodeAndModifiers) {
    BrowserTab* tab = OpenTab("http://keys.test/");
    // This alias only shortens the expected records. A type of 0 below is the same value as
    // KEYEVENT_RAWKEYDOWN.
    auto key = KeyRecord;
    // Bit 24 decides left or right for Ctrl and Alt. It decides the key pad in both directions: an
    // arrow without it is a key-pad key, and Enter with it is the key-pad Enter.
    const LPARAM extended = 1 << 24;
    const LPARAM rightCtrl = 0x001D0001 | extended, leftShift = 0x002A0001, released = 0xC0000001;
    const LPARAM padLeft = 0x004B0001, padEnter = 0x001C0001 | extended, mainEnter = 0x001C0001;
    const LPARAM altF = 0x20210001, altX = 0x202D0001;
    // The side of the Windows keys comes from the virtual key itself: the right one gets IS_RIGHT
    // with nothing held. Dead characters, WM_UNICHAR and message 0x108 produce no key event.
    Check(tab,
          {
              {"Right Ctrl down", WM_KEYDOWN, VK_CONTROL, rightCtrl, {VK_CONTROL, VK_RCONTROL}, {},
               key(KEYEVENT_RAWKEYDOWN, 0x11, EVENTFLAG_CONTROL_DOWN | EVENTFLAG_IS_RIGHT, rightCtrl, 0)},
              {"Left Shift up", WM_KEYUP, VK_SHIFT, leftShift | released, {VK_SHIFT, VK_LSHIFT}, {},
               key(KEYEVENT_KEYUP, 0x10, EVENTFLAG_SHIFT_DOWN | EVENTFLAG_IS_LEFT, leftShift | released, 0)},
              {"Right Alt", WM_SYSKEYDOWN, VK_MENU, 0x20380001 | extended, {VK_MENU, VK_RMENU}, {},
               key(KEYEVENT_RAWKEYDOWN, 0x12, EVENTFLAG_ALT_DOWN | EVENTFLAG_IS_RIGHT, 0x20380001 | extended, 1)},
              {"key-pad arrow", WM_KEYDOWN, VK_LEFT, padLeft, {}, {}, key(0, VK_LEFT, EVENTFLAG_IS_KEY_PAD, padLeft, 0)},
              {"arrow key", WM_KEYDOWN, VK_LEFT, padLeft | extended, {}, {}, key(0, VK_LEFT, 0, padLeft | extended, 0)},
              {"key-pad Delete", WM_KEYUP, VK_DELETE, 0x00530001, {}, {}, key(KEYEVENT_KEYUP, VK_DELETE, EVENTFLAG_IS_KEY_PAD, 0x00530001, 0)},
              {"key-pad Enter", WM_KEYDOWN, VK_RETURN, padEnter, {}, {}, key(0, VK_RETURN, EVENTFLAG_IS_KEY_PAD, padEnter, 0)},
              {"Enter", WM_KEYDOWN, VK_RETURN, mainEnter, {}, {}, key(0, VK_RETURN, 0, mainEnter, 0)},
              {"key-pad 5 with Num Lock", WM_KEYDOWN, VK_NUMPAD5, 0x004C0001, {}, {VK_NUMLOCK},
               key(0, VK_NUMPAD5, EVENTFLAG_IS_KEY_PAD | EVENTFLAG_NUM_LOCK_ON, 0x004C0001, 0)},
              {"key-pad divide", WM_KEYDOWN, VK_DIVIDE, 0x00350001 | extended, {}, {},
               key(0, VK_DIVIDE, EVENTFLAG_IS_KEY_PAD, 0x00350001 | extended, 0)},
              {"separator is not on the key pad", WM_KEYDOWN, VK_SEPARATOR, 0x00010001, {}, {}, key(0, VK_SEPARATOR, 0, 0x00010001, 0)},
              {"Clear", WM_KEYDOWN, VK_CLEAR, 0x004C0001, {}, {}, key(0, VK_CLEAR, EVENTFLAG_IS_KEY_PAD, 0x004C0001, 0)},
              {"left Windows key", WM_KEYDOWN, VK_LWIN, 0x015B0001, {VK_LWIN}, {}, key(0, VK_LWIN, EVENTFLAG_IS_LEFT, 0x015B0001, 0)},
              {"right Windows key", WM_KEYDOWN, VK_RWIN, 0x015C0001, {}, {}, key(0, VK_RWIN, EVENTFLAG_IS_RIGHT, 0x015C0001, 0)},
              {"Alt+F", WM_SYSKEYDOWN, 'F', altF, {VK_MENU, VK_LMENU}, {}, key(KEYEVENT_RAWKEYDOWN, 'F', EVENTFLAG_ALT_DOWN, altF, 1)},
              {"Alt+F released", WM_SYSKEYUP, 'F', altF | released, {VK_MENU}, {},
               key(KEYEVENT_KEYUP, 'F', EVENTFLAG_ALT_DOWN, altF | released, 1)},
              {"system character", WM_SYSCHAR, 'x', altX, {VK_MENU}, {}, key(KEYEVENT_CHAR, 'x', EVENTFLAG_ALT_DOWN, altX, 1)},
              {"character with Shift and Caps Lock", WM_CHAR, 'A', 0x001E0001, {VK_SHIFT}, {VK_CAPITAL},
               key(KEYEVENT_CHAR, 'A', EVENTFLAG_SHIFT_DOWN | EVENTFLAG_CAPS_LOCK_ON, 0x001E0001, 0)},
              {"dead character", WM_DEADCHAR, '^', 0, {}, {}, ""},
              {"system dead character", WM_SYSDEADCHAR, '^', 0, {}, {}, ""},
              {"0x108", 0x108, 0, 0, {}, {}, ""},
              {"WM_UNICHAR", WM_UNICHAR, 'a', 0, {}, {}, ""},
          },
          "SendKeyEvent");
}

// Each Focus call gives two records in order, SetFocus and then SendFocusEvent, both with the same
// focus value.
TEST_F(InputTest, FocusIsGivenAndTaken) {
    BrowserTab* tab = OpenTab("http://focus.test/");
    const std::string b = " browser=" + Id(tab);
    standIn_.ClearRecords();
    tab->view->Focus(true);
    tab->view->Focus(false);
    EXPECT_EQ(Calls({"SetFocus", "SendFocusEvent"}),
              (std::vector<std::string>{"SetFocus" + b + " focus=1", "SendFocusEvent" + b + " focus=1",
                                        "SetFocus" + b + " focus=0", "SendFocusEvent" + b + " focus=0"}));
}

TEST_F(InputTest, MessagesForATabWithoutBrowserAreDropped) {
    // Holding creations leaves the tab opened below without a browser, so every message and the
    // focus call must be dropped.
    HoldCreations(true);
    BrowserTab* tab = OpenTab("http://waiting.test/");
    manager_->SetContentArea(100.0f, 50.0f, 400.0f, 300.0f);
    standIn_.ClearRecords();
    for (UINT message : {WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONUP, WM_MOUSEWHEEL, WM_KEYDOWN, WM_CHAR,
                         WM_SYSCHAR, WM_KEYUP})
        tab->HandleWindowMessage(message, 0x41, Point(300, 200));
    tab->view->Focus(true);
    EXPECT_EQ(standIn_.Records(), "");
    // Even the move and the click did not update the stored mouse position, so it keeps its
    // initial (0, 0).
    EXPECT_EQ(tab->view->mousePos, CefPoint(0, 0));
}

}  // namespace
