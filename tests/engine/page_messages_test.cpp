// A plug-in's view and its page, with the engine stand-in: scripts the game runs in the page
// (ExecuteJavaScript) and messages the page sends (window.orvelane.send), which only documents
// of an allowed origin in a plug-in's view can send. Views are made the way the exported
// interface's CreateView makes them.
#include <jansson.h>


#include "engine_fixture.h"
#include "view_client.h"

namespace engine_test {
namespace {

using testsupport::HeardMessage;
using testsupport::ViewClient;

// What the page script hands the engine for send(name, payload): JSON of [name, payloadJson].
std::string RawMessage(const std::string& name, const std::string& payloadJson) {
    // The "s%" format takes each string with its length, so a name holds its exact bytes. The
    // payload goes in as a JSON string, unparsed, so malformed payloads such as "{\"open\":" reach
    // the engine unchanged.
    json_t* pair = json_pack("[s%,s%]", name.data(), name.size(), payloadJson.data(), payloadJson.size());
    char* text = json_dumps(pair, JSON_COMPACT);
    // If packing or dumping fails, the raw message comes back empty rather than null.
    std::string raw = text ? text : "";
    free(text);
    json_decref(pair);
    return raw;
}

class PageMessagesTest : public EngineTest {
protected:
    // Every view is asked to close before any wait, so the closes run together. The fixture's own
    // teardown runs only after each browser is gone.
    void TearDown() override {
        for (auto& client : clients_)
            if (CefRefPtr<CefBrowser> browser = client->Browser()) browser->GetHost()->CloseBrowser(true);
        for (auto& client : clients_) EXPECT_TRUE(WaitUntil([&] { return client->Browser() == nullptr; }));
        clients_.clear();
        EngineTest::TearDown();
    }

    // A plug-in's view of the page, loaded and painted.
    CefRefPtr<ViewClient> OpenView(const std::string& url, const std::string& origins) {
        // The view is 160 x 100, so the pixel OpenView samples, (80, 50), is its centre.
        CefRefPtr<ViewClient> client = new ViewClient(origins, 160, 100);
        clients_.push_back(client);
        EXPECT_TRUE(CreateWindowlessBrowser(CefString(url), 30, client.get(), 0xFFFFFFFF));
        EXPECT_TRUE(WaitUntil([&] { return client->Browser() != nullptr; })) << url;
        std::string id = Id(client);
        EXPECT_TRUE(WaitUntil([&] { return standIn_.Query("url " + id) == url && standIn_.Query("loading " + id) == "0"; }));
        uint32_t page = standIn_.PageColor(url);
        EXPECT_TRUE(WaitUntil([&] { return client->Pixel(80, 50) == page; })) << url;
        return client;
    }

    using EngineTest::Id;
    std::string Id(const CefRefPtr<ViewClient>& client) {
        CefRefPtr<CefBrowser> browser = client->Browser();
        return browser ? std::to_string(browser->GetIdentifier()) : "none";
    }
    bool Send(const CefRefPtr<ViewClient>& client, const std::string& raw) {
        return standIn_.Drive("page-send " + Id(client) + " " + raw);
    }
    // Reads only the last "PageMessage " record. With no record it gives "none"; with no "
    // refused=" field it gives ""; otherwise it gives the text after that field, which is 9
    // characters long. For example, "... refused=size" gives "size".
    std::string LastRefusal() {
        std::vector<std::string> lines = standIn_.Lines("PageMessage ");
        if (lines.empty()) return "none";
        size_t at = lines.back().find(" refused=");
        return at == std::string::npos ? "" : lines.back().substr(at + 9);
    }

    // Holds every view opened by the test, so TearDown can close each one.
    std::vector<CefRefPtr<ViewClient>> clients_;
};

TEST_F(PageMessagesTest, ScriptsAreRecordedAndChangeWhatThePagePaintsUntilTheNextLoad) {
    const std::string url = "http://hud.test/counter";
    CefRefPtr<ViewClient> view = OpenView(url, "");
    const uint32_t page = standIn_.PageColor(url);
    // The fill colour must differ from the page colour, or the pixel wait below would pass without
    // the script running.
    ASSERT_NE(page, 0xFFFF8000u);

    view->Browser()->GetMainFrame()->ExecuteJavaScript(
        "setCounter(3);\n// standin-fill:60,40,30,20,FF8000", "orvelane://game/counter.js", 7);
    EXPECT_TRUE(WaitUntil([&] { return view->Pixel(70, 50) == 0xFFFF8000u; }));
    EXPECT_EQ(view->Pixel(100, 80), page) << "outside the filled rectangle";
    // The record keeps the frame flag, the line number and the URL given to ExecuteJavaScript. It
    // writes the script's newline as the two characters \n.
    EXPECT_EQ(standIn_.Lines("ExecuteJavaScript "),
              std::vector<std::string>{"ExecuteJavaScript browser=" + Id(view) +
                                       " main=1 line=7 url=orvelane://game/counter.js"
                                       " code=setCounter(3);\\n// standin-fill:60,40,30,20,FF8000"});

    // A new document is painted without what the script drew on the old one.
    const std::string next = "http://hud.test/next";
    view->Browser()->GetMainFrame()->LoadURL(next);
    // (70, 50) showing the next page's own colour means the filled rectangle did not survive the
    // load.
    EXPECT_TRUE(WaitUntil([&] { return view->Pixel(70, 50) == standIn_.PageColor(next); }));
}

TEST_F(PageMessagesTest, SendArrivesWithNameAndPayloadIntactOnTheEngineThread) {
    // The allowed origin matches the URL's scheme, host and port, so the page gets the function
    // ("1").
    CefRefPtr<ViewClient> view = OpenView("http://hud.test:8080/menu?x=1", "http://hud.test:8080");
    ASSERT_EQ(standIn_.Query("page-messages " + Id(view)), "1");
    // The cases cover multi-byte UTF-8 in the name and the text, a four-byte character, nested
    // JSON with escaped quotes, a bare number and null. Each must arrive byte for byte.
    const std::vector<std::pair<std::string, std::string>> sent = {
        {"clicked", R"({"button":"ok","count":1})"},
        {"\xD0\xBA\xD0\xBD\xD0\xBE\xD0\xBF\xD0\xBA\xD0\xB0",  // "кнопка"
         "{\"text\":\"\xD0\x9E\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xB0 \xE2\x9C\x93 \xF0\x9F\x98\x80\","
         "\"nested\":{\"list\":[1,2.5,{\"deep\":[true,null,\"\\\"quoted\\\"\"]}]}}"},
        {"number", "42"},
        {"empty", "null"},
    };
    for (const auto& message : sent) EXPECT_TRUE(Send(view, RawMessage(message.first, message.second)));
    // All messages must arrive before any are read, so the comparison below can go index by index
    // in sending order.
    ASSERT_TRUE(WaitUntil([&] { return view->Messages().size() == sent.size(); }));
    DWORD uiThread = std::strtoul(standIn_.Query("ui-thread").c_str(), nullptr, 10);
    std::vector<HeardMessage> heard = view->Messages();
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(heard[i].name, sent[i].first);
        EXPECT_EQ(heard[i].payload, sent[i].second);
        EXPECT_EQ(heard[i].thread, uiThread);
    }
}

TEST_F(PageMessagesTest, OnlyDocumentsOfAnAllowedOriginHaveTheFunction) {
    struct Case {
        const char* origins;
        const char* url;
        bool has;
    } cases[] = {
        {"", "http://hud.test/", false},                           // an empty list allows none
        {"http://other.test", "http://hud.test/", false},
        {"https://hud.test", "http://hud.test/", false},           // another scheme
        {"http://hud.test:8080", "http://hud.test/", false},       // another port
        {"http://hud.test/menu", "http://hud.test/menu", false},   // not an origin: ignored
        {"http://user@hud.test", "http://hud.test/", false},
        {"http://HUD.Test:80/", "http://hud.test/page", true},     // as location.origin writes it
        {"junk  http://a.test\thttp://hud.test", "http://hud.test/x?y#z", true},
        {"file://", "file:///C:/game/hud.html", true},
        {"http://hud.test", "file:///C:/game/hud.html", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.origins) + " / " + c.url);
        // Each case opens its own view. The views pile up in clients_ until TearDown closes them
        // all.
        CefRefPtr<ViewClient> view = OpenView(c.url, c.origins);
        EXPECT_EQ(standIn_.Query("page-messages " + Id(view)), c.has ? "1" : "0");
        EXPECT_EQ(Send(view, RawMessage("hello", "{}")), c.has);
        // A refused send logs refused=origin and delivers nothing. An accepted one logs no refused
        // field, so LastRefusal gives "".
        EXPECT_EQ(LastRefusal(), c.has ? "" : "origin");
        EXPECT_EQ(view->Messages().size(), c.has ? 1u : 0u);
    }
}

TEST_F(PageMessagesTest, PlayersTabsNeverHaveTheFunction) {
    // A player's tab comes from OpenTab, not from a plug-in's view, so no origin list applies to
    // it.
    BrowserTab* tab = OpenTab("http://hud.test/");
    EXPECT_EQ(standIn_.Query("page-messages " + Id(tab)), "0");
    EXPECT_FALSE(standIn_.Drive("page-send " + Id(tab) + " " + RawMessage("hello", "{}")));
    EXPECT_EQ(LastRefusal(), "origin");
}

TEST_F(PageMessagesTest, MessagesOverACapOrMalformedAreRefusedAndTheViewGoesOn) {
    CefRefPtr<ViewClient> view = OpenView("http://hud.test/", "http://hud.test");
    // Quotes included, atCap is exactly CefPageMessageMaxPayloadBytes long, so one added space
    // puts it a byte over.
    const std::string atCap = "\"" + std::string(CefPageMessageMaxPayloadBytes - 2, 'a') + "\"";
    // Two bytes a character: under the cap in characters, over it in bytes.
    std::string twoByte = "\"";
    while (twoByte.size() < CefPageMessageMaxPayloadBytes) twoByte += "\xD0\xAF";
    // The size starts at 1 and grows by 2 until it reaches at least the cap. The closing quote
    // then always takes it past the cap.
    twoByte += "\"";
    struct Case {
        std::string raw;
        const char* refusal;  // "" when delivered
    } cases[] = {
        {RawMessage("big", atCap), ""},
        {RawMessage("big", atCap + " "), "size"},
        {RawMessage("big", twoByte), "size"},
        {RawMessage(std::string(CefPageMessageMaxNameBytes, 'n'), "1"), ""},
        {RawMessage(std::string(CefPageMessageMaxNameBytes + 1, 'n'), "1"), "size"},
        {RawMessage("", "1"), "name"},
        {RawMessage("line\nbreak", "1"), "name"},
        {RawMessage("bad", "{\"open\":"), "payload"},
        {RawMessage("bad", "{} {}"), "payload"},
        {"[\"only one\"]", "format"},
        {"{\"name\":\"a\",\"payload\":\"1\"}", "format"},
        {"[\"a\",{\"not\":\"text\"}]", "format"},
        {"not json at all", "format"},
    };
    size_t delivered = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw.substr(0, 60));
        // An empty refusal marks a case that must be delivered.
        bool expected = *c.refusal == '\0';
        EXPECT_EQ(Send(view, c.raw), expected);
        EXPECT_EQ(LastRefusal(), c.refusal);
        delivered += expected;
    }
    EXPECT_EQ(view->Messages().size(), delivered);
    // Only the first case carries atCap, so the front message shows that the at-cap payload
    // arrived unchanged.
    EXPECT_EQ(view->Messages().front().payload, atCap);

    // The view still paints and still hears the page.
    std::string frames = standIn_.Query("frames " + Id(view));
    // A changed frame count after all the refusals shows that the view still paints.
    EXPECT_TRUE(WaitUntil([&] { return standIn_.Query("frames " + Id(view)) != frames; }));
    EXPECT_TRUE(Send(view, RawMessage("after", "[1]")));
    EXPECT_EQ(view->Messages().back().name, "after");
}

}  // namespace
}  // namespace engine_test
