/*
 * Reads a scenario script into steps and, once per presented frame, turns the steps due at that
 * frame into real input sent through SendInput, back-buffer probes and report lines.
 * RunScriptStepsAt first runs the actions deferred to this frame in context.later. It then tries
 * each step of this frame against the built-in commands, then against context.extra, and otherwise
 * reports script_error. Presses that need a release queue it on later under frame + 1 (or
 * further), and only that exact frame's entries are run, so the caller has to call
 * RunScriptStepsAt for every frame in turn or the releases never happen.
 */
#include "scenario_script.h"

#include <imm.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "core/host_interface.h"
#include "core/wide_text.h"
#include "screenshot.h"

namespace standin {
namespace {

void SendOne(INPUT input) { SendInput(1, &input, sizeof input); }

void MoveTo(HWND window, int x, int y) {
    POINT point{x, y};
    ClientToScreen(window, &point);
    INPUT input{};
    input.type = INPUT_MOUSE;
    // Absolute moves are scaled to 0..65535 across the primary screen, with width - 1 so that the
    // last pixel maps to 65535, and + 0.5 rounds. For example, on a 1920-wide screen, x = 960
    // gives 960 * 65535 / 1919 = 32784.575, and + 0.5 truncates to 32785.
    input.mi.dx = static_cast<LONG>((point.x * 65535.0) / (GetSystemMetrics(SM_CXSCREEN) - 1) + 0.5);
    input.mi.dy = static_cast<LONG>((point.y * 65535.0) / (GetSystemMetrics(SM_CYSCREEN) - 1) + 0.5);
    input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    SendOne(input);
}

// Carries no position, so the button acts wherever the cursor already is.
void Button(DWORD flag) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flag;
    SendOne(input);
}

void XButton(DWORD flag, DWORD which) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flag;
    // For the extra buttons, mouseData names which one (XBUTTON1 or XBUTTON2) instead of holding a
    // distance.
    input.mi.mouseData = which;
    SendOne(input);
}

void Wheel(int delta) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = MOUSEEVENTF_WHEEL;
    // A negative delta survives the cast as its two's-complement bits, which the system reads back
    // as a signed wheel distance.
    input.mi.mouseData = static_cast<DWORD>(delta);
    SendOne(input);
}

void Key(WORD vk, bool down) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    // The scan code is filled in from the current layout, so a receiver that reads scan codes
    // rather than virtual keys sees a matching value.
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    // These keys share scan codes with the numeric keypad or the left Ctrl and Alt keys. Without
    // the extended flag, they would arrive as those other keys.
    switch (vk) {
    case VK_LEFT: case VK_RIGHT: case VK_UP: case VK_DOWN: case VK_INSERT: case VK_DELETE:
    case VK_HOME: case VK_END: case VK_PRIOR: case VK_NEXT: case VK_RCONTROL: case VK_RMENU:
        input.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
        break;
    default: break;
    }
    SendOne(input);
}

// An input method's commit of the text, as the system's input-method editor makes it: the
// composition set in the window's input context and completed, which sends the window
// WM_IME_STARTCOMPOSITION, WM_IME_COMPOSITION with the result string and WM_IME_ENDCOMPOSITION.
void CommitThroughInputMethod(HWND window, const std::string& utf8) {
    std::wstring text = Widen(utf8);
    HIMC context = ImmGetContext(window);
    // A window without an input context gets nothing, and no report is made.
    if (!context) return;
    // The length is given in bytes, not characters, as ImmSetCompositionStringW expects.
    DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    ImmSetCompositionStringW(context, SCS_SETSTR, text.data(), bytes, nullptr, 0);
    // CPS_COMPLETE turns the composition string just set into the result string.
    ImmNotifyIME(context, NI_COMPOSITIONSTR, CPS_COMPLETE, 0);
    ImmReleaseContext(window, context);
}

// Each character goes out with its down and up in the same frame, unlike the key command, which
// spreads a press over two frames.
void TypeText(const std::string& utf8) {
    for (wchar_t c : Widen(utf8)) {
        SHORT mapped = VkKeyScanW(c);
        // VkKeyScanW returns -1 when no key makes the character. Only ASCII goes as key presses,
        // and of the modifier bits in the high byte only Shift (bit 0) is pressed.
        if (mapped != -1 && c < 0x80) {
            bool shift = (mapped >> 8) & 1;
            if (shift) Key(VK_SHIFT, true);
            Key(LOBYTE(mapped), true);
            Key(LOBYTE(mapped), false);
            if (shift) Key(VK_SHIFT, false);
            continue;
        }
        // Other characters go as KEYEVENTF_UNICODE packets carrying the UTF-16 unit in wScan. A
        // character outside the basic plane comes from Widen as two surrogate units, each sent as
        // its own down and up.
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wScan = c;
        input.ki.dwFlags = KEYEVENTF_UNICODE;
        SendOne(input);
        input.ki.dwFlags |= KEYEVENTF_KEYUP;
        SendOne(input);
    }
}

// A missing argument gives 0, and so does a non-numeric one. Base 0 lets "0x0D", "015" (octal) and
// "13" all mean 13.
int Arg(const ScriptStep& step, size_t i) { return i < step.args.size() ? std::strtol(step.args[i].c_str(), nullptr, 0) : 0; }

// A real device reset to another back-buffer size, as a game does when its resolution
// changes; the host's screen size follows. Reports reset=<HRESULT>.
void ResetDevice(ScriptContext& context, int width, int height) {
    // Without a device, nothing is reset and nothing is reported.
    if (!context.device) return;
    D3DPRESENT_PARAMETERS params{};
    params.Windowed = TRUE;
    params.SwapEffect = D3DSWAPEFFECT_COPY;
    // X8R8G8B8 keeps 4 bytes per pixel, which is the layout the back-buffer readers in
    // screenshot.cpp copy.
    params.BackBufferFormat = D3DFMT_X8R8G8B8;
    params.BackBufferWidth = width;
    params.BackBufferHeight = height;
    params.hDeviceWindow = context.window;
    params.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    params.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    HRESULT result = context.device->Reset(&params);
    // The host's screen size is written only when the reset worked: width at ScreenSize, height 4
    // bytes after it.
    if (SUCCEEDED(result)) {
        host::At<uint32_t>(host::ScreenSize) = width;
        host::At<uint32_t>(host::ScreenSize + 4) = height;
    }
    char text[16];
    // The HRESULT is written as 8 hex digits; for example, S_OK gives 00000000.
    snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(result));
    context.report("reset", text);
}

std::string BoxText(const ColorBox& box) {
    char text[64];
    snprintf(text, sizeof text, "%d,%d,%d,%d", box.x, box.y, box.width, box.height);
    return text;
}

void ClickBox(const ScriptStep& step, int frame, ScriptContext& context) {
    // The caller checks for exactly 7 arguments, so args[0] exists. It is read as hex, and the
    // colour is matched with a tolerance of 3 per channel.
    uint32_t color = std::strtoul(step.args[0].c_str(), nullptr, 16);
    int minW = Arg(step, 1), maxW = Arg(step, 2), minH = Arg(step, 3), maxH = Arg(step, 4), index = Arg(step, 5);
    int offset = Arg(step, 6);
    int found = 0;
    for (const ColorBox& box : FindColorBoxes(context.device, color, 3)) {
        if (box.width < minW || box.width > maxW || box.height < minH || box.height > maxH) continue;
        // INDEX is zero-based and counts only boxes within the size bounds (inclusive), in
        // FindColorBoxes order. A negative INDEX never matches and reports none.
        if (found++ != index) continue;
        // For a box at x = 100 with width 40: offset 0 clicks at 120, offset 5 at 105, and offset
        // -5 at 135.
        int x = offset == 0 ? box.x + box.width / 2 : (offset > 0 ? box.x + offset : box.x + box.width + offset);
        MoveTo(context.window, x, box.y + box.height / 2);
        Button(MOUSEEVENTF_LEFTDOWN);
        // The release is queued for the next frame, because the overlay reads button state once
        // per frame.
        context.later.emplace(frame + 1, [] { Button(MOUSEEVENTF_LEFTUP); });
        context.report("clicked_box", BoxText(box));
        return;
    }
    context.report("clicked_box", "none");
}

}  // namespace

std::vector<ScriptStep> LoadScript(const std::wstring& path) {
    std::vector<ScriptStep> steps;
    FILE* file = _wfopen(path.c_str(), L"rb");
    // A missing or unreadable script gives no steps, so nothing runs.
    if (!file) return steps;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    fclose(file);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Strips the CR of CRLF line endings so it does not end up in the last argument.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        ScriptStep step;
        // Lines that do not start with an integer frame and a command word are skipped; this
        // covers blank lines and any text used as a comment.
        if (!(words >> step.frame >> step.command)) continue;
        // For type and report, the rest of the line is one argument with its inner spaces kept.
        // For example, "120 report phase menu open" gives args {"phase", "menu open"}. When
        // nothing follows, an empty string is still pushed.
        if (step.command == "type" || step.command == "report") {
            std::string rest;
            if (step.command == "report") {
                std::string key;
                words >> key;
                step.args.push_back(key);
            }
            std::getline(words >> std::ws, rest);
            step.args.push_back(rest);
        } else {
            std::string word;
            while (words >> word) step.args.push_back(word);
        }
        // Steps keep file order, and steps of the same frame run in that order.
        steps.push_back(step);
    }
    return steps;
}

// Returns the largest frame, or 0 for an empty script or one with only negative frames.
int LastScriptFrame(const std::vector<ScriptStep>& steps) {
    int last = 0;
    for (const ScriptStep& step : steps) last = step.frame > last ? step.frame : last;
    return last;
}

void RunScriptStepsAt(int frame, const std::vector<ScriptStep>& steps, ScriptContext& context) {
    // Deferred actions run before this frame's steps, so a release queued last frame lands before
    // any new press.
    auto due = context.later.equal_range(frame);
    for (auto it = due.first; it != due.second; ++it) it->second();
    context.later.erase(due.first, due.second);
    for (const ScriptStep& step : steps) {
        if (step.frame != frame) continue;
        const std::string& c = step.command;
        if (c == "move") MoveTo(context.window, Arg(step, 0), Arg(step, 1));
        else if (c == "click" || c == "rclick" || c == "dblclick") {
            MoveTo(context.window, Arg(step, 0), Arg(step, 1));
            DWORD down = c == "rclick" ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN;
            DWORD up = c == "rclick" ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP;
            Button(down);
            context.later.emplace(frame + 1, [up] { Button(up); });
            if (c == "dblclick") {
                context.later.emplace(frame + 2, [down] { Button(down); });
                context.later.emplace(frame + 3, [up] { Button(up); });
            }
        } else if (c == "down") {
            MoveTo(context.window, Arg(step, 0), Arg(step, 1));
            Button(MOUSEEVENTF_LEFTDOWN);
        } else if (c == "up") {
            MoveTo(context.window, Arg(step, 0), Arg(step, 1));
            Button(MOUSEEVENTF_LEFTUP);
        } else if (c == "xclick") {
            // Any value other than 2 selects XBUTTON1.
            DWORD which = Arg(step, 0) == 2 ? XBUTTON2 : XBUTTON1;
            XButton(MOUSEEVENTF_XDOWN, which);
            context.later.emplace(frame + 1, [which] { XButton(MOUSEEVENTF_XUP, which); });
        } else if (c == "wheel") Wheel(Arg(step, 0));
        else if (c == "key") {
            WORD vk = static_cast<WORD>(Arg(step, 0));
            Key(vk, true);
            context.later.emplace(frame + 1, [vk] { Key(vk, false); });
        }
        else if (c == "keydown") Key(static_cast<WORD>(Arg(step, 0)), true);
        else if (c == "keyup") Key(static_cast<WORD>(Arg(step, 0)), false);
        else if (c == "type" && !step.args.empty()) TypeText(step.args[0]);
        else if (c == "ime" && !step.args.empty()) CommitThroughInputMethod(context.window, step.args[0]);
        else if (c == "png" && !step.args.empty())
            context.report("png_" + step.args[0], SaveBackBufferPng(context.device, context.dir + Widen(step.args[0]) + L".png") ? "1" : "0");
        else if (c == "pixel") {
            char value[16];
            // A failed read returns -1, which the mask turns into FFFFFF, so it reports the same
            // as a white pixel.
            snprintf(value, sizeof value, "%06llX", ReadBackBufferPixel(context.device, Arg(step, 0), Arg(step, 1)) & 0xFFFFFF);
            context.report("pixel_" + step.args[0] + "_" + step.args[1], value);
        } else if (c == "report" && step.args.size() == 2) context.report(step.args[0], step.args[1]);
        else if (c == "reset" && step.args.size() == 2) ResetDevice(context, Arg(step, 0), Arg(step, 1));
        else if (c == "boxes" && !step.args.empty()) {
            // Each area gets its own box line; when nothing matches, no line is written.
            for (const ColorBox& box : FindColorBoxes(context.device, std::strtoul(step.args[0].c_str(), nullptr, 16), 3))
                context.report("box", BoxText(box));
        } else if (c == "click-box" && step.args.size() == 7) ClickBox(step, frame, context);
        else if (context.extra.count(c)) context.extra[c](step);
        else context.report("script_error", "unknown command " + c);
    }
}

}  // namespace standin
