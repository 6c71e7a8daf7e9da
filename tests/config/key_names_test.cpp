/*
 * Tests the two-way mapping between key names and key codes below 256: a table of named rows, plus
 * letters and digits that are named by themselves. Parsing ignores case and returns 0 for anything
 * that is not a name. Formatting writes lower case and returns an empty string for unnamed codes.
 * The last two tests check that each direction undoes the other over every code and every name.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "config/key_names.h"

namespace {

std::string Upper(std::string text) {
    // The cast to unsigned char keeps bytes above 0x7F out of toupper's undefined negative range.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST(KeyNameTable, HoldsSeventyEightUniqueLowerCaseRows) {
    ASSERT_EQ(KeyNameTableSize, 78u);
    std::set<std::string> names;
    std::set<int> codes;
    for (size_t i = 0; i < KeyNameTableSize; ++i) {
        const KeyNameRow& row = KeyNameTable[i];
        std::string name = row.name;
        SCOPED_TRACE(name);
        EXPECT_TRUE(names.insert(name).second) << "duplicate name";
        EXPECT_TRUE(codes.insert(row.code).second) << "duplicate code";
        // One-character names belong to letters and digits, so a one-character table row would
        // clash with them.
        EXPECT_GT(name.size(), 1u) << "single characters are letters and digits";
        for (char c : name) EXPECT_FALSE(std::isupper(static_cast<unsigned char>(c)));
        EXPECT_GT(row.code, 0);
        EXPECT_LT(row.code, 256);
        // Codes for '0'-'9' and 'A'-'Z' are formatted as their own characters, so a table row
        // using one would give that code two names.
        EXPECT_FALSE(row.code >= '0' && row.code <= '9') << "digits are named by themselves";
        EXPECT_FALSE(row.code >= 'A' && row.code <= 'Z') << "letters are named by themselves";
    }
}

TEST(KeyNames, ParseKnownAndUnknownNames) {
    struct Case { const char* name; int code; };
    const Case cases[] = {
        {"tab", 0x09}, {"TAB", 0x09}, {"tAb", 0x09},
        {"A", 0x41}, {"a", 0x41}, {"z", 0x5A}, {"Z", 0x5A}, {"0", 0x30}, {"7", 0x37}, {"9", 0x39},
        {"lbutton", 0x01}, {"mouse_5", 0x06}, {"lshift", 0xA0}, {"ralt", 0xA5}, {"pause", 0x13},
        {"np0", 0x60}, {"np7", 0x67}, {"divide", 0x6F}, {"f1", 0x70}, {"F24", 0x87},
        {"OEM_Plus", 0xBB}, {"oem_1", 0xBA}, {"oem_8", 0xDF},
        // Not names: outside the table, spaces, prefixes, punctuation, nothing at all.
        {"f25", 0}, {"page up", 0}, {"tab ", 0}, {" tab", 0}, {"ta", 0}, {"tabs", 0},
        {"-", 0}, {"+", 0}, {"@", 0}, {"[", 0}, {"", 0},
        {"\xD1\x84", 0},  // a Cyrillic letter is not a letter key
    };
    // The quotes show the spaces in cases such as " tab" or "tab ", and make the empty name
    // visible when a case fails.
    for (const Case& c : cases) EXPECT_EQ(ParseKeyName(c.name), c.code) << '"' << c.name << '"';
    // A null name counts as unknown, just like the empty string.
    EXPECT_EQ(ParseKeyName(nullptr), 0);
}

TEST(KeyNames, FormatCodes) {
    struct Case { int code; const char* name; };
    const Case cases[] = {
        {0x41, "a"}, {0x5A, "z"}, {0x30, "0"}, {0x37, "7"}, {0x09, "tab"}, {0x13, "pause"},
        {0x67, "np7"}, {0x87, "f24"}, {0xDF, "oem_8"},
        {0x00, ""}, {0x03, ""}, {0x07, ""}, {0x40, ""}, {0x5B, ""}, {0x88, ""}, {0xFF, ""},
        {0x100, ""}, {0x141, ""}, {-1, ""},
    };
    // Codes outside 0..255 must not wrap onto a named code, for example 0x141 (0x41 plus 256) or
    // -1.
    for (const Case& c : cases) EXPECT_EQ(FormatKeyName(c.code), c.name) << "code " << c.code;
}

TEST(KeyNames, EveryNamedCodeReadsBack) {
    int named = 0;
    for (int code = 0; code < 256; ++code) {
        std::string name = FormatKeyName(code);
        if (name.empty()) continue;
        ++named;
        EXPECT_EQ(ParseKeyName(name.c_str()), code) << name;
    }
    // 78 + 26 + 10 = 114. The sets are disjoint because the table holds no letter or digit codes.
    EXPECT_EQ(named, 78 + 26 + 10);  // the table, the letters, the digits
}

TEST(KeyNames, EveryNameIsWrittenBackInLowerCase) {
    std::set<std::string> names;
    for (size_t i = 0; i < KeyNameTableSize; ++i) names.insert(KeyNameTable[i].name);
    for (char c = 'a'; c <= 'z'; ++c) names.insert(std::string(1, c));
    for (char c = '0'; c <= '9'; ++c) names.insert(std::string(1, c));
    for (const std::string& name : names) {
        EXPECT_EQ(FormatKeyName(ParseKeyName(name.c_str())), name);
        // The upper-cased name must reach the same code, so formatting always returns the
        // lower-case form.
        EXPECT_EQ(FormatKeyName(ParseKeyName(Upper(name).c_str())), name);
    }
}

}  // namespace
