// A plug-in's view of a real page through the DevTools engine: scripts the game runs in the
// page, and what the page sends with window.orvelane.send, which only the main document of an
// allowed origin in a plug-in's view has. The test's own protocol connection plays the page's
// scripts (Runtime.evaluate runs in the page's own world, where its scripts run).
//
// view.html: a block of rgb(0,160,80) at (20,20)-(120,80) and a frame of static.html (same
// origin) at (20,100).

#include "devtools_fixture.h"
#include "page_engine_fixture.h"
#include "page_messages.h"
#include "view_client.h"

namespace devtoolstest {
namespace {

const uint32_t Green = 0xFF00A050;
const uint32_t Orange = 0xFFFF8000;

using testsupport::HeardMessage;
using testsupport::ViewClient;

class PageViews : public PageEngineTest {
protected:
    // A plug-in's view of the page (as CreateView makes it), loaded and painted.
    CefRefPtr<ViewClient> OpenView(const std::string& url, const std::string& origins) {
        CefRefPtr<ViewClient> client = new ViewClient(origins, 320, 200);
        EXPECT_TRUE(CreateWindowlessBrowser(CefString(url), 30, client.get(), 0xFFFFFFFF));
        EXPECT_TRUE(WaitUntil([&] { return client->Pixel(70, 50) == Green; })) << url << " did not paint";
        return client;
    }
    // The origin of the test pages, as an allow-list names it.
    static std::string PagesOrigin() { return page_messages::OriginOf(TestPageUrl("")); }
    // What a document sees of the function: "typeof window.orvelane,typeof the raw binding".
    std::string Function(const std::string& urlPart, const std::string& window = "window") {
        return Evaluate(urlPart, "typeof " + window + ".orvelane + ',' + typeof " + window + ".__orvelaneSend");
    }
};

TEST_F(PageViews, AScriptOfTheGameChangesThePagesDom) {
    CefRefPtr<ViewClient> view = OpenView(TestPageUrl("view.html?script"), "");
    view->Browser()->GetMainFrame()->ExecuteJavaScript(
        "document.getElementById('block').style.background = 'rgb(255, 128, 0)';\n"
        "document.title = 'counter ' + (1 + 2);",
        "orvelane://game/counter.js", 1);
    EXPECT_TRUE(WaitUntil([&] { return view->Pixel(70, 50) == Orange; })) << std::hex << view->Pixel(70, 50);
    EXPECT_EQ(Evaluate("view.html?script", "document.title"), "\"counter 3\"");
    // Error reports name the script and its line (the start line counts).
    view->Browser()->GetMainFrame()->ExecuteJavaScript(
        "window.addEventListener('error', (e) => { document.title = e.filename + ':' + e.lineno; }, {once: true});",
        "", 1);
    view->Browser()->GetMainFrame()->ExecuteJavaScript("\nsetTimeout(() => { missingFunction(); });",
                                                       "orvelane://game/broken.js", 40);
    EXPECT_TRUE(WaitUntil([&] { return Evaluate("view.html?script", "document.title") == "\"orvelane://game/broken.js:41\""; }))
        << Evaluate("view.html?script", "document.title");
}

TEST_F(PageViews, ASendArrivesWithNameAndPayloadIntactOnTheEngineThread) {
    CefRefPtr<ViewClient> view = OpenView(TestPageUrl("view.html?send"), "http://other.test " + PagesOrigin());
    EXPECT_EQ(Function("view.html?send"), "\"object,undefined\"");
    EXPECT_EQ(Evaluate("view.html?send",
                       u8"orvelane.send('кнопка', {text: 'Ошибка ✓ 😀', nested: {list: [1, 2.5, {deep: [true, null, "
                       u8"'\"q\"']}]}}); orvelane.send('bare'); 'sent'"),
              "\"sent\"");
    ASSERT_TRUE(WaitUntil([&] { return view->Messages().size() == 2; })) << view->Messages().size();
    std::vector<HeardMessage> heard = view->Messages();
    EXPECT_EQ(heard[0].name, u8"кнопка");
    EXPECT_EQ(heard[0].payload, u8R"({"text":"Ошибка ✓ 😀","nested":{"list":[1,2.5,{"deep":[true,null,"\"q\""]}]}})");
    EXPECT_EQ(heard[1].name, "bare");
    EXPECT_EQ(heard[1].payload, "null");
    for (const HeardMessage& message : heard) EXPECT_EQ(message.thread, view->EngineThread());
}

TEST_F(PageViews, OnlyTheMainDocumentOfAnAllowedOriginInAPluginViewHasTheFunction) {
    // Allowed, but a frame of the page has nothing, not even of the same origin.
    CefRefPtr<ViewClient> allowed = OpenView(TestPageUrl("view.html?allowed"), PagesOrigin());
    EXPECT_EQ(Function("view.html?allowed"), "\"object,undefined\"");
    ASSERT_TRUE(WaitUntil([&] {
        return Evaluate("view.html?allowed", "document.getElementById('frame').contentDocument.title") ==
               "\"Static test page\"";
    }));
    EXPECT_EQ(Function("view.html?allowed", "document.getElementById('frame').contentWindow"), "\"undefined,undefined\"");
    // The same page from another origin (another host name for the same server).
    std::string other = TestPageUrl("view.html?other");
    other.replace(other.find("127.0.0.1"), 9, "localhost");
    CefRefPtr<ViewClient> elsewhere = OpenView(other, PagesOrigin());
    EXPECT_EQ(Function("view.html?other"), "\"undefined,undefined\"");
    // A view that allows nothing, and a player's tab.
    CefRefPtr<ViewClient> none = OpenView(TestPageUrl("view.html?none"), "");
    EXPECT_EQ(Function("view.html?none"), "\"undefined,undefined\"");
    OpenTab(TestPageUrl("view.html?tab"));
    EXPECT_EQ(Function("view.html?tab"), "\"undefined,undefined\"");
    // What the allowed page sends still arrives: the others could not send at all.
    EXPECT_EQ(Evaluate("view.html?allowed", "orvelane.send('still', 1), 'sent'"), "\"sent\"");
    EXPECT_TRUE(WaitUntil([&] { return allowed->Messages().size() == 1; }));
    EXPECT_TRUE(elsewhere->Messages().empty());
    EXPECT_TRUE(none->Messages().empty());
}

TEST_F(PageViews, APayloadOverTheCapIsRefusedInThePageAndTheViewGoesOn) {
    CefRefPtr<ViewClient> view = OpenView(TestPageUrl("view.html?caps"), PagesOrigin());
    struct Case {
        const char* call;
        const char* outcome;
    } cases[] = {
        {"orvelane.send('big', 'x'.repeat(65534))", "\"sent\""},  // 65,536 bytes of JSON
        {"orvelane.send('big', 'x'.repeat(65535))", "\"RangeError\""},
        {"orvelane.send('big', '\\u042f'.repeat(40000))", "\"RangeError\""},  // two bytes each
        {"orvelane.send('n'.repeat(257), 1)", "\"RangeError\""},
        {"orvelane.send('', 1)", "\"TypeError\""},
        {"orvelane.send(42, 1)", "\"TypeError\""},
        {"orvelane.send('fn', () => 1)", "\"TypeError\""},
        {"const loop = {}; loop.self = loop; orvelane.send('loop', loop)", "\"TypeError\""},
        // The page cannot take the function away from itself or put its own in place.
        {"orvelane.send = null; window.orvelane = null; if (typeof orvelane.send !== 'function') throw Error()",
         "\"sent\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Evaluate("view.html?caps", std::string("(() => { try { ") + c.call + "; return 'sent'; } catch (e) { "
                                                             "return e.name; } })()"),
                  c.outcome)
            << c.call;
    ASSERT_TRUE(WaitUntil([&] { return view->Messages().size() == 1; }));
    EXPECT_EQ(view->Messages()[0].payload.size(), CefPageMessageMaxPayloadBytes);
    // The view still hears the page and still paints what the game asks of it.
    EXPECT_EQ(Evaluate("view.html?caps", "orvelane.send('after', [1]), 'sent'"), "\"sent\"");
    view->Browser()->GetMainFrame()->ExecuteJavaScript(
        "document.getElementById('block').style.background = 'rgb(255, 128, 0)'", "", 1);
    EXPECT_TRUE(WaitUntil([&] { return view->Messages().size() == 2 && view->Pixel(70, 50) == Orange; }));
    EXPECT_EQ(view->Messages()[1].name, "after");
}

}  // namespace
}  // namespace devtoolstest
