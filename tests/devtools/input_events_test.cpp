// The engine's input events as the protocol's Input.dispatchMouseEvent / dispatchKeyEvent.
#include <gtest/gtest.h>
#include <jansson.h>

#include <string>

#include "input_events.h"

namespace {

using namespace devtools;

// Owns the JSON object that a params builder returns and releases it with json_decref when the
// test ends. Each accessor reads one member by name, so a test can check fields without walking
// jansson values itself.
struct Params {
    explicit Params(json_t* value) : json(value) {}
    ~Params() { json_decref(json); }
    std::string Text(const char* name) const {
        const char* value = json_string_value(json_object_get(json, name));
        return value ? value : "<none>";
    }
    // Reals are cut to whole numbers and integers are read as they are. A missing member goes to
    // json_integer_value, which gives 0 for anything that is not an integer.
    long long Number(const char* name) const {
        json_t* value = json_object_get(json, name);
        return json_is_real(value) ? static_cast<long long>(json_real_value(value)) : json_integer_value(value);
    }
    bool Has(const char* name) const { return json_object_get(json, name) != nullptr; }
    json_t* json;
};

// The lock flags add nothing. Each held modifier adds its own bit, so shift, control and alt
// together give 8 + 2 + 1 = 11.
TEST(InputEvents, ModifiersMapToTheProtocolsBits) {
    EXPECT_EQ(0, ProtocolModifiers(EVENTFLAG_NONE | EVENTFLAG_CAPS_LOCK_ON | EVENTFLAG_NUM_LOCK_ON));
    EXPECT_EQ(1, ProtocolModifiers(EVENTFLAG_ALT_DOWN));
    EXPECT_EQ(2, ProtocolModifiers(EVENTFLAG_CONTROL_DOWN));
    EXPECT_EQ(8, ProtocolModifiers(EVENTFLAG_SHIFT_DOWN));
    EXPECT_EQ(11, ProtocolModifiers(EVENTFLAG_SHIFT_DOWN | EVENTFLAG_CONTROL_DOWN | EVENTFLAG_ALT_DOWN));
}

TEST(InputEvents, ClicksCarryButtonPositionAndCount) {
    CefMouseEvent event;
    event.x = 200;
    event.y = 150;
    event.modifiers = EVENTFLAG_SHIFT_DOWN | EVENTFLAG_LEFT_MOUSE_BUTTON;
    Params down(MouseClickParams(event, MBT_LEFT, false, 1));
    EXPECT_EQ("mousePressed", down.Text("type"));
    EXPECT_EQ("left", down.Text("button"));
    EXPECT_EQ(200, down.Number("x"));
    EXPECT_EQ(150, down.Number("y"));
    EXPECT_EQ(1, down.Number("clickCount"));
    // Only shift counts here. EVENTFLAG_LEFT_MOUSE_BUTTON is set in the same modifiers, but it
    // shows up in "buttons" instead.
    EXPECT_EQ(8, down.Number("modifiers"));
    EXPECT_EQ(1, down.Number("buttons"));
    Params up(MouseClickParams(event, MBT_RIGHT, true, 0));
    EXPECT_EQ("mouseReleased", up.Text("type"));
    EXPECT_EQ("right", up.Text("button"));
    EXPECT_EQ(1, up.Number("clickCount"));  // a release is still one click
    // A move with a button held names it, or the browser does not drag (select text).
    Params drag(MouseMoveParams(event));
    EXPECT_EQ("mouseMoved", drag.Text("type"));
    EXPECT_EQ("left", drag.Text("button"));
    EXPECT_EQ(1, drag.Number("buttons"));
    // With the left button flag cleared, no button is held, so the move omits "button" entirely.
    event.modifiers = EVENTFLAG_SHIFT_DOWN;
    Params move(MouseMoveParams(event));
    EXPECT_FALSE(move.Has("button"));
}

TEST(InputEvents, TheClipboardKeysOfWindows) {
    const uint32_t ctrl = EVENTFLAG_CONTROL_DOWN, shift = EVENTFLAG_SHIFT_DOWN, alt = EVENTFLAG_ALT_DOWN;
    struct Case {
        int key;
        uint32_t modifiers;
        ClipboardKey expected;
    } cases[] = {
        {'C', ctrl, ClipboardKey::Copy},          {VK_INSERT, ctrl, ClipboardKey::Copy},
        {'X', ctrl, ClipboardKey::Cut},           {VK_DELETE, shift, ClipboardKey::Cut},
        {'V', ctrl, ClipboardKey::Paste},         {'V', ctrl | shift, ClipboardKey::Paste},
        {VK_INSERT, shift, ClipboardKey::Paste},  {'C', 0, ClipboardKey::None},
        {'V', shift, ClipboardKey::None},         {'V', ctrl | alt, ClipboardKey::None},  // AltGr+V types
        {'C', ctrl | shift, ClipboardKey::None},  {VK_INSERT, 0, ClipboardKey::None},
        {VK_DELETE, 0, ClipboardKey::None},       {VK_DELETE, ctrl | shift, ClipboardKey::None},
        {'A', ctrl, ClipboardKey::None},
    };
    // Each case runs twice on one event: first as a raw key-down, which must give the expected
    // key, then as a key-up, which must never give one.
    for (const Case& c : cases) {
        CefKeyEvent event;
        event.type = KEYEVENT_RAWKEYDOWN;
        event.windows_key_code = c.key;
        // NumLock is set in every case, so a match does not depend on lock state.
        event.modifiers = c.modifiers | EVENTFLAG_NUM_LOCK_ON;
        EXPECT_EQ(c.expected, ClipboardKeyOf(event)) << c.key << " " << c.modifiers;
        event.type = KEYEVENT_KEYUP;  // the release does nothing
        EXPECT_EQ(ClipboardKey::None, ClipboardKeyOf(event)) << c.key;
    }
}

TEST(InputEvents, TheWheelTowardsTheUserScrollsDown) {
    CefMouseEvent event;
    // The engine's -120 (towards the user) turns into deltaY 120, so the vertical sign is flipped.
    // The horizontal 120 below keeps its sign.
    Params toUser(MouseWheelParams(event, 0, -120));
    EXPECT_EQ("mouseWheel", toUser.Text("type"));
    EXPECT_EQ(120, toUser.Number("deltaY"));
    EXPECT_EQ(0, toUser.Number("deltaX"));
    Params right(MouseWheelParams(event, 120, 0));
    EXPECT_EQ(120, right.Number("deltaX"));
}

TEST(InputEvents, KeysAndCharacters) {
    CefKeyEvent down;
    down.type = KEYEVENT_RAWKEYDOWN;
    down.windows_key_code = VK_CONTROL;
    // EVENTFLAG_IS_RIGHT gives location 2 below. Later, the key-pad flag gives 3.
    down.modifiers = EVENTFLAG_CONTROL_DOWN | EVENTFLAG_IS_RIGHT;
    Params rawDown(KeyEventParams(down));
    EXPECT_EQ("rawKeyDown", rawDown.Text("type"));
    EXPECT_EQ(VK_CONTROL, rawDown.Number("windowsVirtualKeyCode"));
    // The key name comes from the virtual key code alone, so right control still reads "Control".
    EXPECT_EQ("Control", rawDown.Text("key"));
    EXPECT_EQ(2, rawDown.Number("location"));
    EXPECT_EQ(2, rawDown.Number("modifiers"));

    CefKeyEvent pad = down;
    pad.type = KEYEVENT_KEYUP;
    pad.windows_key_code = VK_LEFT;
    pad.modifiers = EVENTFLAG_IS_KEY_PAD;
    Params up(KeyEventParams(pad));
    EXPECT_EQ("keyUp", up.Text("type"));
    EXPECT_EQ(3, up.Number("location"));

    // The module sends a character in windows_key_code, as the engine interface defines.
    CefKeyEvent character;
    character.type = KEYEVENT_CHAR;
    character.windows_key_code = 0x0436;  // Cyrillic zhe
    // The code point goes out as UTF-8 text, here the two bytes D0 B6.
    Params typed(KeyEventParams(character));
    EXPECT_EQ("char", typed.Text("type"));
    EXPECT_EQ("\xD0\xB6", typed.Text("text"));

    // Control characters such as carriage return are passed through unchanged as the text.
    character.windows_key_code = '\r';
    Params enter(KeyEventParams(character));
    EXPECT_EQ("\r", enter.Text("text"));
    character.windows_key_code = '\b';  // the key-down deleted already
    // A backspace character builds no params at all (nullptr), so nothing is sent for it.
    EXPECT_EQ(nullptr, KeyEventParams(character));
}

}  // namespace
