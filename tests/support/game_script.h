#pragma once
// The script the game stand-in plays (script.txt), built line by line, and the colours its
// waits and scans name. Shared by the game scenarios and the benchmarks that run the stand-in.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/call_conv.h"
#include "test_support.h"

namespace testsupport {

// Script lines "<frame> <command>", each a number of frames after the one before.
class GameScript {
public:
    GameScript& Then(int frames, const std::string& command) {
        frame_ += frames;
        text_ += std::to_string(frame_) + " " + command + "\n";
        return *this;
    }
    // The hot key with the default keys: Tab while left Shift is held.
    GameScript& HotKey() { return Then(1, "keydown 160").Then(1, "key 9").Then(2, "keyup 160"); }
    const std::string& Text() const { return text_; }

private:
    int frame_ = 0;
    std::string text_;
};

// A colour as the stand-in's script names it: "RRGGBB".
inline std::string Hex(uint32_t colour) {
    char text[8];
    snprintf(text, sizeof text, "%06X", colour & 0xFFFFFF);
    return text;
}

// The engine stand-in's built library, below the build tree.
inline std::wstring EngineStandInPath() { return BinDir() + L"testbed\\engine\\standin\\libcef.dll"; }

// The colour the engine stand-in paints a page in (0xRRGGBB); 0 without the stand-in.
inline uint32_t PageColour(const std::string& url) {
    HMODULE engine = LoadLibraryW(EngineStandInPath().c_str());
    if (!engine) return 0;
    auto colourOf = reinterpret_cast<uint32_t(ORV_CDECL*)(const char*)>(GetProcAddress(engine, "StandIn_PageColor"));
    uint32_t colour = colourOf ? colourOf(url.c_str()) & 0xFFFFFF : 0;
    FreeLibrary(engine);
    return colour;
}

}  // namespace testsupport
