#pragma once
// Scripted scenarios: "script.txt" beside the game holds lines "<frame> <command> <args...>",
// run after that frame was presented. Input is real (SendInput) and reaches the game window
// through the system, as a player's would.
//
// Commands (coordinates are in the game window's client area):
//   move X Y | click X Y | rclick X Y | dblclick X Y | down X Y | up X Y | wheel DELTA
//   xclick 1|2 (the mouse's back or forward button where the mouse is)
//   key VK | keydown VK | keyup VK | type UTF8-TEXT
//   ime UTF8-TEXT       the text committed through the window's input method (input context)
// A click or key press spreads over frames (press now, release at the next frame), since
// the overlay reads button and key states once per frame.
//   png NAME            save the back buffer as NAME.png beside the game
//   pixel X Y           report the back buffer's colour there as pixel_X_Y=RRGGBB
//   report KEY VALUE    add a line to the report (marks a point in the scenario)
//   reset W H           reset the device to a W x H back buffer (reports reset=<HRESULT>)
//   boxes RRGGBB                      report every area of that colour as box=X,Y,W,H
//   click-box RRGGBB MINW MAXW MINH MAXH INDEX XOFF
//                       click the INDEX-th area of that colour whose size is within the
//                       bounds, at its centre, or XOFF pixels from its left (XOFF > 0) or
//                       right (XOFF < 0) edge; reports clicked_box=X,Y,W,H or clicked_box=none
#include <windows.h>
#include <d3d9.h>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace standin {

struct ScriptStep {
    int frame = 0;
    std::string command;
    std::vector<std::string> args;
};

struct ScriptContext {
    HWND window = nullptr;
    IDirect3DDevice9* device = nullptr;
    std::wstring dir;
    std::function<void(const std::string&, const std::string&)> report;
    // Input actions deferred to a later frame.
    std::multimap<int, std::function<void()>> later;
    // Extra commands that other parts of the stand-in provide.
    std::map<std::string, std::function<void(const ScriptStep&)>> extra;
};

std::vector<ScriptStep> LoadScript(const std::wstring& path);
int LastScriptFrame(const std::vector<ScriptStep>& steps);
void RunScriptStepsAt(int frame, const std::vector<ScriptStep>& steps, ScriptContext& context);

}  // namespace standin
