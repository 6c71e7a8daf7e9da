#include "scenario_probes.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <vector>

#include "../engine/standin_control.h"
#include "core/host_interface.h"
#include "dialog_shape.h"
#include "host_memory.h"
#include "screenshot.h"
#include "thread_watch.h"

namespace standin {
namespace {

constexpr DWORD WaitLimitMs = 20000;  // a hang guard; a wait normally ends within frames
// This is the per-channel difference allowed by Near and passed to FindColorBoxes. With 3,
// 0x102030 and 0x132233 still match.
constexpr int ColourTolerance = 3;
// Both run finders drop runs shorter than this, so stretches of one or two pixels are never
// reported.
constexpr int ShortestRun = 3;

// Only one wait exists at a time: each wait command replaces whatever Wait held, including its
// condition.
struct PendingWait {
    bool active = false;
    std::string description;
    std::function<bool()> done;
    DWORD started = 0;
    DWORD limitMs = 0;
};
PendingWait Wait;
// This is a floor for every wait's limit in milliseconds. StartWait takes the larger of this and
// the command's own limit.
DWORD ShortestWaitLimitMs = 0;  // raised by "waitlimit"

// Holds space-separated tokens added by Append; it is emptied each time gamemessages reports it.
std::string GameMessages;

// The engine stand-in's extra exports, from the library the module loaded.
struct EngineStandIn {
    StandInGetRecordsFunction records = nullptr;
    StandInClearRecordsFunction clear = nullptr;
    StandInDriveFunction drive = nullptr;
    StandInQueryFunction query = nullptr;

    // Binding happens once: a non-null records marks success, so later calls return at once. If
    // any export is missing, records is reset so the next call tries again. The other pointers are
    // only used after Bind returns true.
    bool Bind() {
        if (records) return true;
        // The library is looked up only among modules already loaded; nothing here loads it.
        HMODULE engine = GetModuleHandleW(L"libcef.dll");
        if (!engine) return false;
        records = reinterpret_cast<StandInGetRecordsFunction>(GetProcAddress(engine, "StandIn_GetRecords"));
        clear = reinterpret_cast<StandInClearRecordsFunction>(GetProcAddress(engine, "StandIn_ClearRecords"));
        drive = reinterpret_cast<StandInDriveFunction>(GetProcAddress(engine, "StandIn_Drive"));
        query = reinterpret_cast<StandInQueryFunction>(GetProcAddress(engine, "StandIn_Query"));
        if (records && clear && drive && query) return true;
        records = nullptr;
        return false;
    }
    std::string Records() {
        if (!Bind()) return std::string();
        // Two calls are made. The first, with no buffer, is taken as the length needed, and one
        // byte is added for a terminator. The second call's return then trims the string: a first
        // answer of 40 gives a 41-byte buffer, cut to whatever the second call returns.
        std::string text(records(nullptr, 0) + 1, '\0');
        text.resize(records(&text[0], text.size()));
        return text;
    }
    std::string Query(const std::string& question) {
        if (!Bind()) return std::string();
        // Same sizing as Records, with the question passed to both calls.
        std::string text(query(question.c_str(), nullptr, 0) + 1, '\0');
        text.resize(query(question.c_str(), &text[0], text.size()));
        return text;
    }
};
// Shared by every command and wait, so the binding made by one serves all the others.
EngineStandIn Engine;

// The module's exported interface, as another plug-in sees it: an object whose first field is
// its table of thiscall methods; IsEngineReady is the fourth, GetState the sixth.
struct ModuleInterface {
    struct Object {
        void* const* methods;
    };
#if defined(__i386__)
    using IsEngineReadyMethod = bool(__attribute__((thiscall)) *)(Object*);
    using GetStateMethod = int32_t(__attribute__((thiscall)) *)(Object*);
#else
    using IsEngineReadyMethod = bool (*)(Object*);
    using GetStateMethod = int32_t (*)(Object*);
#endif
    // The module and its export are looked up on each call, so a wait sees the module once it is
    // loaded. The result is null when either is absent.
    static Object* Get() {
        HMODULE module = GetModuleHandleW(L"orvelane.asi");
        auto get = module ? reinterpret_cast<Object* (*)()>(GetProcAddress(module, "Orvelane_Get")) : nullptr;
        return get ? get() : nullptr;
    }
    static bool EngineReady() {
        Object* object = Get();
        // No object counts as not ready; the method runs only when the object exists.
        return object && reinterpret_cast<IsEngineReadyMethod>(object->methods[3])(object);
    }
    // The overlay's state, or -1 without the module.
    static int32_t State() {
        Object* object = Get();
        return object ? reinterpret_cast<GetStateMethod>(object->methods[5])(object) : -1;
    }
};

// waitdialog requires this value from ModuleInterface::State before it looks for the dialog on
// screen.
constexpr int32_t DialogState = 7;

// One dialog on screen in the colour of its title bar and buttons: exactly one title bar
// (wider than a button, a title row high) and `buttons` buttons.
bool ShowsDialog(IDirect3DDevice9* device, uint32_t colour, int buttons) {
    if (!device) return false;
    int titles = 0, found = 0;
    // Boxes that are neither title-bar nor button shaped are ignored, so other shapes in the same
    // colour do not spoil the match; a second title bar does.
    for (const ColorBox& box : FindColorBoxes(device, colour, ColourTolerance)) {
        if (IsDialogTitleBar(box.width, box.height)) ++titles;
        else if (IsDialogButton(box.width, box.height)) ++found;
    }
    return titles == 1 && found == buttons;
}

// Joins the args from index first onward with single spaces: args a b c with first 1 give "b c",
// and a first past the end gives an empty string.
std::string Rest(const ScriptStep& step, size_t first) {
    std::string text;
    for (size_t i = first; i < step.args.size(); ++i) text += (i > first ? " " : "") + step.args[i];
    return text;
}

// This is the wait's description, so a timeout report names the command and its arguments.
std::string CommandLine(const ScriptStep& step) { return step.command + " " + Rest(step, 0); }

// Base 0 accepts decimal, 0x hex and leading-zero octal: "0x10" gives 16 and "010" gives 8. A
// missing argument or text with no number gives 0.
int Arg(const ScriptStep& step, size_t i) {
    return i < step.args.size() ? static_cast<int>(std::strtol(step.args[i].c_str(), nullptr, 0)) : 0;
}

// Overwrites any wait still pending. The limit is the larger of the command's own and
// ShortestWaitLimitMs: after waitlimit 30, a default wait gets 30000 ms, not 20000.
void StartWait(const ScriptStep& step, std::function<bool()> done, DWORD limitMs = WaitLimitMs) {
    Wait.active = true;
    Wait.limitMs = limitMs > ShortestWaitLimitMs ? limitMs : ShortestWaitLimitMs;
    Wait.description = CommandLine(step);
    Wait.done = std::move(done);
    // ScriptHeld compares against this start by unsigned subtraction, so the elapsed time stays
    // correct across the tick counter's wrap.
    Wait.started = GetTickCount();
}

// ---- back buffer ----------------------------------------------------------------------------

// One row of the back buffer as 0xRRGGBB values.
bool ReadRow(IDirect3DDevice9* device, int y, std::vector<uint32_t>& row) {
    if (!device) return false;
    IDirect3DSurface9* backBuffer = nullptr;
    if (FAILED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer))) return false;
    D3DSURFACE_DESC desc;
    backBuffer->GetDesc(&desc);
    IDirect3DSurface9* copy = nullptr;
    // An out-of-range y fails before any copy is made. Otherwise the back buffer is copied with
    // GetRenderTargetData into a system-memory surface of the same size and format, which can then
    // be locked for reading.
    bool ok = y >= 0 && static_cast<UINT>(y) < desc.Height &&
              SUCCEEDED(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                            &copy, nullptr)) &&
              SUCCEEDED(device->GetRenderTargetData(backBuffer, copy));
    D3DLOCKED_RECT locked;
    if (ok && SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
        // Rows are Pitch bytes apart, which can exceed Width times 4, so the row start uses Pitch.
        // Each pixel is read as one 32-bit value.
        const auto* pixels = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch);
        row.assign(pixels, pixels + desc.Width);
        // Drops the top byte so values compare as 0xRRGGBB whatever the fourth channel holds.
        for (uint32_t& pixel : row) pixel &= 0xFFFFFF;
        copy->UnlockRect();
    } else {
        ok = false;
    }
    // Both surfaces are released on every path, and row is left untouched when the read fails.
    if (copy) copy->Release();
    backBuffer->Release();
    return ok;
}

// Blue, green and red are compared separately, and each must differ by at most ColourTolerance:
// 0x808080 against 0x838080 passes, against 0x848080 fails.
bool Near(uint32_t a, uint32_t b) {
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > ColourTolerance)
            return false;
    return true;
}

struct Run {
    int first, last;
    uint32_t colour;
};

// Runs of one exact colour between x0 and x1 inclusive.
std::vector<Run> ColourRuns(const std::vector<uint32_t>& row, int x0, int x1) {
    // x0 and x1 are clamped to the row; an empty row or x0 past x1 yields no runs. Each run is a
    // maximal stretch equal to its first pixel, so scanning 10 20 20 20 30 from 0 gives the single
    // run 1-3.
    std::vector<Run> runs;
    x0 = x0 < 0 ? 0 : x0;
    x1 = x1 >= static_cast<int>(row.size()) ? static_cast<int>(row.size()) - 1 : x1;
    for (int x = x0; x <= x1;) {
        int end = x;
        while (end + 1 <= x1 && row[end + 1] == row[x]) ++end;
        if (end - x + 1 >= ShortestRun) runs.push_back({x, end, row[x]});
        x = end + 1;
    }
    return runs;
}

// Runs of pixels close to a colour.
std::vector<Run> MatchingRuns(const std::vector<uint32_t>& row, uint32_t colour) {
    // Unlike ColourRuns, pixels are grouped by nearness to the target rather than equality with
    // each other, so a run may mix close shades. Every run records the target colour, not the
    // pixels' own colours.
    std::vector<Run> runs;
    int width = static_cast<int>(row.size());
    for (int x = 0; x < width;) {
        if (!Near(row[x], colour)) {
            ++x;
            continue;
        }
        int end = x;
        while (end + 1 < width && Near(row[end + 1], colour)) ++end;
        if (end - x + 1 >= ShortestRun) runs.push_back({x, end, colour});
        x = end + 1;
    }
    return runs;
}

// Gives six upper-case hex digits, zero padded, so 0x00FF00 gives 00FF00. Those digits and the
// terminator fit the buffer.
std::string Hex(uint32_t colour) {
    char text[8];
    snprintf(text, sizeof text, "%06X", colour & 0xFFFFFF);
    return text;
}

// ---- input ----------------------------------------------------------------------------------

void SendMouse(DWORD flags, LONG dx = 0, LONG dy = 0) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = dx;
    input.mi.dy = dy;
    input.mi.dwFlags = flags;
    // The event joins the system input stream; whether SendInput accepted it is not checked.
    SendInput(1, &input, sizeof input);
}

// Converts client coordinates to screen ones, then to the 0 to 65535 absolute scale. On a screen
// 1920 wide, x 960 gives 960 times 65535 over 1919 plus 0.5, which is 32785.
void MoveTo(HWND window, int x, int y) {
    POINT point{x, y};
    ClientToScreen(window, &point);
    SendMouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE,
              static_cast<LONG>((point.x * 65535.0) / (GetSystemMetrics(SM_CXSCREEN) - 1) + 0.5),
              static_cast<LONG>((point.y * 65535.0) / (GetSystemMetrics(SM_CYSCREEN) - 1) + 0.5));
}

void OnRun(const ScriptStep& step, ScriptContext& context, bool click) {
    // Arguments are the row y, the hex colour, the run index and the offset; missing ones read as
    // 0, and a missing colour parses as 0.
    int y = Arg(step, 0), index = Arg(step, 2), offset = Arg(step, 3);
    uint32_t colour = static_cast<uint32_t>(std::strtoul(step.args.size() > 1 ? step.args[1].c_str() : "", nullptr, 16));
    std::vector<uint32_t> row;
    std::vector<Run> runs;
    if (ReadRow(context.device, y, row)) runs = MatchingRuns(row, colour);
    // A negative index counts from the end, so -1 picks the last run. A failed row read leaves no
    // runs, which reports none.
    if (index < 0) index += static_cast<int>(runs.size());
    if (index < 0 || index >= static_cast<int>(runs.size())) {
        context.report("run", "none");
        return;
    }
    const Run& run = runs[index];
    // Offset 0 aims at the run's middle; a positive offset counts in from the first pixel, a
    // negative one back from one past the last. For run 100-109, offset 0 gives 104, 2 gives 102,
    // and -2 gives 108.
    int x = offset == 0 ? (run.first + run.last) / 2 : (offset > 0 ? run.first + offset : run.last + 1 + offset);
    MoveTo(context.window, x, y);
    if (click) {
        SendMouse(MOUSEEVENTF_LEFTDOWN);
        // The release is queued for frame step.frame + 1, so the press and the release fall on
        // separate frames.
        context.later.emplace(step.frame + 1, [] { SendMouse(MOUSEEVENTF_LEFTUP); });
    }
    context.report("run", std::to_string(run.first) + "-" + std::to_string(run.last));
}

// ---- host -----------------------------------------------------------------------------------

std::string PatchState() {
    // Every cursor patch site is compared with both its held and its released bytes. The result is
    // held only if all sites match held, released only if all match released, and mixed otherwise.
    // With no patches both flags stay true and held wins.
    bool allHeld = true, allReleased = true;
    for (const host::CodePatch& patch : host::CursorPatches) {
        const void* site = reinterpret_cast<const void*>(patch.address);
        allHeld = allHeld && memcmp(site, patch.held, patch.length) == 0;
        allReleased = allReleased && memcmp(site, patch.released, patch.length) == 0;
    }
    return allHeld ? "held" : allReleased ? "released" : "mixed";
}

// The cursor display count of this thread, left as it was.
int CursorDisplayCount() {
    // ShowCursor returns the count after its change, so showing then hiding reads the count and
    // restores it. A count of -1 makes the first call return 0, giving -1.
    int count = ShowCursor(TRUE) - 1;
    ShowCursor(FALSE);
    return count;
}

// The game thread's cursor by its system name.
std::string CursorName(HCURSOR cursor) {
    struct Named {
        LPCWSTR id;
        const char* name;
    };
    const Named names[] = {{IDC_ARROW, "arrow"}, {IDC_HAND, "hand"}, {IDC_IBEAM, "ibeam"}, {IDC_WAIT, "wait"},
                           {IDC_CROSS, "cross"}, {IDC_SIZEALL, "sizeall"}, {IDC_SIZEWE, "sizewe"}, {IDC_SIZENS, "sizens"}};
    // Each entry is compared with the shared system cursor that LoadCursorW returns for a null
    // instance. A null cursor is named none, and any other unmatched handle other.
    for (const Named& named : names)
        if (cursor == LoadCursorW(nullptr, named.id)) return named.name;
    return cursor ? "other" : "none";
}

// Newlines become the two characters backslash and n, and carriage returns are dropped, so a
// file's text fits one report line: a CR LF b becomes a\nb.
std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += "\\n";
        else if (c != '\r') out += c;
    }
    return out;
}

// ---- commands -------------------------------------------------------------------------------

void AddWaits(ScriptContext& context) {
    context.extra["waitlimit"] = [](const ScriptStep& step) {
        // The argument is in seconds and is stored as milliseconds. It stays in force for every
        // later wait until set again, and 0 removes the floor.
        ShortestWaitLimitMs = static_cast<DWORD>(Arg(step, 0)) * 1000;
    };
    // The game runs on for that many milliseconds: the time a player takes, not a state.
    context.extra["waitms"] = [](const ScriptStep& step) {
        DWORD start = GetTickCount(), ms = static_cast<DWORD>(Arg(step, 0));
        // The guard is the wait's own length plus one second, so only a stalled loop makes it time
        // out, unless waitlimit sets a higher floor.
        StartWait(step, [start, ms] { return GetTickCount() - start >= ms; }, ms + 1000);
    };
    context.extra["waitengine"] = [&context](const ScriptStep& step) {
        HWND window = context.window;
        StartWait(step, [window] {
            if (!Engine.Bind()) return false;
            SendMessageW(window, WM_NULL, 0, 0);  // passes the module's window hook
            return std::atoll(Engine.Query("loop-work").c_str()) > 0;
        });
    };
    // Any engine: until the module's exported interface says the engine is ready (a first
    // start may download and start a browser first, hence the longer guard).
    context.extra["waitready"] = [&context](const ScriptStep& step) {
        HWND window = context.window;
        StartWait(step, [window] {
            SendMessageW(window, WM_NULL, 0, 0);
            return ModuleInterface::EngineReady();
        }, 120000);
    };
    context.extra["waitstate"] = [](const ScriptStep& step) {
        // Without the module State returns -1, so waitstate -1 ends at once while the module is
        // absent.
        int32_t wanted = Arg(step, 0);
        StartWait(step, [wanted] { return ModuleInterface::State() == wanted; });
    };
    // A dialog the overlay is showing (not the installer's window) with that many buttons,
    // seen on two frames in a row, so that it stands where it was placed.
    context.extra["waitdialog"] = [&context](const ScriptStep& step) {
        uint32_t colour = static_cast<uint32_t>(std::strtoul(step.args.empty() ? "" : step.args[0].c_str(), nullptr, 16));
        int buttons = Arg(step, 1);
        // The counter sits behind a shared pointer so the copied condition can update it between
        // polls. Any poll without the dialog resets it to 0.
        auto seen = std::make_shared<int>(0);
        StartWait(step, [&context, colour, buttons, seen] {
            // State is checked first, so the back buffer is read only while the overlay reports
            // its dialog state.
            bool shown = ModuleInterface::State() == DialogState && ShowsDialog(context.device, colour, buttons);
            *seen = shown ? *seen + 1 : 0;
            return *seen >= 2;
        });
    };
    context.extra["waitquery"] = [](const ScriptStep& step) {
        std::string op = step.args.empty() ? "" : step.args[0];
        long long wanted = Arg(step, 1);
        std::string question = Rest(step, 2);
        StartWait(step, [op, wanted, question] {
            std::string answer = Engine.Query(question);
            // An empty answer, from an unbound engine or an empty reply, keeps waiting rather than
            // reading as 0. Any op other than ge means equality.
            if (answer.empty()) return false;
            long long value = std::atoll(answer.c_str());
            return op == "ge" ? value >= wanted : value == wanted;
        });
    };
    // One loop registers both waitpixel, which ends when the pixel is near the colour, and
    // waitnopixel, which ends when it is not; each captures its own wanted by value.
    for (bool wanted : {true, false}) {
        context.extra[wanted ? "waitpixel" : "waitnopixel"] = [&context, wanted](const ScriptStep& step) {
            int x = Arg(step, 0), y = Arg(step, 1);
            uint32_t colour = static_cast<uint32_t>(std::strtoul(step.args.size() > 2 ? step.args[2].c_str() : "", nullptr, 16));
            StartWait(step, [&context, x, y, colour, wanted] {
                std::vector<uint32_t> row;
                // A failed read or an x outside the row keeps either wait going, waitnopixel
                // included.
                if (!ReadRow(context.device, y, row) || x < 0 || x >= static_cast<int>(row.size())) return false;
                return Near(row[x], colour) == wanted;
            });
        };
    }
}

// Double-clicks until a pixel has about a colour. A double-click is two presses within a
// time the overlay measures; under load two frames may take longer, so a missed one is tried
// again. After a hit no further press is sent: the pixel is checked before the next attempt.
void AddDoubleClickWait(ScriptContext& context) {
    context.extra["waitdblclick"] = [&context](const ScriptStep& step) {
        // The point at x and y is clicked, the pixel at px and py is checked, and the fifth
        // argument is the hex colour.
        int x = Arg(step, 0), y = Arg(step, 1), px = Arg(step, 2), py = Arg(step, 3);
        uint32_t colour = static_cast<uint32_t>(std::strtoul(step.args.size() > 4 ? step.args[4].c_str() : "", nullptr, 16));
        auto phase = std::make_shared<int>(0);
        StartWait(step, [&context, x, y, px, py, colour, phase] {
            // phase counts polls. Modulo 8, polls 0 to 3 send move and down, up, down, up; polls 4
            // to 7 only check the pixel; and poll 8 starts a new attempt.
            switch ((*phase)++ % 8) {
            case 0: MoveTo(context.window, x, y); SendMouse(MOUSEEVENTF_LEFTDOWN); return false;
            case 1: case 3: SendMouse(MOUSEEVENTF_LEFTUP); return false;
            case 2: SendMouse(MOUSEEVENTF_LEFTDOWN); return false;
            default: break;  // pauses, so that attempts do not pair with each other
            }
            // Read only between attempts: a read of the back buffer slows the frame down.
            std::vector<uint32_t> row;
            return ReadRow(context.device, py, row) && px >= 0 && px < static_cast<int>(row.size()) && Near(row[px], colour);
        });
    };
}

void AddEngineCommands(ScriptContext& context) {
    context.extra["records"] = [&context](const ScriptStep& step) {
        // A prefix of - or no argument reports every record line; otherwise only lines starting
        // with the prefix are reported, joined with " | ".
        std::string prefix = step.args.empty() ? "-" : step.args[0];
        std::istringstream lines(Engine.Records());
        std::string matching;
        for (std::string line; std::getline(lines, line);)
            if (prefix == "-" || line.compare(0, prefix.size(), prefix) == 0)
                matching += (matching.empty() ? "" : " | ") + line;
        context.report("records", matching);
    };
    context.extra["clearrecords"] = [](const ScriptStep&) {
        if (Engine.Bind()) Engine.clear();
    };
    context.extra["drive"] = [&context](const ScriptStep& step) {
        std::string command = Rest(step, 0);
        // Reports 1 only when the engine is bound and its drive export returns exactly 1. The
        // whole argument list is passed as one command line.
        context.report("drive", Engine.Bind() && Engine.drive(command.c_str()) == 1 ? "1" : "0");
    };
    context.extra["query"] = [&context](const ScriptStep& step) {
        std::string question = Rest(step, 0);
        // Reported as question:answer; an unbound engine leaves the answer after the colon empty.
        context.report("query", question + ":" + Engine.Query(question));
    };
}

void AddHostCommands(ScriptContext& context) {
    context.extra["gamemessages"] = [&context](const ScriptStep&) {
        context.report("game_messages", GameMessages);
        // Reading empties the buffer, so each report holds only the messages since the previous
        // one.
        GameMessages.clear();
    };
    context.extra["hostcursor"] = [&context](const ScriptStep&) {
        context.report("patches", PatchState());
        // These are the counts the host stubs keep in Calls, written as first,second.
        context.report("cursor_calls", std::to_string(Calls.cursorFirst) + "," + std::to_string(Calls.cursorSecond));
        // The count belongs to the thread that runs this command.
        context.report("cursor_count", std::to_string(CursorDisplayCount()));
    };
    context.extra["cursor"] = [&context](const ScriptStep&) { context.report("cursor", CursorName(GetCursor())); };
    context.extra["waitcursor"] = [](const ScriptStep& step) {
        std::string wanted = step.args.empty() ? "" : step.args[0];
        // Polls GetCursor until its name equals the argument. CursorName never returns an empty
        // name, so with no argument the wait ends only at its limit.
        StartWait(step, [wanted] { return CursorName(GetCursor()) == wanted; });
    };
    context.extra["notifycalls"] = [&context](const ScriptStep&) {
        context.report("notify_calls_now", std::to_string(Calls.notifyMethod));
    };
}

// Widens each byte on its own, so only ASCII text comes through unchanged.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Reads in binary 4096-byte chunks. A file that cannot be opened gives an empty string, the same
// as an empty file.
std::string ReadWholeFile(const std::wstring& path) {
    std::string text;
    if (FILE* file = _wfopen(path.c_str(), L"rb")) {
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
        fclose(file);
    }
    return text;
}

void AddFileCommands(ScriptContext& context) {
    context.extra["deletefile"] = [&context](const ScriptStep& step) {
        // The argument is appended to context.dir as is, with no separator added; this form of
        // path is used by every file command.
        if (!step.args.empty()) DeleteFileW((context.dir + Wide(step.args[0])).c_str());
    };
    context.extra["mark"] = [&context](const ScriptStep& step) {
        if (step.args.empty()) return;
        // Creates an empty file, or truncates an existing one, and closes it at once, leaving just
        // its existence as a marker.
        HANDLE file = CreateFileW((context.dir + Wide(step.args[0])).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    };
    context.extra["hasfile"] = [&context](const ScriptStep& step) {
        if (step.args.empty()) return;
        DWORD attributes = GetFileAttributesW((context.dir + Wide(step.args[0])).c_str());
        // Any existing path, file or directory alike, reports 1.
        context.report("hasfile_" + step.args[0], attributes == INVALID_FILE_ATTRIBUTES ? "0" : "1");
    };
    context.extra["file"] = [&context](const ScriptStep& step) {
        if (step.args.empty()) return;
        context.report("file_" + step.args[0], Escaped(ReadWholeFile(context.dir + Wide(step.args[0]))));
    };
    context.extra["waitfile"] = [&context](const ScriptStep& step) {
        std::wstring path = context.dir + Wide(step.args.empty() ? "" : step.args[0]);
        std::string text = Rest(step, 1);
        // The whole file is re-read on each poll until it contains the text, which is the
        // arguments after the file name joined by spaces.
        StartWait(step, [path, text] { return ReadWholeFile(path).find(text) != std::string::npos; });
    };
}

void AddScreenCommands(ScriptContext& context) {
    context.extra["scan"] = [&context](const ScriptStep& step) {
        int y = Arg(step, 0);
        std::vector<uint32_t> row;
        std::string text;
        // scan y x0 x1 lists exact-colour runs as first-last:RRGGBB; a failed read reports an
        // empty list.
        if (ReadRow(context.device, y, row))
            for (const Run& run : ColourRuns(row, Arg(step, 1), Arg(step, 2)))
                text += (text.empty() ? "" : " ") + std::to_string(run.first) + "-" + std::to_string(run.last) + ":" +
                        Hex(run.colour);
        context.report("scan_" + std::to_string(y), text);
    };
    context.extra["clickhere"] = [&context](const ScriptStep& step) {
        // Presses wherever the cursor already is, with the release queued for the next frame as in
        // OnRun.
        SendMouse(MOUSEEVENTF_LEFTDOWN);
        context.later.emplace(step.frame + 1, [] { SendMouse(MOUSEEVENTF_LEFTUP); });
    };
    context.extra["moverun"] = [&context](const ScriptStep& step) { OnRun(step, context, false); };
    context.extra["clickrun"] = [&context](const ScriptStep& step) { OnRun(step, context, true); };
}

// ---- clipboard ------------------------------------------------------------------------------

std::wstring WideFromUtf8(const std::string& text) {
    // The output is sized first and converted second; empty input gives an empty string.
    int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(units > 0 ? static_cast<size_t>(units) : 0, L'\0');
    if (units > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], units);
    return out;
}

// The clipboard's Unicode text; false while another program holds it.
bool ReadClipboard(HWND window, std::wstring* text) {
    if (!OpenClipboard(window)) return false;
    text->clear();
    // With no Unicode text on the clipboard this still returns true with an empty text, the same
    // result as an empty string on the clipboard.
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* units = static_cast<const wchar_t*>(GlobalLock(data))) *text = units;
        GlobalUnlock(data);
    }
    CloseClipboard();
    return true;
}

bool WriteClipboard(HWND window, const std::wstring& text) {
    if (!OpenClipboard(window)) return false;
    bool written = false;
    if (EmptyClipboard()) {
        // The size includes the terminating null, so 3 characters take 8 bytes.
        size_t bytes = (text.size() + 1) * sizeof(wchar_t);
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
        if (void* target = block ? GlobalLock(block) : nullptr) {
            memcpy(target, text.c_str(), bytes);
            GlobalUnlock(block);
            written = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
        }
        // After a successful SetClipboardData the system owns the block; it is freed here only
        // when allocation, locking or handing it over failed.
        if (!written && block) GlobalFree(block);
    }
    CloseClipboard();
    return written;
}

//   setclipboard UTF8-TEXT   puts the text on the clipboard (reports clipboard_set=1|0)
//   waitclipboard UTF8-TEXT  until the clipboard holds exactly that text ("\n" for a line break)
void AddClipboardCommands(ScriptContext& context) {
    context.extra["setclipboard"] = [&context](const ScriptStep& step) {
        context.report("clipboard_set", WriteClipboard(context.window, WideFromUtf8(Rest(step, 0))) ? "1" : "0");
    };
    context.extra["waitclipboard"] = [&context](const ScriptStep& step) {
        std::string wanted = Rest(step, 0);
        // Each backslash-n typed in the script becomes CR LF, so "a\nb" matches clipboard text a,
        // CR LF, b.
        for (size_t at; (at = wanted.find("\\n")) != std::string::npos;) wanted.replace(at, 2, "\r\n");
        std::wstring expected = WideFromUtf8(wanted);
        HWND window = context.window;
        StartWait(step, [window, expected] {
            std::wstring text;
            return ReadClipboard(window, &text) && text == expected;
        });
    };
}

void Append(const char* kind, WPARAM code) {
    char text[16];
    // Mouse messages pass code -1 and give the kind alone; the others give kind:code with at least
    // two hex digits, such as KD:41. The longest kind plus any 32-bit code fits the 16 bytes.
    snprintf(text, sizeof text, code == static_cast<WPARAM>(-1) ? "%s" : "%s:%02X", kind, static_cast<unsigned>(code));
    if (!GameMessages.empty()) GameMessages += ' ';
    GameMessages += text;
}

}  // namespace

// Adds every command group defined here; the memory command and the worker waits have their own
// register functions.
void RegisterProbes(ScriptContext& context) {
    AddWaits(context);
    AddDoubleClickWait(context);
    AddEngineCommands(context);
    AddHostCommands(context);
    AddFileCommands(context);
    AddScreenCommands(context);
    AddClipboardCommands(context);
}

// Polls the single pending wait. A met condition clears it; otherwise, once limitMs has passed, it
// reports wait_timeout with the command line and clears it. The condition is checked before the
// limit, so a condition met late still counts as success. Returns true only while the wait stays
// pending, so a timeout releases the script just as success does.
bool ScriptHeld(ScriptContext& context) {
    if (!Wait.active) return false;
    if (Wait.done()) {
        Wait.active = false;
    } else if (GetTickCount() - Wait.started > Wait.limitMs) {
        context.report("wait_timeout", Wait.description);
        Wait.active = false;
    }
    return Wait.active;
}

void NoteGameMessage(UINT message, WPARAM wParam) {
    const WPARAM none = static_cast<WPARAM>(-1);
    // Key and character messages record their wParam in hex, button and wheel messages record only
    // their kind, and any other message is ignored: a key down with wParam 0x41 adds KD:41.
    switch (message) {
    case WM_KEYDOWN: Append("KD", wParam); break;
    case WM_KEYUP: Append("KU", wParam); break;
    case WM_CHAR: Append("CH", wParam); break;
    case WM_SYSKEYDOWN: Append("SKD", wParam); break;
    case WM_SYSKEYUP: Append("SKU", wParam); break;
    case WM_SYSCHAR: Append("SCH", wParam); break;
    case WM_LBUTTONDOWN: Append("LD", none); break;
    case WM_LBUTTONUP: Append("LU", none); break;
    case WM_RBUTTONDOWN: Append("RD", none); break;
    case WM_RBUTTONUP: Append("RU", none); break;
    case WM_MBUTTONDOWN: Append("MD", none); break;
    case WM_MBUTTONUP: Append("MU", none); break;
    case WM_MOUSEWHEEL: Append("WH", none); break;
    default: break;
    }
}

void RegisterWorkerWait(ScriptContext& context) {
    context.extra["waitworkerend"] = [](const ScriptStep& step) {
        // Ends once at least one watched thread has started and every started one has ended; while
        // none has started it waits until the limit.
        StartWait(step, [] {
            int started = WatchedThreadsStarted();
            return started > 0 && WatchedThreadsEnded() == started;
        });
    };
    context.extra["workerthreads"] = [&context](const ScriptStep&) {
        // Reported as started,ended.
        context.report("worker_threads", std::to_string(WatchedThreadsStarted()) + "," + std::to_string(WatchedThreadsEnded()));
    };
}

}  // namespace standin
