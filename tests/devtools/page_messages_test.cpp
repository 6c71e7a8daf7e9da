// The rules of page messages that both engines apply: origins, the allow-list, the rate.
// (The caps and the message format are shown through the stand-in in the engine suite, and
// with chromium in page_views_test.cpp.)
#include <gtest/gtest.h>

#include <string>

#include "page_messages.h"

namespace {

using namespace page_messages;

TEST(PageMessageOrigins, AnAddressHasTheOriginItsPageWouldWrite) {
    struct Case {
        const char* address;
        const char* origin;
    } cases[] = {
        {"http://127.0.0.1:18560/pages/hud.html", "http://127.0.0.1:18560"},
        {"HTTP://Example.COM:80/a?b#c", "http://example.com"},
        {"https://example.com:443", "https://example.com"},
        {"https://example.com:8443/", "https://example.com:8443"},
        {"http://user:secret@example.com/", "http://example.com"},
        {"http://[::1]:8080/x", "http://[::1]:8080"},
        {"file:///C:/game/hud.html", "file://"},
        {"about:blank", ""},
        {"data:text/html,<p>", ""},
        {"javascript:alert(1)", ""},
        {"http://", ""},
        {"http://exa mple.com/", ""},
        {"http://example.com:99999/", ""},
        {"//example.com/", ""},
        {"null", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(OriginOf(c.address), c.origin) << c.address;
}

TEST(PageMessageOrigins, TheAllowListKeepsOriginsOnlyOnceEachAndAtMostItsCap) {
    EXPECT_EQ(ParseAllowedOrigins("  http://A.test:80/ https://b.test:444\tfile:/// http://a.test  "),
              (std::vector<std::string>{"http://a.test", "https://b.test:444", "file://"}));
    EXPECT_TRUE(ParseAllowedOrigins("http://a.test/path http://a.test?x http://u@a.test * a.test ftp://a.test").empty());
    std::string many;
    for (int i = 0; i < 40; ++i) many += "http://h" + std::to_string(i) + ".test ";
    std::vector<std::string> allowed = ParseAllowedOrigins(many);
    ASSERT_EQ(allowed.size(), CefPageMessageMaxOrigins);
    EXPECT_TRUE(OriginAllowed(allowed, "http://h0.test"));
    EXPECT_FALSE(OriginAllowed(allowed, "http://h39.test"));
    EXPECT_FALSE(OriginAllowed(allowed, ""));
}

TEST(PageMessageRate, AtMostTheCapInAnySecondThenANewSecond) {
    MessageRate rate;
    const DWORD start = 0xFFFFFF00u;  // the tick count wraps within the second
    for (int i = 0; i < CefPageMessageMaxPerSecond; ++i) EXPECT_TRUE(rate.Admit(start + i)) << i;
    EXPECT_FALSE(rate.Admit(start + 300));
    EXPECT_FALSE(rate.Admit(start + 999));
    EXPECT_TRUE(rate.Admit(start + 1000));
}

TEST(PageMessageScript, CarriesTheAllowedOriginsAndTheCaps) {
    std::string script = PageScript({"http://a.test", "file://"});
    EXPECT_NE(script.find(R"(["http://a.test","file://"], 256, 65536);)"), std::string::npos) << script;
    EXPECT_NE(script.find(BindingName), std::string::npos);
}

}  // namespace
