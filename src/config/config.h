#pragma once
// The user's settings in memory and their file "orvelane.json".
#include <windows.h>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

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
    // The zoom the player chose for each site (host and port) other than 100 %, in percent.
    std::map<std::string, int> SiteZoom;
    // The tabs open when the game closed come back at the next start.
    bool RestoreTabs = true;
    // Those tabs: their addresses in order, and which of them was active. Empty while
    // RestoreTabs is off.
    struct OpenTabList {
        std::vector<std::string> addresses;
        size_t active = 0;
    };
    OpenTabList OpenTabs;
    // Chinese, Japanese or Korean glyphs from a system font: "auto" (by the system's language),
    // "off", "chinese-simplified", "chinese-traditional", "japanese" or "korean".
    std::string CjkGlyphs = "auto";
};

// At most this many tabs, each address at most this long, are kept for the next start.
constexpr size_t MaxSavedTabs = 20;
constexpr size_t MaxSavedTabAddressBytes = 8192;
// Whether an address may be kept for the next start: not empty, within the length, no control
// characters.
bool IsSavableTabAddress(const std::string& address);

// At most this many sites keep their zoom; a new one beyond it replaces one of them.
constexpr size_t MaxSiteZooms = 500;
// The zoom of a site (100 when none was chosen), and the player's choice for it.
int SiteZoomPercent(const std::string& site);
void RememberSiteZoom(const std::string& site, int percent);

// Module-level settings, read directly by the parts that use them.
extern PluginConfigRecord PluginConfig;

// Reads the file into PluginConfig; whatever cannot be applied keeps its current value. A file
// that is not UTF-8 is read in the system's ANSI code page. A file that cannot be read as JSON,
// or had to be read in the ANSI code page, is first copied to path + ".bad" (replacing an older
// copy), so that the save which follows at start-up loses nothing the player wrote.
void LoadConfig(const std::wstring& path);
// Writes PluginConfig to path + ".tmp" and then puts that in the file's place in one step. On
// any failure the file is left as it was and the temporary file is removed.
void SaveConfig(const std::wstring& path);

// The suffix of the copy of a file that could not be read.
extern const wchar_t BrokenConfigSuffix[];

// Every write of SaveConfig goes through this pointer (WriteFile), so that tests can make the
// disk fail part-way.
extern BOOL(WINAPI* ConfigFileWrite)(HANDLE file, LPCVOID data, DWORD length, LPDWORD written,
                                     LPOVERLAPPED overlapped);
