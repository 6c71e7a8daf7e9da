// The address classification is a hand-written scanner; the regular expression it replaces is
// kept here as the reference, and both must give the same answer on ordinary texts and on every
// short text over the characters that matter to the pattern.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "engine/address_text.h"

namespace {

AddressMode ByPattern(const std::string& text) {
    static const std::regex pattern(
        R"(^(\w+:\/\/)?[\w.-]+(?:\.[\w\.-]+)+[\w\-\._~:\/?#[\]@!\$&'\(\)\*\+,;=.]+$)", std::regex::ECMAScript);
    return std::regex_match(text, pattern) ? Url : Search;
}

TEST(AddressScanner, AgreesWithThePatternOnOrdinaryTexts) {
    const char* texts[] = {
        "example.com", "a.bc", "a.b", "1.5", "192.168.0.1", "https://example.com", "http://www.example.com/",
        "example.com/path?x=1&y=2", "x.y/", "hello", "localhost:8080", "two words", " example.com", "example.com ",
        "", ".", "..", "...", ".com", "a.", "a..", ".ab", "-.ab", "_.a_", "a.b.c", "a.b/c", "a.-", "a-.b-",
        "example.com:8080/a/b#frag", "user@example.com", "example.com/~me/(x)*+,;=!$&'[]@",
        "ftp://files.example.org/x", "file:///c:/x.txt", "javascript:alert(1)", "about:blank",
        "http://", "http://a", "http://a.b", "http://a.bc", "://a.bc", "h t://a.bc", "http:/a.bc", "http://a.bc d",
        "a://b://c.de", "1://2.34", "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84",
        "example.\xD1\x80\xD1\x84", "exa\xC3\xA9mple.com", "example.com/\xC3\xA9", "example.com/a\"b", "example.com/a<b",
        "example.com/a%20b", "example.com/a^b", "example.com/a|b", "example.com/a{b}", "example.com/a\\b",
        "search words with.dots in them", "what is 1.5 + 2", "www.example.com", "a.bc\tx", "a.bc\n",
    };
    for (const char* text : texts) EXPECT_EQ(ClassifyAddressText(text), ByPattern(text)) << '"' << text << '"';
    // A NUL inside the text is an ordinary character to both.
    std::string withNul("a.bc\0d", 6);
    EXPECT_EQ(ClassifyAddressText(withNul), ByPattern(withNul));
}

// Every text of up to seven characters over an alphabet with a word character, the host
// punctuation, the scheme's characters, one URL-only character and one character outside the
// URL set: the scheme, host and rest of the pattern meet in every order here.
TEST(AddressScanner, AgreesWithThePatternOnEveryShortText) {
    const char alphabet[] = {'a', '.', '-', ':', '/', '~', ' '};
    const size_t letters = sizeof alphabet;
    size_t compared = 0, addresses = 0;
    std::string text;
    for (size_t length = 0; length <= 7; ++length) {
        size_t total = 1;
        for (size_t i = 0; i < length; ++i) total *= letters;
        text.assign(length, 'a');
        for (size_t n = 0; n < total; ++n) {
            for (size_t i = 0, rest = n; i < length; ++i, rest /= letters) text[i] = alphabet[rest % letters];
            AddressMode expected = ByPattern(text);
            ASSERT_EQ(ClassifyAddressText(text), expected) << '"' << text << '"';
            addresses += expected == Url;
            ++compared;
        }
    }
    EXPECT_GT(addresses, 1000u);  // the alphabet reaches both answers, many times
    EXPECT_EQ(compared, 960800u);
}

// The texts that made the pattern backtrack for seconds, or recurse until the stack ran out,
// are answered like any other.
TEST(AddressScanner, LongAndDottedTextsAreAnsweredPlainly) {
    EXPECT_EQ(ClassifyAddressText("a" + std::string(36, '.') + " "), Search);
    EXPECT_EQ(ClassifyAddressText("a" + std::string(36, '.') + "b"), Url);
    EXPECT_EQ(ClassifyAddressText(std::string(100000, 'a')), Search);
    EXPECT_EQ(ClassifyAddressText("example.com/" + std::string(100000, 'a')), Url);
    EXPECT_EQ(ClassifyAddressText("http://" + std::string(100000, '.') + "x"), Url);
    EXPECT_EQ(ClassifyAddressText(std::string(100000, '.') + " "), Search);
}

TEST(AddressShortForm, SchemeThenWwwThenALoneTrailingSlash) {
    const char* cases[][2] = {
        {"https://www.example.com/", "example.com"}, {"http://www.", ""}, {"http://", ""}, {"https://www.www.x/", "www.x"},
        {"www.http://x", "http://x"}, {"http://http://x/", "http://x/"}, {"HTTP://x/", "HTTP://x/"},
        {"example.com/a/", "example.com/a/"}, {"/", ""}, {"httpx://a/", "httpx://a/"},
    };
    for (auto& c : cases) {
        std::string text = c[0];
        NormalizeDisplayUrl(text);
        EXPECT_EQ(text, c[1]) << '"' << c[0] << '"';
    }
}

}  // namespace
