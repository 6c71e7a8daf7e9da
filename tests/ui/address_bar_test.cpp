// The address bar: which texts count as addresses, the short form shown in the field, where
// Enter goes, and the field's own editing behaviour driven through a headless ImGui frame.
#include <gtest/gtest.h>

#include <string>

#include "config/config.h"
#include "engine/browser_manager.h"
#include "engine/web_view.h"
#include "headless_imgui.h"
#include "ui/address_bar.h"

namespace {

TEST(AddressShortForm, SchemeAndWwwGoAndALoneTrailingSlash) {
    struct Case {
        const char* url;
        const char* shortForm;
    };
    const Case cases[] = {
        {"https://www.example.com/", "example.com"},
        {"http://www.", ""},
        {"example.com/", "example.com"},
        {"example.com/a/", "example.com/a/"},
        {"http://example.com/a/", "example.com/a/"},
        {"https://example.com/search?q=x", "example.com/search?q=x"},
        {"https://www2.example.com/", "www2.example.com"},  // only the label "www."
        {"www.example.com/", "example.com"},
        {"HTTPS://WWW.EXAMPLE.COM/", "HTTPS://WWW.EXAMPLE.COM/"},  // upper case stays
        {"about:blank", "about:blank"},
        {"ftp://example.com/", "ftp://example.com/"},  // the first slash is not the last
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string text = c.url;
        NormalizeDisplayUrl(text);
        EXPECT_EQ(text, c.shortForm) << '"' << c.url << '"';
    }
}

TEST(AddressNavigation, WordsSearchPercentEncodedAndAnAddressGetsItsScheme) {
    std::string saved = PluginConfig.SearchUrl;
    PluginConfig.SearchUrl = "https://search.test/find?q=";
    EXPECT_EQ(NavigationTarget("two words"), "https://search.test/find?q=two+words");
    EXPECT_EQ(NavigationTarget("2+2"), "https://search.test/find?q=2%2B2");
    EXPECT_EQ(NavigationTarget("a&b=c%"), "https://search.test/find?q=a%26b%3Dc%25");
    EXPECT_EQ(NavigationTarget(""), "https://search.test/find?q=");
    EXPECT_EQ(NavigationTarget("example.com"), "https://example.com");
    EXPECT_EQ(NavigationTarget("localhost:8080/a"), "http://localhost:8080/a");
    EXPECT_EQ(NavigationTarget("http://example.com/"), "http://example.com/");
    PluginConfig.SearchUrl = saved;
}

// A tab whose view has no browser (no engine is loaded: creating one fails safely).
class AddressField : public ::testing::Test {
protected:
    void SetUp() override { tab_.view = new CWebView(&tab_, 800, 600, CefString("about:blank")); }
    void TearDown() override { tab_.view->Release(); }

    // The field lies at (20, 0) in the bar; the bar is at the host window's top-left.
    void ClickField() { imgui_.Click(200.0f, 9.0f, draw_); }

    BrowserTab tab_{nullptr, nullptr, Url};
    headless::ImGuiFrames imgui_;
    int enters_ = 0;
    std::function<void()> draw_ = [this] {
        if (DrawAddressBar(&tab_, ImVec2(-30.0f, -3.0f))) ++enters_;
    };
};

TEST_F(AddressField, EditsTheTabsTextInPlaceClassifiesItAndReportsEnterOnce) {
    tab_.view->page.address = "home.test";
    imgui_.Frame(draw_);
    ClickField();  // selects the whole text
    imgui_.Type("two words", draw_);
    EXPECT_EQ(tab_.view->page.address, "two words");
    EXPECT_EQ(tab_.addressMode, Search);
    imgui_.Type(" example.com", draw_);
    EXPECT_EQ(tab_.addressMode, Search);
    EXPECT_EQ(enters_, 0);

    imgui_.PressKey(VK_RETURN, draw_);
    EXPECT_EQ(enters_, 1);
    imgui_.Type("x", draw_);  // Enter left the field
    EXPECT_EQ(tab_.view->page.address, "two words example.com");

    ClickField();
    imgui_.Type("example.com", draw_);
    EXPECT_EQ(tab_.view->page.address, "example.com");
    EXPECT_EQ(tab_.addressMode, Url);
}

// While edited, the field holds the page's whole address: Enter on it, unchanged or typed back,
// loads the same page (its scheme kept); Escape and leaving the field show the short form again.
TEST_F(AddressField, TheWholeAddressIsEditedAndTheShortFormShownOtherwise) {
    tab_.view->page.url = "http://example.com/a";
    tab_.view->page.address = "example.com/a";
    imgui_.Frame(draw_);
    ClickField();
    EXPECT_EQ(tab_.view->page.address, "http://example.com/a");
    imgui_.PressKey(VK_RETURN, draw_);
    EXPECT_EQ(enters_, 1);
    EXPECT_EQ(NavigationTarget(tab_.view->page.address), "http://example.com/a") << "not https: the scheme is kept";

    ClickField();
    imgui_.Type("abc", draw_);
    EXPECT_EQ(tab_.view->page.address, "abc");
    EXPECT_EQ(tab_.addressMode, Search);
    imgui_.PressKey(VK_ESCAPE, draw_);
    EXPECT_EQ(tab_.view->page.address, "example.com/a");

    ClickField();
    imgui_.Type("x", draw_);
    imgui_.Type("\b", draw_);
    ClickField();  // the whole text selected again: typed back over it
    imgui_.Type("http://example.com/a", draw_);
    EXPECT_EQ(tab_.addressMode, Url);
    imgui_.PressKey(VK_RETURN, draw_);
    EXPECT_EQ(enters_, 2);
    EXPECT_EQ(NavigationTarget(tab_.view->page.address), "http://example.com/a");

    ClickField();
    EXPECT_EQ(tab_.view->page.address, "http://example.com/a");
    imgui_.Click(1000.0f, 500.0f, draw_);  // elsewhere
    EXPECT_EQ(tab_.view->page.address, "example.com/a");
}

TEST_F(AddressField, WordsLeftInTheFieldStayWhenItIsEditedAgain) {
    tab_.view->page.url = "https://a.test/";
    tab_.view->page.address = "a.test";
    imgui_.Frame(draw_);
    ClickField();
    imgui_.Type("my words", draw_);
    imgui_.Click(1000.0f, 500.0f, draw_);
    EXPECT_EQ(tab_.view->page.address, "my words");
    ClickField();
    EXPECT_EQ(tab_.view->page.address, "my words");
    EXPECT_EQ(tab_.addressMode, Search);
}

TEST_F(AddressField, TextReplacedByThePageWhileTheFieldIsIdleIsShownAsItIs) {
    tab_.view->page.address = "a.test";
    tab_.view->page.url = "https://a.test/";
    imgui_.Frame(draw_);
    tab_.view->page.address = "b.test/page";
    tab_.view->page.url = "https://b.test/page";
    imgui_.Frames(2, draw_);
    ClickField();
    imgui_.PressKey(VK_RETURN, draw_);
    EXPECT_EQ(tab_.view->page.address, "https://b.test/page");
    EXPECT_EQ(tab_.addressMode, Url);
}

}  // namespace
