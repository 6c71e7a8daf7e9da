/*
 * Tests the module's configuration file through LoadConfig and SaveConfig, which read and write
 * the global PluginConfig record at a given path. The ConfigFile fixture resets that record around
 * each test and gives it one file path in a scratch directory. Load writes bytes there and loads
 * them; Saved writes the record and returns the file's bytes. Most tests load some JSON, check the
 * fields, then save and compare the result with the default file or pick values out of it with
 * jansson. Failing writes are simulated by swapping the ConfigFileWrite hook, and deep nesting is
 * measured on a thread whose stack is painted first.
 */
#include <gtest/gtest.h>

#include "default_config.h"
#include <jansson.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "config/config.h"
#include "code_page.h"
#include "test_support.h"

namespace {

// What SaveConfig writes for the settings a fresh module starts with, byte for byte.
const std::string DefaultFile = testsupport::DefaultConfigFile;

// The members go inside the top-level "config" object, so WithConfig("\"dark-theme\": true") gives
// {"config": {"dark-theme": true}}; members ending in a comma make the file invalid, which the
// typo case below relies on.
std::string WithConfig(const std::string& members) { return "{\"config\": {" + members + "}}"; }

// Zero times gives an empty string; reserve only avoids regrowth while appending.
std::string Repeat(const std::string& part, size_t times) {
    std::string out;
    out.reserve(part.size() * times);
    for (size_t i = 0; i < times; ++i) out += part;
    return out;
}

// A value of the document as compact JSON, "" when the path does not exist.
std::string CompactAt(const std::string& document, std::initializer_list<const char*> path) {
    // Parse errors are ignored on purpose: a null root stays null through the path lookups, so a
    // document that does not parse, or a missing key, yields "".
    json_error_t error;
    json_t* root = json_loads(document.c_str(), 0, &error);
    json_t* value = root;
    for (const char* key : path) value = json_object_get(value, key);
    std::string out;
    if (value) {
        // JSON_ENCODE_ANY lets a bare leaf be dumped, so a string comes back with its quotes and a
        // boolean as true or false, which is the form the tests compare against.
        char* text = json_dumps(value, JSON_COMPACT | JSON_ENCODE_ANY);
        out = text;
        free(text);
    }
    json_decref(root);
    return out;
}

std::string RandomBytes(size_t size, uint32_t seed) {
    // A fixed seed makes each case's garbage the same on every run; each draw keeps only its low
    // byte.
    std::mt19937 random(seed);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(random() & 0xFF);
    return out;
}

class ConfigFile : public ::testing::Test {
protected:
    // PluginConfig is global state the module reads and writes, so resetting it on both sides
    // keeps one test's settings out of the next.
    void SetUp() override { PluginConfig = PluginConfigRecord{}; }
    void TearDown() override { PluginConfig = PluginConfigRecord{}; }

    // An ASSERT inside this helper returns only from Load, not from the test; the failure is still
    // recorded, and LoadConfig is then skipped.
    void Load(const std::string& bytes) {
        ASSERT_TRUE(testsupport::WriteFileBytes(path, bytes));
        LoadConfig(path);
    }
    std::string Saved() {
        // The record goes to the same path Load used, so a following LoadConfig(path) reads back
        // exactly what was saved.
        SaveConfig(path);
        std::string bytes;
        EXPECT_TRUE(testsupport::ReadFileBytes(path, bytes));
        return bytes;
    }
    // Start-up: load, then write straight back.
    std::string LoadAndSave(const std::string& bytes) {
        Load(bytes);
        return Saved();
    }

    // path is built from dir, so dir must stay declared first: members are initialised in
    // declaration order.
    testsupport::ScratchDir dir{L"config"};
    std::wstring path = dir / L"orvelane.json";
};

// --- The file as written --------------------------------------------------------------------

TEST_F(ConfigFile, DefaultsAreWrittenInTheFileLayout) {
    // A fresh record must produce DefaultFile byte for byte, indentation and line endings
    // included.
    EXPECT_EQ(Saved(), DefaultFile);
    EXPECT_EQ(CompactAt(DefaultFile, {"config", "homepage"}), "\"https://www.google.com/\"");
}

TEST_F(ConfigFile, EveryFieldSurvivesSaveAndLoad) {
    // c refers to the global record itself, so after the reset and LoadConfig below the checks
    // read the loaded values, not the ones set here.
    PluginConfigRecord& c = PluginConfig;
    c.DarkTheme = true;
    c.AssetsChecking = false;
    c.MainKey = 0x71;
    c.ModifierKey = 0x02;
    c.ChatCommand = "browser";
    c.WindowRect = {-20.0f, 35.0f, 900.0f, 600.0f};
    c.ViewAlpha = 130;
    // The quote and backslash check that escaping works both when writing and when reading.
    c.Homepage = "http://127.0.0.1:8080/start?a=1&b=\"2\"\\";
    c.SearchUrl = "https://duckduckgo.com/?q=";
    c.EnableAutoplay = false;
    c.EnableMediaStream = true;
    c.ShowFpsCounter = true;
    std::string first = Saved();

    PluginConfig = PluginConfigRecord{};
    LoadConfig(path);
    EXPECT_TRUE(c.DarkTheme);
    EXPECT_FALSE(c.AssetsChecking);
    EXPECT_EQ(c.MainKey, 0x71);
    EXPECT_EQ(c.ModifierKey, 0x02);
    EXPECT_EQ(c.ChatCommand, "browser");
    EXPECT_EQ(c.WindowRect.x, -20.0f);
    EXPECT_EQ(c.WindowRect.y, 35.0f);
    EXPECT_EQ(c.WindowRect.w, 900.0f);
    EXPECT_EQ(c.WindowRect.h, 600.0f);
    EXPECT_EQ(c.ViewAlpha, 130);
    EXPECT_EQ(c.Homepage, "http://127.0.0.1:8080/start?a=1&b=\"2\"\\");
    EXPECT_EQ(c.SearchUrl, "https://duckduckgo.com/?q=");
    EXPECT_FALSE(c.EnableAutoplay);
    EXPECT_TRUE(c.EnableMediaStream);
    EXPECT_TRUE(c.ShowFpsCounter);
    // A second save of the loaded record must equal the first, so loading and saving is a fixed
    // point for every field.
    EXPECT_EQ(Saved(), first);
}

TEST_F(ConfigFile, RussianHomepageIsWrittenAsRawUtf8) {
    const std::string homepage = "https://\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84/"
                                 "\xD0\xB3\xD0\xBB\xD0\xB0\xD0\xB2\xD0\xBD\xD0\xB0\xD1\x8F";  // пример.рф/главная
    Load(WithConfig("\"homepage\": \"" + homepage + "\""));
    EXPECT_EQ(PluginConfig.Homepage, homepage);
    std::string saved = Saved();
    EXPECT_NE(saved.find("    \"homepage\": \"" + homepage + "\",\r\n"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("\\u"), std::string::npos);
}

TEST_F(ConfigFile, EscapedTextIsReadAsUtf8) {
    Load(WithConfig("\"homepage\": \"https:\\/\\/\\u043f\\u0440.\\u0440\\u0444\\/\\ud83d\\ude00\""));
    EXPECT_EQ(PluginConfig.Homepage, "https://\xD0\xBF\xD1\x80.\xD1\x80\xD1\x84/\xF0\x9F\x98\x80");
}

TEST_F(ConfigFile, FileThatCannotBeOpenedForWritingIsLeftAsItWas) {
    ASSERT_TRUE(testsupport::WriteFileBytes(path, "previous"));
    // Share mode 0 makes every other open of the file fail while this handle lives, so SaveConfig
    // cannot replace it and the old bytes must remain.
    HANDLE locked = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(locked, INVALID_HANDLE_VALUE);
    PluginConfig.DarkTheme = true;
    SaveConfig(path);
    CloseHandle(locked);
    std::string bytes;
    ASSERT_TRUE(testsupport::ReadFileBytes(path, bytes));
    EXPECT_EQ(bytes, "previous");
}

// --- Saved whole ---------------------------------------------------------------------------

// A disk that takes a number of bytes and then fails the way the case says.
struct FailingDisk {
    // One budget shared across calls: each Write takes from it, so several writes together can
    // pass at most this many bytes.
    static DWORD bytesLeft;
    static DWORD error;  // 0: the write claims success with fewer bytes than asked

    // Writes at most the remaining budget with the real WriteFile and reports what went through.
    // For example, length 300 with 100 bytes left writes 100, then fails with the set error, or,
    // when the error is 0, returns TRUE with written 100, a short write.
    static BOOL WINAPI Write(HANDLE file, LPCVOID data, DWORD length, LPDWORD written, LPOVERLAPPED) {
        DWORD now = std::min(length, bytesLeft);
        bytesLeft -= now;
        DWORD done = 0;
        // With no budget left nothing is written and done stays 0.
        if (now && !WriteFile(file, data, now, &done, nullptr)) return FALSE;
        *written = done;
        // A write that fits the budget completely succeeds whatever the error setting.
        if (done == length || error == 0) return TRUE;
        SetLastError(error);
        return FALSE;
    }
};
DWORD FailingDisk::bytesLeft = 0;
DWORD FailingDisk::error = 0;

TEST_F(ConfigFile, ASaveThatFailsPartWayLeavesTheOldFileWhole) {
    // Each case sets how many bytes reach the disk before the failure and which error is reported;
    // an error of 0 means a short write claimed as success.
    const struct {
        const char* what;
        DWORD bytesBeforeFailure;
        DWORD error;
    } cases[] = {
        {"the disk fills up half-way", static_cast<DWORD>(DefaultFile.size() / 2), ERROR_DISK_FULL},
        {"the disk is full from the start", 0, ERROR_DISK_FULL},
        {"the write is interrupted part-way", 100, ERROR_OPERATION_ABORTED},
        {"a short write reported as done", static_cast<DWORD>(DefaultFile.size() - 10), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the default file on disk, and dark-theme true makes the new save
        // differ from it, so an overwritten file would show.
        ASSERT_TRUE(testsupport::WriteFileBytes(path, DefaultFile));
        PluginConfig.DarkTheme = true;
        FailingDisk::bytesLeft = c.bytesBeforeFailure;
        FailingDisk::error = c.error;
        // ConfigFileWrite is the write function SaveConfig goes through; it is put back right
        // after so later saves use the real disk.
        ConfigFileWrite = FailingDisk::Write;
        SaveConfig(path);
        ConfigFileWrite = WriteFile;

        std::string bytes;
        ASSERT_TRUE(testsupport::ReadFileBytes(path, bytes));
        EXPECT_EQ(bytes, DefaultFile) << "the old file is untouched";
        // The save goes through a temporary file beside the target, and a failed save must not
        // leave it behind.
        EXPECT_FALSE(testsupport::FileExists(path + L".tmp")) << "the temporary file is removed";
        PluginConfig = PluginConfigRecord{};
        // Reloading confirms the file left in place still reads as the defaults.
        LoadConfig(path);
        EXPECT_FALSE(PluginConfig.DarkTheme);
    }
    // The same save on a healthy disk goes through, over a temporary file a crash left behind.
    ASSERT_TRUE(testsupport::WriteFileBytes(path + L".tmp", "left by a crash"));
    PluginConfig.DarkTheme = true;
    std::string saved = Saved();
    EXPECT_EQ(CompactAt(saved, {"config", "dark-theme"}), "true");
    EXPECT_FALSE(testsupport::FileExists(path + L".tmp"));
}

// --- A file that cannot be read is kept -----------------------------------------------------

TEST_F(ConfigFile, ABrokenFileIsKeptBesideTheDefaults) {
    // A file that fails to load is copied to this path before the defaults are written over the
    // original.
    const std::wstring kept = path + BrokenConfigSuffix;
    // The comma before the closing brace makes this invalid JSON while everything before it looks
    // correct.
    const std::string typo = WithConfig("\"dark-theme\": true, \"homepage\": \"http://my.page/\",");
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"a typo", typo},
        {"cut short", DefaultFile.substr(0, DefaultFile.size() / 2)},
        {"utf-16", std::string("\xFF\xFE{\0\"\0c\0o\0n\0f\0i\0g\0\"\0:\0{\0}\0}\0", 28)},
        {"binary", RandomBytes(4096, 7)},
        {"a byte order mark before text that is not UTF-8", "\xEF\xBB\xBF" + WithConfig("\"homepage\": \"\xEF\xF0\"")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PluginConfig = PluginConfigRecord{};
        // Nothing from the broken file is applied, so the save writes exactly the defaults.
        EXPECT_EQ(LoadAndSave(c.bytes), DefaultFile);
        std::string bytes;
        ASSERT_TRUE(testsupport::ReadFileBytes(kept, bytes)) << "no copy beside the file";
        // EXPECT_TRUE with == rather than EXPECT_EQ prints no byte dump of binary data on failure;
        // the copy must equal the current case's bytes, so each broken file replaces the last
        // copy.
        EXPECT_TRUE(bytes == c.bytes) << "the copy is the broken file, byte for byte (the newest one)";
    }

    // Files with nothing to lose, or that load, leave the last copy alone.
    for (const std::string& fine : {std::string(), std::string(" \r\n"), DefaultFile, WithConfig("\"dark-theme\": true")}) {
        PluginConfig = PluginConfigRecord{};
        LoadAndSave(fine);
        std::string bytes;
        ASSERT_TRUE(testsupport::ReadFileBytes(kept, bytes));
        // Empty text, white space, the default file and a valid partial file all leave the copy
        // from the final broken case above untouched.
        EXPECT_TRUE(bytes == cases[4].bytes);
    }
}

// Notepad's "ANSI" is the system's code page: Windows-1251 on the players' systems. The file's
// homepage "пример.рф" in Windows-1251 bytes.
const std::string AnsiHomepageSettings = "\"dark-theme\": true, \"homepage\": \"http://\xEF\xF0\xE8\xEC\xE5\xF0.\xF0\xF4/\"";

// The file's settings were read through the code page, written back as UTF-8, and that file
// reads again.
void ExpectReadThroughCodePage(const std::string& saved, const std::string& homepage, const std::wstring& path) {
    EXPECT_TRUE(PluginConfig.DarkTheme);
    EXPECT_EQ(PluginConfig.Homepage, homepage);
    // Checks that the homepage was saved as UTF-8 text and that the saved file reads back to the
    // same homepage.
    EXPECT_EQ(CompactAt(saved, {"config", "homepage"}), "\"" + homepage + "\"") << "written back as UTF-8";
    PluginConfig = PluginConfigRecord{};
    LoadConfig(path);
    EXPECT_EQ(PluginConfig.Homepage, homepage) << "the written file reads as UTF-8";
}

// Under code page 1251 (the CTest entry config_cp1251), "пример.рф".
TEST_F(ConfigFile, AFileInTheAnsiCodePageIsReadThroughItWindows1251) {
    ORV_REQUIRE_CODE_PAGE(1251);
    std::string saved = LoadAndSave(WithConfig(AnsiHomepageSettings));
    ExpectReadThroughCodePage(saved, "http://\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84/", path);
}

// The same bytes under the code pages of the default test run (1252, or UTF-8 where Wine's
// locale is one); code page 1251 has its own test above.
TEST_F(ConfigFile, AFileInTheAnsiCodePageIsReadThroughIt) {
    // The file holds single-byte code-page text, not UTF-8, so the first UTF-8 reading fails and
    // the code page decides the result.
    const std::string ansiFile = WithConfig(AnsiHomepageSettings);
    const UINT codePage = GetACP();
    std::string homepage;
    // Under 1252 each of these bytes becomes one Windows-1252 character, written back as two UTF-8
    // bytes each.
    if (codePage == 1252) {
        homepage = "http://\xC3\xAF\xC3\xB0\xC3\xA8\xC3\xAC\xC3\xA5\xC3\xB0.\xC3\xB0\xC3\xB4/";  // ïðèìåð.ðô
    } else if (codePage != CP_UTF8) {
        // A UTF-8 code page falls through with no homepage, since the test returns before using
        // it; any other page has no expected result.
        GTEST_SKIP() << "no expectation for code page " << codePage;
    }

    std::string saved = LoadAndSave(ansiFile);
    std::string kept;
    // The copy exists in both outcomes, because it is made when the UTF-8 reading fails, before
    // the code page is tried.
    ASSERT_TRUE(testsupport::ReadFileBytes(path + BrokenConfigSuffix, kept));
    EXPECT_TRUE(kept == ansiFile) << "the original is kept beside in any case";
    if (codePage == CP_UTF8) {
        // Reading through a UTF-8 code page would fail the same way, so only the defaults remain.
        EXPECT_EQ(saved, DefaultFile) << "with a UTF-8 code page there is nothing else to try";
        return;
    }
    ExpectReadThroughCodePage(saved, homepage, path);
}

TEST_F(ConfigFile, TextJanssonRefusesLeavesTheOldFileInPlace) {
    ASSERT_TRUE(testsupport::WriteFileBytes(path, DefaultFile));
    PluginConfig.DarkTheme = true;
    // With a byte jansson cannot hold in a string, the document cannot be built, and the save must
    // stop before touching the old file.
    PluginConfig.Homepage = "http://bad\xFF/";  // not UTF-8: no JSON string can hold it
    SaveConfig(path);
    std::string bytes;
    ASSERT_TRUE(testsupport::ReadFileBytes(path, bytes));
    EXPECT_EQ(bytes, DefaultFile);
}

// Rect fields are floats but are saved as 64-bit integers truncated toward zero, saturating at the
// int64 bounds and writing 0 for NaN. For example 319.7 becomes 319 and -0.9 becomes 0. The float
// literal 9223372036854775807.0f rounds to 2^63, one past the largest int64, so it saturates; its
// negative is exactly the smallest int64 and is written as such.
TEST_F(ConfigFile, WindowRectIsSavedTruncatedTowardZero) {
    const float huge = std::numeric_limits<float>::max();
    const float infinity = std::numeric_limits<float>::infinity();
    struct Case { float value; const char* saved; };
    const Case cases[] = {
        {319.7f, "319"}, {-319.7f, "-319"}, {0.9f, "0"}, {-0.9f, "0"}, {-1000.0f, "-1000"},
        {16777216.0f, "16777216"},
        // Beyond the 64-bit range the value saturates instead of wrapping around.
        {huge, "9223372036854775807"}, {infinity, "9223372036854775807"},
        {-huge, "-9223372036854775808"}, {-infinity, "-9223372036854775808"},
        {9223372036854775807.0f, "9223372036854775807"}, {-9223372036854775807.0f, "-9223372036854775808"},
        {std::nanf(""), "0"},
    };
    for (const Case& c : cases) {
        PluginConfig.WindowRect = {c.value, c.value, c.value, c.value};
        std::string saved = Saved();
        std::string s = c.saved;
        // Compact output has no spaces and keeps the keys in x, y, w, h order, so the expected
        // object can be built as a string.
        EXPECT_EQ(CompactAt(saved, {"config", "window", "rect"}),
                  "{\"x\":" + s + ",\"y\":" + s + ",\"w\":" + s + ",\"h\":" + s + "}")
            << "value " << c.value;
    }
}

// --- Reading --------------------------------------------------------------------------------

TEST_F(ConfigFile, MissingFileKeepsCurrentValues) {
    PluginConfig.DarkTheme = true;
    PluginConfig.ChatCommand = "kept";
    // An absent file and an absent directory both change nothing, so earlier values survive.
    LoadConfig(dir / L"absent.json");
    LoadConfig(dir / L"no-such-dir\\orvelane.json");
    EXPECT_TRUE(PluginConfig.DarkTheme);
    EXPECT_EQ(PluginConfig.ChatCommand, "kept");
}

TEST_F(ConfigFile, ActivationKeys) {
    struct Case { const char* keys; uint8_t modifier, main; const char* saved; };
    // Each row is the file's keys array, the modifier and main key codes it loads to, and the
    // names it saves. The first element is the modifier and the second the main key, so
    // "[\"lctrl\", \"f2\", \"x\"]" loads 0xA2 and 0x71 and saves just those two names. A lone name
    // is the main key and clears the modifier, a modifier of 0 is left out when saving, and names
    // are matched without regard to case and saved lower-case.
    const Case cases[] = {
        {"[\"f2\"]", 0x00, 0x71, "[\"f2\"]"},
        {"[\"lctrl\", \"f2\", \"x\"]", 0xA2, 0x71, "[\"lctrl\",\"f2\"]"},
        {"[\"no key\", \"f2\"]", 0x00, 0x71, "[\"f2\"]"},
        {"[\"rbutton\", \"F2\"]", 0x02, 0x71, "[\"rbutton\",\"f2\"]"},
        {"[\"TaB\"]", 0x00, 0x09, "[\"tab\"]"},
        {"[\"A\", \"7\"]", 0x41, 0x37, "[\"a\",\"7\"]"},
        {"[]", 0xA0, 0x09, "[\"lshift\",\"tab\"]"},
        // Elements that are not strings leave their key alone.
        {"[1, \"f2\"]", 0xA0, 0x71, "[\"lshift\",\"f2\"]"},
        {"[\"lctrl\", null]", 0xA2, 0x09, "[\"lctrl\",\"tab\"]"},
        {"[7]", 0xA0, 0x09, "[\"lshift\",\"tab\"]"},
        {"\"f2\"", 0xA0, 0x09, "[\"lshift\",\"tab\"]"},
        {"{\"0\": \"f2\"}", 0xA0, 0x09, "[\"lshift\",\"tab\"]"},
        // A main key without a name is written as "", which reads back as 0 and never fires.
        {"[\"f25\"]", 0x00, 0x00, "[\"\"]"},
        {"[\"\"]", 0x00, 0x00, "[\"\"]"},
        {"[\"lshift\", \"\"]", 0xA0, 0x00, "[\"lshift\",\"\"]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        PluginConfig = PluginConfigRecord{};
        // Each case loads from a fresh record, so keys that are not applied show the defaults 0xA0
        // and 0x09.
        Load(WithConfig(std::string("\"activation\": {\"keys\": ") + c.keys + "}"));
        EXPECT_EQ(PluginConfig.ModifierKey, c.modifier);
        EXPECT_EQ(PluginConfig.MainKey, c.main);
        std::string saved = Saved();
        EXPECT_EQ(CompactAt(saved, {"config", "activation", "keys"}), c.saved);
        PluginConfig = PluginConfigRecord{};
        // Loading the saved names must give the same codes, so the saved form is read back
        // losslessly.
        LoadConfig(path);
        EXPECT_EQ(PluginConfig.ModifierKey, c.modifier);
        EXPECT_EQ(PluginConfig.MainKey, c.main);
    }
}

TEST_F(ConfigFile, ViewAlphaIsClampedIntegerOnly) {
    struct Case { const char* value; uint8_t alpha; };
    // Only JSON integers count, clamped to 128..255: 0, -1 and 127 give 128, 300 and 256 give 255.
    // Reals such as 200.0 or 2e2, strings, booleans, null and arrays leave the default of 255.
    const Case cases[] = {
        {"0", 128}, {"300", 255}, {"-1", 128}, {"200", 200}, {"128", 128}, {"127", 128}, {"255", 255},
        {"256", 255}, {"9223372036854775807", 255}, {"-9223372036854775808", 128},
        {"200.0", 255}, {"2e2", 255}, {"\"200\"", 255}, {"true", 255}, {"null", 255}, {"[200]", 255},
    };
    for (const Case& c : cases) {
        PluginConfig = PluginConfigRecord{};
        Load(WithConfig(std::string("\"window\": {\"view-alpha\": ") + c.value + "}"));
        EXPECT_EQ(PluginConfig.ViewAlpha, c.alpha) << c.value;
    }
}

TEST_F(ConfigFile, WindowRectTakesIntegersOnly) {
    struct Case { const char* rect; float x, y, w, h; };
    // Each of x, y, w and h is taken only if it is an integer, independently of the others; the
    // rest keep the defaults 0, -1000, 1280 and 770. So {"x": 10.5, "y": -20} gives x 0 and y -20,
    // 1e3 is a real and is ignored, and a rect given as an array changes nothing.
    const Case cases[] = {
        {"{\"x\": 10, \"y\": 20, \"w\": 640, \"h\": 480}", 10, 20, 640, 480},
        {"{\"x\": 10.5, \"y\": -20}", 0, -20, 1280, 770},
        {"{\"x\": 1e3, \"w\": 1.0E2, \"h\": 500}", 0, -1000, 1280, 500},
        {"{\"x\": \"10\", \"y\": null, \"w\": true, \"h\": [1]}", 0, -1000, 1280, 770},
        {"{\"h\": 9223372036854775807}", 0, -1000, 1280, 9223372036854775807.0f},
        {"[10, 20, 640, 480]", 0, -1000, 1280, 770},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rect);
        PluginConfig = PluginConfigRecord{};
        Load(WithConfig(std::string("\"window\": {\"rect\": ") + c.rect + "}"));
        EXPECT_EQ(PluginConfig.WindowRect.x, c.x);
        EXPECT_EQ(PluginConfig.WindowRect.y, c.y);
        EXPECT_EQ(PluginConfig.WindowRect.w, c.w);
        EXPECT_EQ(PluginConfig.WindowRect.h, c.h);
    }
}

TEST_F(ConfigFile, ChatCommandIsCutToThirtyBytes) {
    const std::string ya = "\xD1\x8F";  // я, two bytes
    struct Case { std::string value, kept; };
    // The value is cut to at most 30 bytes, backing off to a character boundary. "x" plus 15
    // two-byte characters is 31 bytes; a cut at 30 would split the last character, so 29 bytes
    // remain, "x" and 14 characters. Likewise 28 x plus a three-byte character keeps 28, and 27 x
    // plus a four-byte character keeps 27.
    const Case cases[] = {
        {"orvelane", "orvelane"},
        {Repeat("a", 30), Repeat("a", 30)},
        {Repeat("0123456789", 4), "012345678901234567890123456789"},
        {Repeat(ya, 15), Repeat(ya, 15)},
        {Repeat(ya, 16), Repeat(ya, 15)},
        // The 30th byte would split a character: the whole character goes, so the text stays
        // UTF-8 and can be written back.
        {"x" + Repeat(ya, 15), "x" + Repeat(ya, 14)},
        {Repeat("x", 28) + "\xE2\x82\xAC", Repeat("x", 28)},   // €, three bytes
        {Repeat("x", 27) + "\xF0\x9F\x98\x80", Repeat("x", 27)},  // U+1F600, four bytes
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        PluginConfig = PluginConfigRecord{};
        Load(WithConfig("\"activation\": {\"chat-cmd\": \"" + c.value + "\"}"));
        EXPECT_EQ(PluginConfig.ChatCommand, c.kept);
        std::string saved = Saved();
        EXPECT_EQ(CompactAt(saved, {"config", "activation", "chat-cmd"}), "\"" + c.kept + "\"");
    }
    PluginConfig = PluginConfigRecord{};
    // A value that is not a string leaves the default chat command "orv".
    Load(WithConfig("\"activation\": {\"chat-cmd\": 5}"));
    EXPECT_EQ(PluginConfig.ChatCommand, "orv");
}

TEST_F(ConfigFile, KeysOfEachSectionApplyIndependently) {
    // Each key is read on its own, so a wrong type at one key never stops the others. Here
    // assets-checking 0, keys 3, rect x 5.5, view-alpha "x", homepage null and enable-autoplay
    // "false" are all ignored and keep their defaults, while their neighbours apply.
    Load(WithConfig(
        "\"dark-theme\": true, \"assets-checking\": 0,"
        "\"activation\": {\"keys\": 3, \"chat-cmd\": \"web\"},"
        "\"window\": {\"rect\": {\"x\": 5.5, \"y\": 7}, \"view-alpha\": \"x\"},"
        "\"homepage\": null, \"search-url\": \"https://s.example/?q=\","
        "\"internal\": {\"enable-autoplay\": \"false\", \"show-fps-counter\": true}"));
    EXPECT_TRUE(PluginConfig.DarkTheme);
    EXPECT_TRUE(PluginConfig.AssetsChecking);
    EXPECT_EQ(PluginConfig.MainKey, 0x09);
    EXPECT_EQ(PluginConfig.ModifierKey, 0xA0);
    EXPECT_EQ(PluginConfig.ChatCommand, "web");
    EXPECT_EQ(PluginConfig.WindowRect.x, 0.0f);
    EXPECT_EQ(PluginConfig.WindowRect.y, 7.0f);
    EXPECT_EQ(PluginConfig.ViewAlpha, 255);
    EXPECT_EQ(PluginConfig.Homepage, "https://www.google.com/");
    EXPECT_EQ(PluginConfig.SearchUrl, "https://s.example/?q=");
    EXPECT_TRUE(PluginConfig.EnableAutoplay);
    EXPECT_FALSE(PluginConfig.EnableMediaStream);
    EXPECT_TRUE(PluginConfig.ShowFpsCounter);
}

TEST_F(ConfigFile, LaterDuplicateKeyWins) {
    // The test expects the later of two duplicate members to win.
    Load(WithConfig("\"dark-theme\": false, \"dark-theme\": true"));
    EXPECT_TRUE(PluginConfig.DarkTheme);
}

TEST_F(ConfigFile, ByteOrderMarkFromEditorsIsAccepted) {
    Load("\xEF\xBB\xBF" + WithConfig("\"dark-theme\": true"));
    EXPECT_TRUE(PluginConfig.DarkTheme);
    // A leading UTF-8 byte order mark is skipped on reading, and the file written back never
    // starts with one.
    EXPECT_NE(Saved().substr(0, 3), "\xEF\xBB\xBF");
}

TEST_F(ConfigFile, ExtraMembersAreDroppedOnTheNextSave) {
    std::string extra = DefaultFile;
    // The inserts follow the file's own CRLF and indentation: one inside "internal" before
    // "show-fps-counter", one at the top level before "config". The save builds from the record
    // only, so both are dropped.
    extra.insert(extra.find("\"show-fps-counter\""), "\"extra\": [1, {\"a\": 2}],\r\n      ");
    extra.insert(extra.find("\"config\""), "\"other\": \"value\",\r\n  ");
    EXPECT_EQ(LoadAndSave(extra), DefaultFile);
}

// Files that load nothing: the next save writes the defaults.
TEST_F(ConfigFile, FilesOfTheWrongShapeApplyNothing) {
    // These members would set dark-theme and homepage if read; each case puts them where the
    // loader does not look, or in text that is not strict JSON.
    const std::string applied = "{\"dark-theme\": true, \"homepage\": \"http://x/\"}";
    const std::string cases[] = {
        "[{\"config\": " + applied + "}]",
        "{\"config\": \"" + applied + "\"}",
        "{\"config\": [" + applied + "]}",
        "{\"config\": null}",
        "{\"Config\": " + applied + "}",
        "{\"settings\": {\"config\": " + applied + "}}",
        "{}",
        "[]",
        "\"config\"",
        "42",
        "true",
        "null",
        // An integer beyond 64 bits anywhere fails the whole parse.
        "{\"config\": {\"dark-theme\": true, \"window\": {\"view-alpha\": 18446744073709551616}}}",
        "{\"config\": {\"dark-theme\": true, \"unknown\": -9223372036854775809}}",
        "{\"config\": {\"dark-theme\": true}, \"other\": 99999999999999999999999}",
        "{\"config\": {\"dark-theme\": true, \"window\": {\"rect\": {\"x\": 1e400}}}}",
        // Strict JSON only.
        "{\"config\": {\"dark-theme\": true,}}",
        "{\"config\": {\"dark-theme\": true}} x",
        "{\"config\": {\"dark-theme\": true}}{}",
        "{'config': {'dark-theme': true}}",
        "{\"config\": {\"dark-theme\": True}}",
        "{\"config\": {\"dark-theme\": true /* comment */}}",
        "{\"config\": {\"dark-theme\": true, \"homepage\": \"a\\u0000b\"}}",
        "{\"config\": {\"dark-theme\": true, \"homepage\": \"\\ud800\"}}",
        "{\"config\": {\"dark-theme\": true, \"homepage\": \"tab\there\"}}",
        "{\"config\": {\"dark-theme\": true, \"window\": {\"view-alpha\": 0200}}}",
        "{\"config\": {\"dark-theme\": true, \"window\": {\"view-alpha\": NaN}}}",
    };
    for (const std::string& file : cases) {
        SCOPED_TRACE(file);
        PluginConfig = PluginConfigRecord{};
        // Nothing applies, so the file written back is the defaults.
        EXPECT_EQ(LoadAndSave(file), DefaultFile);
    }
}

// --- Hostile files --------------------------------------------------------------------------


// Runs LoadConfig on a fresh thread with the default 1 MB stack and returns how many bytes of
// that stack it used, found by painting the unused stack first. The loader's thread that reads
// the file at start-up has a stack of that size.
struct StackUse { bool ran; size_t used, reserve; };

// Measures the loader's stack use on a fresh thread with a 1 MB reserve. The stack between 1 KB
// below this frame and 64 KB above the reserve's low end is filled with 0xA5, LoadConfig runs, and
// the scan from the bottom finds the lowest byte that changed. For example, if the parse reached
// 200 KB below top, q stops there and used is about 200 KB.
StackUse LoadMeasuringStack(const std::wstring& path) {
    struct Call {
        const std::wstring* path;
        StackUse result;
        static DWORD WINAPI Run(void* p) {
            Call& call = *static_cast<Call*>(p);
            ULONG_PTR low = 0, high = 0;
            GetCurrentThreadStackLimits(&low, &high);
            // Starting 1 KB below the current frame leaves this function's own frame and the
            // painting loop's locals out of the painted range.
            char* top = static_cast<char*>(__builtin_frame_address(0)) - 1024;
            char* bottom = reinterpret_cast<char*>(low) + 64 * 1024;  // keep clear of the guard pages
            // Painting must run from the top down: stack pages are committed as the guard page
            // moves downward, so touching a low address first would fault.
            for (char* q = top; q-- > bottom;) *reinterpret_cast<volatile char*>(q) = '\xA5';  // top-down
            LoadConfig(*call.path);
            // The first byte still holding the paint marks how far down the load reached; bytes
            // below it were never touched.
            char* q = bottom;
            while (q < top && *reinterpret_cast<volatile char*>(q) == '\xA5') ++q;
            call.result = {true, static_cast<size_t>(top - q), static_cast<size_t>(high - low)};
            return 0;
        }
    } call{&path, {false, 0, 0}};
    // With STACK_SIZE_PARAM_IS_A_RESERVATION, 1 MB is the reserved size, matching the stack of the
    // loader's thread that reads the file at start-up.
    HANDLE thread = CreateThread(nullptr, 1024 * 1024, Call::Run, &call, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread) return call.result;
    // A load that hangs fails the test as not measured rather than blocking the run; the thread is
    // killed after 30 seconds.
    if (WaitForSingleObject(thread, 30000) != WAIT_OBJECT_0) {
        TerminateThread(thread, 1);  // a load that never ends: reported as not measured
        call.result.ran = false;
    }
    CloseHandle(thread);
    return call.result;
}

// Deep nesting must stay far inside that stack: the parser stops at a fixed depth.
size_t ExpectBoundedStack(const std::wstring& path) {
    StackUse use = LoadMeasuringStack(path);
    EXPECT_TRUE(use.ran);
    // The bound is half the reserve, leaving room for whatever the loading thread already has on
    // its stack.
    EXPECT_LT(use.used, use.reserve / 2) << use.used << " of " << use.reserve << " bytes";
    return use.used;
}

TEST_F(ConfigFile, HostileFilesKeepDefaultsAndAreReplacedByAWellFormedFile) {
    // 100000 opening brackets followed by as many closing ones: valid JSON far deeper than the
    // parser's limit.
    const std::string deep = Repeat("[", 100000) + Repeat("]", 100000);
    struct Case { const char* name; std::string bytes; };
    const Case cases[] = {
        {"empty", ""},
        {"white space", " \r\n\t "},
        {"nul bytes", std::string(64, '\0')},
        {"binary", RandomBytes(4096, 1)},
        {"binary behind a valid start", WithConfig("\"dark-theme\": true, \"x\": ") + RandomBytes(512, 2)},
        {"utf-16", std::string("\xFF\xFE{\0\"\0c\0o\0n\0f\0i\0g\0\"\0:\0{\0}\0}\0", 28)},
        {"10 MB of garbage", RandomBytes(10 * 1024 * 1024, 3)},
        {"10 MB of open strings", "{\"config\": {\"dark-theme\": true, \"homepage\": \"" + std::string(10 * 1024 * 1024, 'a')},
        {"100000 nested arrays", deep},
        {"100000 nested arrays in config", WithConfig("\"dark-theme\": true, \"x\": " + deep)},
        {"100000 nested objects", Repeat("{\"a\":", 100000) + "1" + Repeat("}", 100000)},
        {"100000 unclosed arrays", WithConfig("\"dark-theme\": true, \"x\": " + Repeat("[", 100000))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PluginConfig = PluginConfigRecord{};
        ASSERT_TRUE(testsupport::WriteFileBytes(path, c.bytes));
        // The stack bound is checked for every hostile file, then the save must write exactly the
        // defaults, since nothing was applied.
        ExpectBoundedStack(path);
        EXPECT_EQ(Saved(), DefaultFile);
    }
}

TEST_F(ConfigFile, NestingUpToTheParserLimitLoads) {
    ASSERT_TRUE(testsupport::WriteFileBytes(path, WithConfig("\"dark-theme\": true")));
    // A flat file gives the baseline stack use to compare the deep one against.
    size_t flat = ExpectBoundedStack(path);

    // The parser's depth limit is 2048 values; the two outer objects count as two of them.
    PluginConfig = PluginConfigRecord{};
    // 2046 arrays plus the top-level object and "config" make 2048 levels, exactly the limit, so
    // the file loads.
    const std::string deepest = Repeat("[", 2046) + Repeat("]", 2046);
    ASSERT_TRUE(testsupport::WriteFileBytes(path, WithConfig("\"dark-theme\": true, \"x\": " + deepest)));
    size_t deep = ExpectBoundedStack(path);
    EXPECT_TRUE(PluginConfig.DarkTheme);
    // If deep nesting used no more stack than a flat file, the painting would not be seeing the
    // parser's recursion.
    EXPECT_GT(deep, flat) << "the stack measurement sees nothing";

    PluginConfig = PluginConfigRecord{};
    // One more level, 2049 in all, fails the whole parse, so dark-theme keeps its default false.
    const std::string tooDeep = Repeat("[", 2047) + Repeat("]", 2047);
    ASSERT_TRUE(testsupport::WriteFileBytes(path, WithConfig("\"dark-theme\": true, \"x\": " + tooDeep)));
    ExpectBoundedStack(path);
    EXPECT_FALSE(PluginConfig.DarkTheme);
}

TEST_F(ConfigFile, LargeValidFileIsAppliedAndWrittenBack) {
    // A 10 MB homepage is loaded and written back in full: the homepage has no length cap.
    const std::string homepage = "https://example.com/" + std::string(10 * 1024 * 1024, 'p');
    Load(WithConfig("\"homepage\": \"" + homepage + "\", \"dark-theme\": true"));
    EXPECT_EQ(PluginConfig.Homepage, homepage);
    EXPECT_TRUE(PluginConfig.DarkTheme);
    std::string saved = Saved();
    EXPECT_EQ(CompactAt(saved, {"config", "homepage"}), "\"" + homepage + "\"");
}

// Every saved value differs from its default, so any value taken from a cut file would show.
TEST_F(ConfigFile, NoProperPrefixOfAFileAppliesAnything) {
    PluginConfig.DarkTheme = true;
    PluginConfig.ChatCommand = "web";
    PluginConfig.ViewAlpha = 200;
    const std::string full = Saved();
    // Lengths run from 0 to one byte short of the full file; ASSERT stops at the first prefix that
    // applies something and reports its length.
    for (size_t length = 0; length < full.size(); ++length) {
        PluginConfig = PluginConfigRecord{};
        ASSERT_TRUE(testsupport::WriteFileBytes(path, full.substr(0, length)));
        LoadConfig(path);
        ASSERT_FALSE(PluginConfig.DarkTheme) << "prefix of " << length << " bytes";
        ASSERT_EQ(PluginConfig.ChatCommand, "orv") << "prefix of " << length << " bytes";
        ASSERT_EQ(PluginConfig.ViewAlpha, 255) << "prefix of " << length << " bytes";
    }
}

// Every key given a value of each JSON type other than its own: the key keeps its default and
// the file written back is the default file.
TEST_F(ConfigFile, WrongTypeAtEveryKeyKeepsTheDefault) {
    enum Kind { Bool, Integer, String, Array, Object };
    struct Key { std::vector<const char*> path; Kind kind; };
    // Each key path under "config" with the JSON kind it takes.
    const Key keys[] = {
        {{"dark-theme"}, Bool}, {{"assets-checking"}, Bool},
        {{"activation"}, Object}, {{"activation", "keys"}, Array}, {{"activation", "chat-cmd"}, String},
        {{"window"}, Object}, {{"window", "rect"}, Object},
        {{"window", "rect", "x"}, Integer}, {{"window", "rect", "y"}, Integer},
        {{"window", "rect", "w"}, Integer}, {{"window", "rect", "h"}, Integer},
        {{"window", "view-alpha"}, Integer},
        {{"homepage"}, String}, {{"search-url"}, String}, {{"restore-tabs"}, Bool},
        {{"internal"}, Object}, {{"internal", "enable-autoplay"}, Bool},
        {{"internal", "enable-media-stream"}, Bool}, {{"internal", "show-fps-counter"}, Bool},
    };
    struct Value { const char* json; Kind kind; };
    // null is given a kind only to fill the field; the rule below treats it as wrong for every
    // key.
    const Value values[] = {
        {"true", Bool}, {"false", Bool}, {"1", Integer}, {"-7", Integer}, {"1.5", Integer},
        {"\"text\"", String}, {"\"true\"", String}, {"[\"f2\", 1]", Array}, {"{\"x\": 5}", Object},
        {"null", Bool},
    };
    for (const Key& key : keys) {
        for (const Value& value : values) {
            // 1.5 is a real, not an integer; null is none of the kinds.
            bool wrong = value.kind != key.kind || std::string(value.json) == "1.5" ||
                         std::string(value.json) == "null";
            if (!wrong) continue;
            std::string member = value.json;
            // The value is wrapped from the innermost key outward, so the key path window, rect, x
            // with true gives {"window": {"rect": {"x": true}}}.
            for (auto it = key.path.rbegin(); it != key.path.rend(); ++it)
                member = std::string("{\"") + *it + "\": " + member + "}";
            std::string file = "{\"config\": " + member + "}";
            SCOPED_TRACE(file);
            PluginConfig = PluginConfigRecord{};
            // Whatever the key and value, nothing applies and the save writes exactly the default
            // file.
            EXPECT_EQ(LoadAndSave(file), DefaultFile);
        }
    }
}

}  // namespace

namespace {

// The zoom the player chose for each site: kept across a save and a load, dropped again at
// 100 %, and read only as whole percentages within the zoom's range.
TEST_F(ConfigFile, SiteZoomSurvivesSaveAndLoadWithinItsRange) {
    RememberSiteZoom("example.com", 125);
    RememberSiteZoom("127.0.0.1:8080", 67);
    // Remembering 100 removes the site's entry, so "reset.test" is not saved, and an empty host is
    // ignored.
    RememberSiteZoom("reset.test", 150);
    RememberSiteZoom("reset.test", 100);
    RememberSiteZoom("", 200);
    std::string saved = Saved();
    // The saved object lists its sites in key order, which is why the numeric host comes first.
    EXPECT_EQ(CompactAt(saved, {"config", "site-zoom"}), "{\"127.0.0.1:8080\":67,\"example.com\":125}");

    PluginConfig = PluginConfigRecord{};
    LoadConfig(path);
    EXPECT_EQ(SiteZoomPercent("example.com"), 125);
    EXPECT_EQ(SiteZoomPercent("127.0.0.1:8080"), 67);
    // A site without an entry reads as 100.
    EXPECT_EQ(SiteZoomPercent("reset.test"), 100);
    EXPECT_EQ(Saved(), saved);

    // Only whole integers within the zoom's range load: 20 is below it, "150" is a string, 1.5 is
    // a real, 100 is the neutral zoom and the empty host is ignored, so only ok.test survives.
    Load(WithConfig("\"site-zoom\": {\"low.test\": 20, \"text.test\": \"150\", \"real.test\": 1.5, \"ok.test\": 300, "
                    "\"plain.test\": 100, \"\": 150}"));
    EXPECT_EQ(PluginConfig.SiteZoom, (std::map<std::string, int>{{"ok.test", 300}}));

    // A new site beyond the limit takes the place of another one.
    for (size_t n = 0; n < MaxSiteZooms + 5; ++n) RememberSiteZoom("site" + std::to_string(n) + ".test", 110);
    EXPECT_EQ(PluginConfig.SiteZoom.size(), MaxSiteZooms);
    EXPECT_EQ(SiteZoomPercent("site" + std::to_string(MaxSiteZooms + 4) + ".test"), 110);
}

// The tabs for the next start: kept across a save and a load in order with the active one,
// bounded in number and length, bad entries skipped (the active one counted among those kept),
// and neither read nor written while the player turned the setting off.
TEST_F(ConfigFile, OpenTabsSurviveSaveAndLoadWithinTheirBounds) {
    // RestoreTabs defaults to on, so the saved tabs are written from the start.
    EXPECT_TRUE(PluginConfig.RestoreTabs) << "on by default";
    // The open tabs are a list of addresses and the index of the active one.
    PluginConfig.OpenTabs = {{"https://a.test/", "http://127.0.0.1:8080/b?x=1", "about:blank"}, 1};
    std::string saved = Saved();
    EXPECT_EQ(CompactAt(saved, {"config", "open-tabs"}),
              "{\"addresses\":[\"https://a.test/\",\"http://127.0.0.1:8080/b?x=1\",\"about:blank\"],\"active\":1}");
    PluginConfig = PluginConfigRecord{};
    LoadConfig(path);
    EXPECT_EQ(PluginConfig.OpenTabs.addresses,
              (std::vector<std::string>{"https://a.test/", "http://127.0.0.1:8080/b?x=1", "about:blank"}));
    EXPECT_EQ(PluginConfig.OpenTabs.active, 1u);
    EXPECT_EQ(Saved(), saved);

    // Bad entries: not text, empty, control characters, too long. The active one is the fifth
    // entry, the second kept.
    std::string tooLong = "https://long.test/" + std::string(MaxSavedTabAddressBytes, 'a');
    // The entries are one.test (kept, index 0), 5, "", an address ending in a newline, two.test
    // (kept, index 1), tooLong, {} and three.test (kept, index 2); the active entry 4 is two.test,
    // so the active index becomes 1.
    Load(WithConfig("\"open-tabs\": {\"addresses\": [\"https://one.test/\", 5, \"\", \"https://x.test/\\n\", "
                    "\"https://two.test/\", \"" + tooLong + "\", {}, \"https://three.test/\"], \"active\": 4}"));
    EXPECT_EQ(PluginConfig.OpenTabs.addresses,
              (std::vector<std::string>{"https://one.test/", "https://two.test/", "https://three.test/"}));
    EXPECT_EQ(PluginConfig.OpenTabs.active, 1u);
    // An active entry that was skipped: the one kept before it. One out of range: the last.
    Load(WithConfig("\"open-tabs\": {\"addresses\": [\"https://one.test/\", 7, \"https://two.test/\"], \"active\": 1}"));
    EXPECT_EQ(PluginConfig.OpenTabs.active, 0u);
    Load(WithConfig("\"open-tabs\": {\"addresses\": [\"https://one.test/\", \"https://two.test/\"], \"active\": 99}"));
    // 99 is past the end and becomes the last kept index, 1; a negative index becomes 0.
    EXPECT_EQ(PluginConfig.OpenTabs.active, 1u);
    Load(WithConfig("\"open-tabs\": {\"addresses\": [\"https://one.test/\", \"https://two.test/\"], \"active\": -3}"));
    EXPECT_EQ(PluginConfig.OpenTabs.active, 0u);

    // At most MaxSavedTabs.
    std::string many;
    // Builds a comma-separated list of MaxSavedTabs + 5 distinct addresses.
    for (size_t n = 0; n < MaxSavedTabs + 5; ++n) many += std::string(n ? ", " : "") + "\"https://t" + std::to_string(n) + ".test/\"";
    Load(WithConfig("\"open-tabs\": {\"addresses\": [" + many + "], \"active\": 0}"));
    // Entries beyond MaxSavedTabs are dropped on reading.
    EXPECT_EQ(PluginConfig.OpenTabs.addresses.size(), MaxSavedTabs);

    // Turned off: the saved tabs are neither read nor written.
    PluginConfig = PluginConfigRecord{};
    // The record is reset first, so restore-tabs false comes only from the file, and with it off
    // the listed tab is not read.
    Load(WithConfig("\"restore-tabs\": false, \"open-tabs\": {\"addresses\": [\"https://one.test/\"], \"active\": 0}"));
    EXPECT_FALSE(PluginConfig.RestoreTabs);
    EXPECT_TRUE(PluginConfig.OpenTabs.addresses.empty());
    // Tabs set after loading show that the save leaves them out too, while restore-tabs false is
    // still written.
    PluginConfig.OpenTabs = {{"https://one.test/"}, 0};
    saved = Saved();
    EXPECT_EQ(CompactAt(saved, {"config", "restore-tabs"}), "false");
    EXPECT_EQ(CompactAt(saved, {"config", "open-tabs"}), "");
}

TEST_F(ConfigFile, CjkGlyphsTakesItsNamesAndIsWrittenOnlyWhenChosen) {
    // The default value "auto" is not written, so the default file has no cjk-glyphs member.
    EXPECT_EQ(CompactAt(Saved(), {"config", "cjk-glyphs"}), "") << "the default file stays as before";
    struct Case {
        const char* written;
        const char* kept;
    };
    // Known names are kept as written; a name with the wrong case such as "Korean", or a value
    // that is not a string, falls back to "auto".
    const Case cases[] = {
        {"\"japanese\"", "japanese"}, {"\"off\"", "off"},   {"\"chinese-traditional\"", "chinese-traditional"},
        {"\"Korean\"", "auto"},       {"true", "auto"},       {"\"chinese-simplified\"", "chinese-simplified"},
    };
    for (const Case& c : cases) {
        PluginConfig = PluginConfigRecord{};
        std::string saved = LoadAndSave(WithConfig(std::string("\"cjk-glyphs\": ") + c.written));
        EXPECT_EQ(PluginConfig.CjkGlyphs, c.kept) << c.written;
        // A value other than "auto" is saved as its name; "auto" is left out of the file.
        EXPECT_EQ(CompactAt(saved, {"config", "cjk-glyphs"}), c.kept == std::string("auto") ? "" : "\"" + std::string(c.kept) + "\"")
            << c.written;
    }
}

}  // namespace
