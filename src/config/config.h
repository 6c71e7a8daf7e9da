#pragma once
// The user's settings in memory and their file "orvelane.json".
#include <cstdint>
#include <string>

struct PluginConfigRecord {
    struct Rect { float x, y, w, h; };

    bool DarkTheme = false;
    bool AssetsChecking = true;
    uint8_t MainKey = 0x09;      // "tab"
    uint8_t ModifierKey = 0xA0;  // "lshift"; 0 = none
    std::string ChatCommand = "orv";  // at most 30 bytes
    Rect WindowRect = {0.0f, -1000.0f, 1280.0f, 770.0f};  // y below -500: open centred
    uint8_t ViewAlpha = 255;     // 128..255
    std::string Homepage = "https://www.google.com/";
    std::string SearchUrl = "https://www.google.com/search?q=";
    bool EnableAutoplay = true;
    bool EnableMediaStream = false;
    bool ShowFpsCounter = false;
};

// Module-level settings, read directly by the parts that use them.
extern PluginConfigRecord PluginConfig;

// Reads the file into PluginConfig; whatever cannot be applied keeps its current value.
void LoadConfig(const std::wstring& path);
// Writes PluginConfig to the file; a file that cannot be opened is left as it was.
void SaveConfig(const std::wstring& path);
