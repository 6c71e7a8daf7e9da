// The keys and mouse buttons of a desktop browser in the game's overlay, with real input: the
// game stand-in with the module and the DevTools engine attached to the test bed's chromium.
// While the game holds at marks of its script, the test counts chromium's pages over a
// connection of its own: the browser holds exactly one page for each tab, so no key reached it
// and made a page of its own.
//
// The game runs at 1600 x 900; the browser window opens centred at 1280 x 770, its page area at
// (160, 116). index.html's block at page (20,20) is rgb(0,160,80) and its link to second.html
// (rgb(40,80,200)) lies at page (20,100).
#include <gtest/gtest.h>
#include <jansson.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "browser_process.h"
#include "devtools_fixture.h"
#include "game_scenario.h"
#include "game_script.h"
#include "protocol_connection.h"

using testsupport::GameScenario;
using testsupport::GameScript;

namespace devtoolstest {
namespace {

// Chromium's page targets over the test's own connection.
class PageCounter {
public:
    PageCounter() {
        devtools::BrowserSettings attach;
        attach.attach = ChromiumAttachAddress();
        devtools::BrowserProcess browser;
        std::string error;
        EXPECT_TRUE(browser.Start(attach, L"", 10000, &error)) << error;
        connection_ = std::make_unique<devtools::ProtocolConnection>();
        EXPECT_TRUE(connection_->Open(browser.WebSocketUrl(), devtools::Dispatcher(), 10000, &error)) << error;
        for (const auto& page : Pages()) before_.insert(page.first);
    }

    // The addresses of the pages made since the counter was: by target id.
    std::vector<std::pair<std::string, std::string>> NewPages() {
        std::vector<std::pair<std::string, std::string>> pages;
        for (const auto& page : Pages())
            if (!before_.count(page.first)) pages.push_back(page);
        return pages;
    }

private:
    std::vector<std::pair<std::string, std::string>> Pages() {
        std::vector<std::pair<std::string, std::string>> pages;
        std::string error;
        json_t* targets = connection_->Call("Target.getTargets", nullptr, "", 10000, &error);
        EXPECT_NE(targets, nullptr) << error;
        size_t index;
        json_t* info;
        json_array_foreach(json_object_get(targets, "targetInfos"), index, info) {
            const char* type = json_string_value(json_object_get(info, "type"));
            const char* id = json_string_value(json_object_get(info, "targetId"));
            const char* url = json_string_value(json_object_get(info, "url"));
            if (type && id && url && std::string(type) == "page") pages.emplace_back(id, url);
        }
        json_decref(targets);
        return pages;
    }

    std::unique_ptr<devtools::ProtocolConnection> connection_;
    std::set<std::string> before_;
};

std::string Describe(const std::vector<std::pair<std::string, std::string>>& pages) {
    std::string text;
    for (const auto& page : pages) text += page.second + " ";
    return text;
}

TEST(DevToolsBrowserKeys, TabKeysMakeOnePagePerTabAndTheBackButtonGoesBack) {
    ASSERT_NO_FATAL_FAILURE(RequireChromium());
    ASSERT_NO_FATAL_FAILURE(RequirePageServer());
    GameScenario game(L"devtools-browser-keys");
    ASSERT_NO_FATAL_FAILURE(InstallDevToolsGame(game, "{\"config\": {\"assets-checking\": false, \"homepage\": \"" +
                                                          TestPageUrl("index.html") + "\"}}"));
    PageCounter counter;
    ASSERT_FALSE(HasFailure());
    GameScript script;
    auto ctrl = [&](const std::string& key, bool shift = false) {
        script.Then(1, "keydown 17");
        if (shift) script.Then(1, "keydown 16");
        script.Then(1, "key " + key);
        if (shift) script.Then(1, "keyup 16");
        script.Then(1, "keyup 17");
    };
    auto holdForCount = [&](const std::string& name) { script.Then(1, "mark at-" + name).Then(1, "waitfile go-" + name + " ok"); };
    script.Then(1, "waitready").HotKey().Then(1, "waitpixel 230 166 00A050");
    // The first tab goes on to second.html; the page takes the keyboard.
    script.Then(1, "move 400 400").Then(1, "move 200 225").Then(1, "click 200 225").Then(1, "waitpixel 230 166 2850C8");
    // The browser's own windows and tools: nothing happens, in the page or beside it.
    ctrl("78");            // Ctrl+N
    ctrl("72");            // Ctrl+H
    ctrl("85");            // Ctrl+U
    ctrl("78", true);      // Ctrl+Shift+N
    script.Then(1, "key 123");  // F12
    // Ctrl+T: one new tab with the homepage, active.
    ctrl("84");
    script.Then(1, "waitpixel 230 166 00A050");
    holdForCount("two");
    // Ctrl+Tab: the next tab, round the end of the row (the first); Ctrl+Shift+Tab back.
    ctrl("9");
    script.Then(1, "waitpixel 230 166 2850C8");
    ctrl("9", true);
    script.Then(1, "waitpixel 230 166 00A050");
    // Ctrl+W closes the active tab: the first one is shown again.
    ctrl("87");
    script.Then(1, "waitpixel 230 166 2850C8");
    holdForCount("one");
    // The mouse's back button over the page goes back to index.html, Alt+Right forward again.
    script.Then(1, "move 800 600").Then(1, "xclick 1").Then(1, "waitpixel 230 166 00A050");
    script.Then(1, "keydown 18").Then(1, "key 39").Then(1, "keyup 18").Then(1, "waitpixel 230 166 2850C8");
    script.Then(1, "waitstate 1");

    std::thread player([&] {
        game.RunScript(script.Text(), L"--device-frame 1 --width 1600 --height 900", 180000);
    });
    // Each count at the mark the game holds at; then the game goes on.
    struct Check {
        const char* name;
        size_t pages;
    };
    for (const Check& check : {Check{"two", 2}, Check{"one", 1}}) {
        bool reached = WaitUntil([&] { return game.HasFile(testsupport::Widen(std::string("at-") + check.name)); }, 120000);
        EXPECT_TRUE(reached) << "the game did not reach " << check.name;
        if (!reached) break;
        // A closed tab's page may take a moment to go: wait for it, then see that no other
        // page is there.
        std::vector<std::pair<std::string, std::string>> pages;
        WaitUntil([&] { return (pages = counter.NewPages()).size() == check.pages; }, 10000);
        EXPECT_EQ(pages.size(), check.pages) << check.name << ": " << Describe(pages);
        for (const auto& page : pages) EXPECT_NE(page.second.find("/pages/"), std::string::npos) << page.second;
        game.WriteFile(testsupport::Widen(std::string("go-") + check.name), "ok");
    }
    player.join();
}

}  // namespace
}  // namespace devtoolstest
