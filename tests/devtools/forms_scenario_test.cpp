// The clipboard and drop-down lists as a player meets them: the game stand-in with the module
// and the DevTools engine attached to the test bed's chromium, driven by real input
// (SendInput), on testbed/pages/forms.html. The back buffer's screenshots are kept as artifacts.
//
// The game runs at 1600 x 900; the page area starts at (160, 116), so a page point (x, y) is at
// (160 + x, 116 + y). Page points, from forms.html: the field (100,34); the line of text at
// y 80, from x 21 in a box to x 320; the short list (60,134) and its rows at y 160, 182, 204,
// 226 (22 px each, opening below the field at 148; colours are read at x 200, right of their
// texts); the long list (420,134), read at x 520; the markers #picked (590,40) and
// #scrolled (590,90).
#include <gtest/gtest.h>

#include <string>

#include "devtools_fixture.h"
#include "game_scenario.h"

using testsupport::GameScenario;

namespace devtoolstest {
namespace {

TEST(DevToolsForms, ClipboardAndDropDownListsInTheGame) {
    ASSERT_NO_FATAL_FAILURE(RequireChromium());
    ASSERT_NO_FATAL_FAILURE(RequirePageServer());
    GameScenario game(L"devtools-forms");
    ASSERT_NO_FATAL_FAILURE(InstallDevToolsGame(game, "{\"config\": {\"assets-checking\": false, \"homepage\": \"" +
                                         TestPageUrl("forms.html") + "\"}}"));
    // Frame numbers, each after the one before; waits hold the script until they end. The hot
    // key is Tab with left Shift held; Ctrl is VK_CONTROL (17).
    std::string script =
        "1 waitready\n"
        "2 keydown 160\n3 key 9\n5 keyup 160\n"
        "6 waitpixel 750 156 808080\n"
        // Paste: Latin and Cyrillic text from the clipboard between two typed letters, then the
        // field's text copied back (it differs from what was pasted).
        "7 setclipboard Hello, \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\n"
        "8 move 300 400\n9 click 260 150\n"
        "11 type x\n"
        "12 keydown 17\n13 key 86\n15 keyup 17\n"
        "16 type y\n"
        "17 keydown 17\n18 key 65\n20 key 67\n22 keyup 17\n"
        "23 waitclipboard xHello, \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82y\n"
        // A line of the document selected by dragging over it, copied with Ctrl+Insert.
        "24 down 181 196\n25 move 300 196\n26 move 460 196\n27 up 460 196\n"
        "28 keydown 17\n29 key 45\n31 keyup 17\n"
        "32 waitclipboard Orvelane copies this line\n"
        // A drop-down list: opened by a click, its first (chosen) row marked; the third chosen
        // by a click, which the page's change handler shows.
        "33 click 220 250\n"
        "35 waitpixel 360 276 0078D7\n"
        "36 png devtools-forms-list-open\n"
        "37 waitpixel 360 320 FFFFFF\n"
        "38 click 220 320\n"
        "40 waitpixel 750 156 C82828\n"
        "41 waitnopixel 360 320 0078D7\n"
        // Opened again, Down marks the fourth; Escape closes it (and the overlay, whose key
        // it is), unchanged: shown again, the list is closed and the choice is the third.
        "42 click 220 250\n"
        "44 waitpixel 360 320 0078D7\n"
        "45 key 40\n"
        "47 waitpixel 360 342 0078D7\n"
        "48 key 27\n"
        "50 keydown 160\n51 key 9\n53 keyup 160\n"
        "54 waitpixel 750 156 C82828\n"
        "55 waitpixel 360 342 FFFFFF\n"
        "56 png devtools-forms-list-closed\n"
        // A list longer than the view (20 of its 60 rows show, the last at y 578): End marks
        // the last option, scrolled into view, and Enter chooses it.
        "57 click 580 250\n"
        "59 waitpixel 680 276 0078D7\n"
        "60 key 35\n"
        "62 waitpixel 680 694 0078D7\n"
        "63 waitpixel 680 276 FFFFFF\n"
        "64 png devtools-forms-list-scrolled\n"
        "65 key 13\n"
        "67 waitpixel 750 206 00A050\n"
        // Opened again at its end, the wheel over it scrolls it back: the marked row under the
        // mouse (Server 51) moves out of view, and the row there then is one of the first forty,
        // which the marker shows in blue.
        "68 click 580 250\n"
        "70 waitpixel 680 694 0078D7\n"
        "71 move 580 500\n"
        "73 waitpixel 680 500 0078D7\n"
        "74 wheel 600\n"
        "75 waitnopixel 680 500 0078D7\n"
        "80 click 580 500\n"
        "82 waitpixel 750 206 2850C8\n";
    ASSERT_NO_FATAL_FAILURE(game.RunScript(script, L"--device-frame 1 --width 1600 --height 900", 240000));
    EXPECT_EQ(game.Value("clipboard_set"), "1");
    for (const wchar_t* name :
         {L"devtools-forms-list-open", L"devtools-forms-list-closed", L"devtools-forms-list-scrolled"})
        game.KeepScreenshot(name);
}

}  // namespace
}  // namespace devtoolstest
