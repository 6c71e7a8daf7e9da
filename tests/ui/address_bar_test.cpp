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

TEST(AddressClassification, WholeTextMatchOfTheAddressPattern) {
    struct Case {
        const char* text;
        AddressMode mode;
    };
    const Case cases[] = {
        {"example.com", Url},
        {"a.bc", Url},
        {"a.b", Search},  // at least two characters after the dot
        {"1.5", Search},
        {"192.168.0.1", Url},
        {"https://example.com", Url},
        {"example.com/path?x=1&y=2", Url},
        {"x.y/", Url},
        {"hello", Search},           // no dot
        {"localhost:8080", Search},  // no dot
        {"two words", Search},
        {"example.com and more", Search},
        {" example.com", Search},
        {"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84", Search},  // Cyrillic letters are not \w
        {"", Search},
    };
    for (const Case& c : cases) EXPECT_EQ(ClassifyAddressText(c.text), c.mode) << '"' << c.text << '"';
}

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

TEST(AddressNavigation, SearchAppendsTheWordsUnencodedAndAnAddressGoesAsTyped) {
    std::string saved = PluginConfig.SearchUrl;
    PluginConfig.SearchUrl = "https://search.test/find?q=";
    EXPECT_EQ(NavigationTarget(Search, "two words"), "https://search.test/find?q=two words");
    EXPECT_EQ(NavigationTarget(Search, "a&b=c%"), "https://search.test/find?q=a&b=c%");
    EXPECT_EQ(NavigationTarget(Search, ""), "https://search.test/find?q=");
    EXPECT_EQ(NavigationTarget(Url, "example.com"), "example.com");  // no scheme is added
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

TEST_F(AddressField, EscapeRestoresTheTextButKeepsTheModeOfTheEdit) {
    tab_.view->page.address = "example.com";
    imgui_.Frame(draw_);
    ClickField();
    imgui_.Type("abc", draw_);
    EXPECT_EQ(tab_.view->page.address, "abc");
    EXPECT_EQ(tab_.addressMode, Search);

    imgui_.PressKey(VK_ESCAPE, draw_);
    EXPECT_EQ(tab_.view->page.address, "example.com");
    EXPECT_EQ(tab_.addressMode, Search) << "the mode is not recomputed when the text is restored";

    ClickField();
    imgui_.PressKey(VK_RETURN, draw_);
    EXPECT_EQ(enters_, 1);
    std::string saved = PluginConfig.SearchUrl;
    PluginConfig.SearchUrl = "https://search.test/find?q=";
    EXPECT_EQ(NavigationTarget(tab_.addressMode, tab_.view->page.address), "https://search.test/find?q=example.com");
    PluginConfig.SearchUrl = saved;
}

TEST_F(AddressField, TextReplacedByThePageWhileTheFieldIsIdleIsShownAsItIs) {
    tab_.view->page.address = "a.test";
    imgui_.Frame(draw_);
    tab_.view->page.address = "b.test/page";
    imgui_.Frames(2, draw_);
    ClickField();
    imgui_.PressKey(VK_RETURN, draw_);
    EXPECT_EQ(tab_.view->page.address, "b.test/page");
    EXPECT_EQ(tab_.addressMode, Url) << "no edit, no classification";
}

}  // namespace
