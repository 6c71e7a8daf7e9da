#include "config/config.h"

#include <jansson.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "config/key_names.h"
#include "core/utf8_text.h"

PluginConfigRecord PluginConfig;
const wchar_t BrokenConfigSuffix[] = L".bad";
BOOL(WINAPI* ConfigFileWrite)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED) = WriteFile;

namespace {

const size_t ChatCommandMaxBytes = 30;

// --- Reading -------------------------------------------------------------------------------

// The member as an object, or null when it is missing or of another type.
json_t* ObjectMember(json_t* object, const char* key) {
    json_t* member = json_object_get(object, key);
    return json_is_object(member) ? member : nullptr;
}

void ReadBool(json_t* object, const char* key, bool& field) {
    json_t* value = json_object_get(object, key);
    if (json_is_boolean(value)) field = json_is_true(value);
}

void ReadString(json_t* object, const char* key, std::string& field) {
    json_t* value = json_object_get(object, key);
    if (json_is_string(value)) field.assign(json_string_value(value), json_string_length(value));
}

// Only numbers written without fraction or exponent count; jansson keeps those apart as reals.
bool ReadInteger(json_t* object, const char* key, json_int_t& value) {
    json_t* member = json_object_get(object, key);
    if (!json_is_integer(member)) return false;
    value = json_integer_value(member);
    return true;
}

uint8_t KeyCodeOf(json_t* name) { return static_cast<uint8_t>(ParseKeyName(json_string_value(name))); }

// ["main"] or ["modifier", "main", ignored...].
void ReadKeys(json_t* keys) {
    if (!json_is_array(keys)) return;
    size_t count = json_array_size(keys);
    if (count >= 2) {
        json_t* modifier = json_array_get(keys, 0);
        json_t* main = json_array_get(keys, 1);
        if (json_is_string(modifier)) PluginConfig.ModifierKey = KeyCodeOf(modifier);
        if (json_is_string(main)) PluginConfig.MainKey = KeyCodeOf(main);
    } else if (count == 1 && json_is_string(json_array_get(keys, 0))) {
        PluginConfig.MainKey = KeyCodeOf(json_array_get(keys, 0));
        PluginConfig.ModifierKey = 0;
    }
}

void ReadActivation(json_t* activation) {
    ReadKeys(json_object_get(activation, "keys"));
    json_t* chatCommand = json_object_get(activation, "chat-cmd");
    if (json_is_string(chatCommand)) {
        PluginConfig.ChatCommand.assign(json_string_value(chatCommand), json_string_length(chatCommand));
        CutUtf8(PluginConfig.ChatCommand, ChatCommandMaxBytes);
    }
}

void ReadWindow(json_t* window) {
    if (json_t* rect = ObjectMember(window, "rect")) {
        PluginConfigRecord::Rect& r = PluginConfig.WindowRect;
        json_int_t value = 0;
        if (ReadInteger(rect, "x", value)) r.x = static_cast<float>(value);
        if (ReadInteger(rect, "y", value)) r.y = static_cast<float>(value);
        if (ReadInteger(rect, "w", value)) r.w = static_cast<float>(value);
        if (ReadInteger(rect, "h", value)) r.h = static_cast<float>(value);
    }
    json_int_t alpha = 0;
    if (ReadInteger(window, "view-alpha", alpha))
        PluginConfig.ViewAlpha = static_cast<uint8_t>(alpha < 128 ? 128 : alpha > 255 ? 255 : alpha);
}

// One of the known names; anything else keeps the current value.
void ReadCjkGlyphs(json_t* config) {
    static const char* const Known[] = {"auto", "off", "chinese-simplified", "chinese-traditional", "japanese", "korean"};
    const char* value = json_string_value(json_object_get(config, "cjk-glyphs"));
    if (!value) return;
    for (const char* name : Known)
        if (strcmp(value, name) == 0) PluginConfig.CjkGlyphs = name;
}

// Only whole percentages of the zoom's steps are kept; anything else is dropped.
void ReadSiteZoom(json_t* zooms) {
    PluginConfig.SiteZoom.clear();
    const char* site;
    json_t* value;
    json_object_foreach(zooms, site, value) {
        if (!json_is_integer(value) || PluginConfig.SiteZoom.size() >= MaxSiteZooms) continue;
        json_int_t percent = json_integer_value(value);
        if (percent >= 25 && percent <= 500 && percent != 100 && *site) PluginConfig.SiteZoom[site] = static_cast<int>(percent);
    }
}

// The saved tabs: bad entries (not text, empty, too long, control characters) are skipped, and
// the active one is counted among those kept; at most MaxSavedTabs.
void ReadOpenTabs(json_t* tabs) {
    PluginConfigRecord::OpenTabList list;
    json_int_t active = 0;
    if (!ReadInteger(tabs, "active", active)) active = 0;
    json_t* addresses = json_object_get(tabs, "addresses");
    size_t index;
    json_t* value;
    json_array_foreach(addresses, index, value) {
        if (list.addresses.size() >= MaxSavedTabs) break;
        if (!json_is_string(value)) continue;
        std::string address(json_string_value(value), json_string_length(value));
        if (!IsSavableTabAddress(address)) continue;
        if (static_cast<json_int_t>(index) <= active) list.active = list.addresses.size();
        list.addresses.push_back(std::move(address));
    }
    PluginConfig.OpenTabs = std::move(list);
}

void ApplyConfig(json_t* config) {
    ReadBool(config, "dark-theme", PluginConfig.DarkTheme);
    ReadBool(config, "assets-checking", PluginConfig.AssetsChecking);
    if (json_t* activation = ObjectMember(config, "activation")) ReadActivation(activation);
    if (json_t* window = ObjectMember(config, "window")) ReadWindow(window);
    ReadString(config, "homepage", PluginConfig.Homepage);
    ReadString(config, "search-url", PluginConfig.SearchUrl);
    if (json_t* zooms = ObjectMember(config, "site-zoom")) ReadSiteZoom(zooms);
    ReadBool(config, "restore-tabs", PluginConfig.RestoreTabs);
    PluginConfig.OpenTabs = {};
    if (json_t* tabs = ObjectMember(config, "open-tabs"); tabs && PluginConfig.RestoreTabs) ReadOpenTabs(tabs);
    ReadCjkGlyphs(config);
    if (json_t* internal = ObjectMember(config, "internal")) {
        ReadBool(internal, "enable-autoplay", PluginConfig.EnableAutoplay);
        ReadBool(internal, "enable-media-stream", PluginConfig.EnableMediaStream);
        ReadBool(internal, "show-fps-counter", PluginConfig.ShowFpsCounter);
    }
}

// --- The file's text -----------------------------------------------------------------------

// The whole file as the text-mode stream gives it (CR LF as LF, Ctrl+Z as its end); false when
// it cannot be opened or read.
bool ReadConfigText(const std::wstring& path, std::string& text) {
    FILE* file = _wfopen(path.c_str(), L"r");
    if (!file) return false;
    char block[64 * 1024];
    size_t got;
    while ((got = fread(block, 1, sizeof block, file)) > 0) text.append(block, got);
    bool complete = !ferror(file);
    fclose(file);
    return complete;
}

// Editors such as Notepad may put a UTF-8 byte order mark in front; jansson would refuse it and
// every setting would fall back to its default. True when there was one.
bool StripUtf8ByteOrderMark(std::string& text) {
    if (text.compare(0, 3, "\xEF\xBB\xBF") != 0) return false;
    text.erase(0, 3);
    return true;
}

bool IsUtf8(const std::string& text) {
    if (text.size() > INT_MAX) return false;
    return text.empty() || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                               static_cast<int>(text.size()), nullptr, 0) > 0;
}

// Text in the system's ANSI code page (Notepad's "ANSI", Windows-1251 on Russian systems) as
// UTF-8; false when the code page is UTF-8 itself or the bytes are not valid in it.
bool AnsiToUtf8(const std::string& text, std::string& utf8) {
    UINT codePage = GetACP();
    if (codePage == CP_UTF8 || text.size() > INT_MAX / 2) return false;
    int size = static_cast<int>(text.size());
    int length = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (length <= 0) return false;
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), size, &wide[0], length);
    int utf8Length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (utf8Length <= 0) return false;
    utf8.assign(static_cast<size_t>(utf8Length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, &utf8[0], utf8Length, nullptr, nullptr);
    return true;
}

bool OnlyWhiteSpace(const std::string& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

void DebugNote(const std::string& text) { OutputDebugStringA(("orvelane: " + text + "\n").c_str()); }

// Keeps the file the player wrote beside it before the start-up save writes over it.
void KeepBrokenFile(const std::wstring& path, const std::string& why) {
    std::wstring copy = path + BrokenConfigSuffix;
    if (CopyFileW(path.c_str(), copy.c_str(), FALSE)) {
        DebugNote("orvelane.json " + why + "; the file is kept as orvelane.json.bad");
    } else {
        DebugNote("orvelane.json " + why + "; it could not be kept (error " + std::to_string(GetLastError()) + ")");
    }
}

// --- Writing -------------------------------------------------------------------------------

// Toward zero like a plain cast, but saturating: a cast of NaN or of a value beyond the 64-bit
// range is undefined and in practice turns huge positions into INT64_MIN.
json_int_t TruncateToInt64(float value) {
    const float twoTo63 = 9223372036854775808.0f;
    if (std::isnan(value)) return 0;
    if (value >= twoTo63) return std::numeric_limits<json_int_t>::max();
    if (value < -twoTo63) return std::numeric_limits<json_int_t>::min();
    return static_cast<json_int_t>(value);
}

json_t* BuildSiteZoom() {
    json_t* zooms = json_object();
    for (const auto& entry : PluginConfig.SiteZoom)
        json_object_set_new(zooms, entry.first.c_str(), json_integer(entry.second));
    return zooms;
}

json_t* BuildOpenTabs() {
    json_t* addresses = json_array();
    for (const std::string& address : PluginConfig.OpenTabs.addresses)
        json_array_append_new(addresses, json_stringn(address.data(), address.size()));
    return json_pack("{s:o, s:I}", "addresses", addresses, "active", static_cast<json_int_t>(PluginConfig.OpenTabs.active));
}

json_t* BuildKeys() {
    json_t* keys = json_array();
    if (PluginConfig.ModifierKey != 0)
        json_array_append_new(keys, json_string(FormatKeyName(PluginConfig.ModifierKey).c_str()));
    json_array_append_new(keys, json_string(FormatKeyName(PluginConfig.MainKey).c_str()));
    return keys;
}

// Members are dumped in the order they are packed here.
json_t* BuildDocument() {
    const PluginConfigRecord& c = PluginConfig;
    json_error_t error;
    return json_pack_ex(&error, 0,
        "{s:{"
            "s:b, s:b,"
            "s:{s:o, s:s},"
            "s:{s:{s:I, s:I, s:I, s:I}, s:I},"
            "s:s, s:s, s:b,"
            "s:{s:b, s:b, s:b}"
        "}}",
        "config",
            "dark-theme", c.DarkTheme ? 1 : 0,
            "assets-checking", c.AssetsChecking ? 1 : 0,
            "activation",
                "keys", BuildKeys(),
                "chat-cmd", c.ChatCommand.c_str(),
            "window",
                "rect",
                    "x", TruncateToInt64(c.WindowRect.x),
                    "y", TruncateToInt64(c.WindowRect.y),
                    "w", TruncateToInt64(c.WindowRect.w),
                    "h", TruncateToInt64(c.WindowRect.h),
                "view-alpha", static_cast<json_int_t>(c.ViewAlpha),
            "homepage", c.Homepage.c_str(),
            "search-url", c.SearchUrl.c_str(),
            "restore-tabs", c.RestoreTabs ? 1 : 0,
            "internal",
                "enable-autoplay", c.EnableAutoplay ? 1 : 0,
                "enable-media-stream", c.EnableMediaStream ? 1 : 0,
                "show-fps-counter", c.ShowFpsCounter ? 1 : 0);
}

// The file as the text-mode stream of earlier versions wrote it: every line break as CR LF. JSON
// text has line breaks only between values, never inside a string.
std::string WithCrLf(const char* text) {
    std::string bytes;
    for (const char* c = text; *c; ++c) {
        if (*c == '\n') bytes += '\r';
        bytes += *c;
    }
    return bytes;
}

bool WriteAll(HANDLE file, const std::string& bytes) {
    const DWORD BlockSize = 64 * 1024;
    for (size_t done = 0; done < bytes.size();) {
        DWORD length = static_cast<DWORD>(std::min<size_t>(BlockSize, bytes.size() - done));
        DWORD written = 0;
        if (!ConfigFileWrite(file, bytes.data() + done, length, &written, nullptr) || written != length) return false;
        done += length;
    }
    return true;
}

// Writes a temporary file beside the target and moves it into the target's place: a crash or a
// full disk part-way leaves the old file whole.
void ReplaceFileWhole(const std::wstring& path, const std::string& bytes) {
    std::wstring temporary = path + L".tmp";
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DebugNote("orvelane.json was not saved: no temporary file (error " + std::to_string(GetLastError()) + ")");
        return;
    }
    // No FlushFileBuffers: the save runs on the game's threads when the overlay closes, and a
    // written file outlives a crash of the game without it.
    bool whole = WriteAll(file, bytes);
    whole = CloseHandle(file) && whole;
    if (whole && MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return;
    DebugNote("orvelane.json was not saved (error " + std::to_string(GetLastError()) + "); the old file stays");
    DeleteFileW(temporary.c_str());
}

}  // namespace

void LoadConfig(const std::wstring& path) {
    std::string text;
    if (!ReadConfigText(path, text)) return;
    bool markedUtf8 = StripUtf8ByteOrderMark(text);
    json_error_t error;
    json_t* root = json_loadb(text.data(), text.size(), 0, &error);
    if (!root && !markedUtf8 && !IsUtf8(text)) {
        std::string converted;
        if (AnsiToUtf8(text, converted)) root = json_loadb(converted.data(), converted.size(), 0, &error);
        if (root) KeepBrokenFile(path, "is not UTF-8 and was read in the ANSI code page");
    }
    if (!root) {
        if (!OnlyWhiteSpace(text)) {
            KeepBrokenFile(path, "cannot be read (line " + std::to_string(error.line) + ", column " +
                                     std::to_string(error.column) + ": " + error.text + ")");
        }
        return;
    }
    if (json_is_object(root)) {
        if (json_t* config = ObjectMember(root, "config")) ApplyConfig(config);
    }
    json_decref(root);
}

void SaveConfig(const std::wstring& path) {
    // Built before anything is written: a value jansson refuses (text that is not UTF-8) then
    // leaves the old file in place.
    json_t* document = BuildDocument();
    if (!document) return;
    // Only while some site has a zoom of its own: the file of a player who never zoomed stays
    // as earlier versions wrote it.
    if (!PluginConfig.SiteZoom.empty())
        json_object_set_new(json_object_get(document, "config"), "site-zoom", BuildSiteZoom());
    if (PluginConfig.RestoreTabs && !PluginConfig.OpenTabs.addresses.empty())
        json_object_set_new(json_object_get(document, "config"), "open-tabs", BuildOpenTabs());
    if (PluginConfig.CjkGlyphs != "auto")
        json_object_set_new(json_object_get(document, "config"), "cjk-glyphs", json_string(PluginConfig.CjkGlyphs.c_str()));
    char* text = json_dumps(document, JSON_INDENT(2));
    json_decref(document);
    if (!text) return;
    std::string bytes = WithCrLf(text);
    free(text);
    ReplaceFileWhole(path, bytes);
}

bool IsSavableTabAddress(const std::string& address) {
    if (address.empty() || address.size() > MaxSavedTabAddressBytes) return false;
    for (char c : address)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    return true;
}

int SiteZoomPercent(const std::string& site) {
    auto found = PluginConfig.SiteZoom.find(site);
    return found == PluginConfig.SiteZoom.end() ? 100 : found->second;
}

void RememberSiteZoom(const std::string& site, int percent) {
    if (site.empty()) return;
    if (percent == 100) {
        PluginConfig.SiteZoom.erase(site);
        return;
    }
    auto found = PluginConfig.SiteZoom.find(site);
    if (found == PluginConfig.SiteZoom.end() && PluginConfig.SiteZoom.size() >= MaxSiteZooms)
        PluginConfig.SiteZoom.erase(PluginConfig.SiteZoom.begin());
    PluginConfig.SiteZoom[site] = percent;
}
