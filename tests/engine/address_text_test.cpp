// What the address field's text is and where Enter takes it: an address as a desktop browser
// takes one (a scheme added where it has none) or search words, percent-encoded. The scanner is
// linear: long and dotted texts are answered plainly.
#include <gtest/gtest.h>

#include <string>

#include "engine/address_text.h"

namespace {

// "" as the load address: the text searches.
struct TypedCase {
    const char* text;
    const char* loads;
};

TEST(TypedAddress, HostsGetTheirSchemeAndEverythingElseSearches) {
    const TypedCase cases[] = {
        // Names with a dot: https.
        {"example.com", "https://example.com"},
        {"vk.com", "https://vk.com"},
        {"a.bc", "https://a.bc"},
        {"www.example.com", "https://www.example.com"},
        {"example.com/page", "https://example.com/page"},
        {"example.com/path?x=1&y=2#top", "https://example.com/path?x=1&y=2#top"},
        {"example.com:8443/a", "https://example.com:8443/a"},
        {"sub.example.co.uk?q", "https://sub.example.co.uk?q"},
        {"my-site_1.example.org", "https://my-site_1.example.org"},
        {"example.com.", "https://example.com."},
        {"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84", "https://\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84"},
        {"  example.com  ", "https://example.com"},  // pasted with white space around it
        // localhost and literal addresses: http.
        {"localhost", "http://localhost"},
        {"LocalHost:8080", "http://LocalHost:8080"},
        {"localhost:8080/pages/second.html", "http://localhost:8080/pages/second.html"},
        {"127.0.0.1", "http://127.0.0.1"},
        {"127.0.0.1:8080/x", "http://127.0.0.1:8080/x"},
        {"192.168.0.1/", "http://192.168.0.1/"},
        {"[::1]", "http://[::1]"},
        {"[::1]:8080/a", "http://[::1]:8080/a"},
        {"[2001:db8::ff00:42:8329]/x", "http://[2001:db8::ff00:42:8329]/x"},
        {"[::ffff:127.0.0.1]:80", "http://[::ffff:127.0.0.1]:80"},
        // With a scheme: as typed.
        {"https://example.com", "https://example.com"},
        {"http://localhost:8080/", "http://localhost:8080/"},
        {"HTTP://EXAMPLE.COM/", "HTTP://EXAMPLE.COM/"},
        {"http://a", "http://a"},
        {"ftp://files.example.org/x", "ftp://files.example.org/x"},
        {"file:///c:/x.txt", "file:///c:/x.txt"},
        {"about:blank", "about:blank"},
        {"data:text/plain,hi", "data:text/plain,hi"},
        {"view-source:https://example.com", "view-source:https://example.com"},
        // Searches.
        {"a.b", ""},  // a last label of one character
        {"1.5", ""},  // a number
        {"1.2.3.4.5", ""},
        {"256.1.1.1", ""},
        {"hello", ""},
        {"two words", ""},
        {"2+2", ""},
        {"what is 1.5 + 2", ""},
        {"example.com and more", ""},
        {"example.com/a b", ""},
        {"user@example.com", ""},
        {"example.com:", ""},
        {"example.com:99999", ""},
        {"example.com:80x", ""},
        {"localhost:", ""},
        {"a..bc", ""},
        {".com", ""},
        {"[::1", ""},
        {"[1]", ""},
        {"[zz::1]", ""},
        {"http://", ""},
        {"http:///x", ""},
        {"https:example.com", ""},
        {"http://a b", ""},
        {"javascript:alert(1)", ""},
        {"mailto:me@example.com", ""},
        {"foo://bar", ""},
        {"about:", ""},
        {"", ""},
        {"   ", ""},
    };
    for (const TypedCase& c : cases) {
        bool address = *c.loads != '\0';
        EXPECT_EQ(ClassifyAddressText(c.text), address ? Url : Search) << '"' << c.text << '"';
        if (address) EXPECT_EQ(AddressToLoad(c.text), c.loads) << '"' << c.text << '"';
    }
}

TEST(TypedAddress, SearchWordsArePercentEncodedUtf8) {
    const char* cases[][2] = {
        {"2+2", "2%2B2"},
        {"two words", "two+words"},
        {"  padded  ", "padded"},
        {"a&b=c%d#e?f/g", "a%26b%3Dc%25d%23e%3Ff%2Fg"},
        {"Az09-_.~", "Az09-_.~"},
        {"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "%D0%BF%D1%80%D0%B8%D0%B2%D0%B5%D1%82"},
        {"tab\there", "tab%09here"},
        {"", ""},
    };
    for (auto& c : cases) EXPECT_EQ(EncodeSearchWords(c[0]), c[1]) << '"' << c[0] << '"';
}

// The texts that made a backtracking pattern run for seconds, or recurse until the stack ran
// out, are answered like any other.
TEST(TypedAddress, LongAndDottedTextsAreAnsweredPlainly) {
    EXPECT_EQ(ClassifyAddressText("a" + std::string(36, '.') + " "), Search);
    EXPECT_EQ(ClassifyAddressText("a" + std::string(36, '.') + "bc"), Search);
    EXPECT_EQ(ClassifyAddressText(std::string(100000, 'a')), Search);
    EXPECT_EQ(ClassifyAddressText("example.com/" + std::string(100000, 'a')), Url);
    EXPECT_EQ(ClassifyAddressText(std::string(50000, 'a') + ".com"), Url);
    EXPECT_EQ(ClassifyAddressText("http://" + std::string(100000, '.') + "x"), Url);
    EXPECT_EQ(ClassifyAddressText(std::string(100000, '.') + " "), Search);
    EXPECT_EQ(ClassifyAddressText("[" + std::string(100000, ':')), Search);
    EXPECT_EQ(EncodeSearchWords(std::string(100000, '+')).size(), 300000u);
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
