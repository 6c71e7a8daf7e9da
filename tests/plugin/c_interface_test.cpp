// The plain C interface (host/orvelane_c.h) in this process, on the engine stand-in: views made
// through its table with their callbacks and input, listeners with their events (this thread
// plays the game's and dispatches them), and the calls it refuses without doing anything.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/overlay.h"
#include "engine/browser_manager.h"
#include "engine/engine_bootstrap.h"
#include "engine/web_view.h"
#include "host/orvelane_c.h"
#include "host/plugin_events.h"
#include "host/plugin_interface.h"
#include "plugin_fixture.h"

using testsupport::WaitUntil;

namespace {

// Returns the table for ORVELANE_API_VERSION. Every caller below dereferences it, so these tests
// rely on that version being known.
const OrvelaneApi& Api() { return *Orvelane_GetApi(ORVELANE_API_VERSION); }

// Only version 1 is answered. Repeated calls return the same pointer, and 0, 2 and the largest
// value get nullptr.
TEST(CInterface, GetApiAnswersTheVersionsItKnowsOnly) {
    const OrvelaneApi* api = Orvelane_GetApi(1);
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->version, 1u);
    EXPECT_EQ(api->size, sizeof(OrvelaneApi));
    EXPECT_EQ(Orvelane_GetApi(1), api) << "one static table";
    EXPECT_STREQ(api->GetVersionString(), "3.9-alpha");
    for (uint32_t unknown : {0u, 2u, 0xFFFFFFFFu}) EXPECT_EQ(Orvelane_GetApi(unknown), nullptr) << unknown;
}

// ---- views --------------------------------------------------------------------------------

// What a view's callbacks heard, on the engine's thread.
struct ViewRecord {
    // The view callbacks run on the engine's thread while the test thread polls, so this mutex
    // guards every field; each reader and writer below takes it.
    std::mutex mutex;
    std::vector<std::string> events;  // everything but paints, in order
    int paints = 0;
    // The size of the latest paint. RecordPaint sets the width to -1 when the buffer is null, so
    // PaintedAt cannot match.
    int paintWidth = 0, paintHeight = 0;
    // Cleared for good if any dirty rectangle of any paint reaches outside the painted size.
    bool dirtyWithinView = true;
    // Counts callbacks of every kind that arrive after onClosed, including paints.
    int callsAfterClosed = 0;
    bool closed = false;

    void Add(const std::string& event) {
        std::lock_guard<std::mutex> hold(mutex);
        if (closed) ++callsAfterClosed;
        events.push_back(event);
    }
    bool Heard(const std::string& event) {
        std::lock_guard<std::mutex> hold(mutex);
        for (const std::string& heard : events)
            if (heard == event) return true;
        return false;
    }
    int Count(const std::string& event) {
        std::lock_guard<std::mutex> hold(mutex);
        int count = 0;
        for (const std::string& heard : events) count += heard == event;
        return count;
    }
    bool PaintedAt(int width, int height) {
        std::lock_guard<std::mutex> hold(mutex);
        return paintWidth == width && paintHeight == height;
    }
};

void ORVELANE_CALL RecordPaint(void* user, OrvelaneView, const void* bgra, int32_t width, int32_t height,
                               const OrvelaneRect* dirty, uint32_t dirtyCount) {
    auto* record = static_cast<ViewRecord*>(user);
    std::lock_guard<std::mutex> hold(record->mutex);
    if (record->closed) ++record->callsAfterClosed;
    ++record->paints;
    // With a null buffer the width becomes -1, so a paint without pixels never satisfies
    // PaintedAt.
    record->paintWidth = bgra ? width : -1;
    record->paintHeight = height;
    // Example: in a 200x100 paint, a rectangle with x 150 and width 60 ends at 210 > 200 and
    // clears dirtyWithinView.
    for (uint32_t i = 0; i < dirtyCount; ++i)
        if (dirty[i].x < 0 || dirty[i].y < 0 || dirty[i].x + dirty[i].width > width ||
            dirty[i].y + dirty[i].height > height)
            record->dirtyWithinView = false;
}
void ORVELANE_CALL RecordMessage(void* user, OrvelaneView, const char* name, const char* payload, uint32_t bytes) {
    // The payload is taken by its byte count, so it need not end with a NUL.
    static_cast<ViewRecord*>(user)->Add("message " + std::string(name) + " " + std::string(payload, bytes));
}
void ORVELANE_CALL RecordLoad(void* user, OrvelaneView, int32_t event, int32_t code) {
    static_cast<ViewRecord*>(user)->Add("load " + std::to_string(event) + " " + std::to_string(code));
}
void ORVELANE_CALL RecordTitle(void* user, OrvelaneView, const char* title) {
    static_cast<ViewRecord*>(user)->Add("title " + std::string(title));
}
void ORVELANE_CALL RecordCursor(void* user, OrvelaneView, int32_t cursor, void* handle) {
    // Only whether a cursor handle came is recorded, not its value.
    static_cast<ViewRecord*>(user)->Add("cursor " + std::to_string(cursor) + (handle ? " handle" : " none"));
}
void ORVELANE_CALL RecordClosed(void* user, OrvelaneView) {
    auto* record = static_cast<ViewRecord*>(user);
    // Add runs before closed is set, so the close call itself is not counted as a call after
    // close. Add takes the mutex and releases it before the lock below is taken; std::mutex cannot
    // be locked twice by one thread.
    record->Add("closed");
    std::lock_guard<std::mutex> hold(record->mutex);
    record->closed = true;
}

// All six callbacks are set, and size is the full structure, which CreateView requires. A smaller
// size is refused in CInterfaceRefusal.
OrvelaneViewCallbacks RecordingCallbacks() {
    OrvelaneViewCallbacks callbacks = {};
    callbacks.size = sizeof callbacks;
    callbacks.onPaint = RecordPaint;
    callbacks.onMessage = RecordMessage;
    callbacks.onLoad = RecordLoad;
    callbacks.onTitle = RecordTitle;
    callbacks.onCursor = RecordCursor;
    callbacks.onClosed = RecordClosed;
    return callbacks;
}

OrvelaneViewParams ViewParams(const char* address, const char* origins = nullptr) {
    OrvelaneViewParams params = {};
    params.size = sizeof params;
    params.address = address;
    params.width = 200;
    params.height = 100;
    params.frameRate = 25;
    params.background = 0xFF336699;
    params.allowedOrigins = origins;
    return params;
}

// The field's value in a record line of the stand-in ("" when absent).
std::string Field(const std::string& line, const std::string& name) {
    size_t start = line.find(" " + name + "=");
    if (start == std::string::npos) return "";
    start += name.size() + 2;
    return line.substr(start, name == "code" || name == "url" ? std::string::npos : line.find(' ', start) - start);
}

class CInterfaceView : public ::testing::Test {
protected:
    void SetUp() override {
        standIn_ = &plugintest::RequireEngine();
        ASSERT_TRUE(EngineReady());
    }
    void TearDown() override {
        if (view_ && Api().CloseView(view_) == ORVELANE_OK) {
            EXPECT_TRUE(WaitUntil([&] { return record_.Heard("closed"); }));
        }
    }

    // A view of the address, loaded and painted; its browser's number in the stand-in.
    void Open(const char* address, const char* origins = nullptr) {
        OrvelaneViewParams params = ViewParams(address, origins);
        OrvelaneViewCallbacks callbacks = RecordingCallbacks();
        // Records are cleared first, so CreateBrowser and SendMouseMoveEvent lines can only come
        // from this view.
        standIn_->ClearRecords();
        ASSERT_EQ(Api().CreateView(&params, &callbacks, &record_, &view_), ORVELANE_OK);
        ASSERT_NE(view_, 0u);
        ASSERT_TRUE(WaitUntil([&] { return record_.Heard("load 2 200") && record_.PaintedAt(200, 100); }));
        // Input names the browser in the stand-in's records.
        ASSERT_EQ(Api().SendMouseMove(view_, 10, 20, ORVELANE_MOD_SHIFT, 0), ORVELANE_OK);
        ASSERT_TRUE(WaitUntil([&] { return !standIn_->Lines("SendMouseMoveEvent ").empty(); }));
        browser_ = Field(standIn_->Lines("SendMouseMoveEvent ").back(), "browser");
        ASSERT_FALSE(browser_.empty());
    }

    const standin_test::StandIn* standIn_ = nullptr;
    ViewRecord record_;
    // 0 means there is nothing for TearDown to close; tests that close the view themselves reset
    // it to 0.
    OrvelaneView view_ = 0;
    std::string browser_;
};

TEST_F(CInterfaceView, AViewPaintsLoadsAndHearsItsPage) {
    // The allowed origin matches the page, so page messages must reach onMessage.
    ASSERT_NO_FATAL_FAILURE(Open("http://hud.test/c-view", "http://hud.test"));
    std::vector<std::string> created = standIn_->Lines("CreateBrowser ");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(Field(created[0], "frame_rate"), "25");
    EXPECT_EQ(Field(created[0], "background_color"), "ff336699");
    EXPECT_EQ(Field(created[0], "url"), "http://hud.test/c-view");
    EXPECT_TRUE(record_.Heard("load 1 0")) << "the start came before the end";
    EXPECT_TRUE(record_.dirtyWithinView);

    // Page to plug-in: the message, the title, the cursor.
    ASSERT_TRUE(standIn_->Drive("page-send " + browser_ + " [\"button\",\"{\\\"presses\\\":1}\"]"));
    ASSERT_TRUE(standIn_->Drive("title " + browser_ + u8" Счёт"));
    ASSERT_TRUE(standIn_->Drive("cursor " + browser_ + " 2"));
    EXPECT_TRUE(WaitUntil([&] { return record_.Heard("cursor 2 handle"); }));
    EXPECT_TRUE(record_.Heard("message button {\"presses\":1}"));
    EXPECT_TRUE(record_.Heard(u8"title Счёт"));

    // A view the plug-in resizes paints at its new size.
    ASSERT_EQ(Api().ResizeView(view_, 120, 60), ORVELANE_OK);
    // Resizing must lead to new paints at the new size, not just return ORVELANE_OK.
    EXPECT_TRUE(WaitUntil([&] { return record_.PaintedAt(120, 60); }));
}

TEST_F(CInterfaceView, AViewWithoutItsOriginHearsNoMessage) {
    ASSERT_NO_FATAL_FAILURE(Open("http://hud.test/c-view", "http://other.test"));
    EXPECT_FALSE(standIn_->Drive("page-send " + browser_ + " [\"button\",\"{}\"]"));
    EXPECT_EQ(standIn_->Query("page-messages " + browser_), "0");
}

TEST_F(CInterfaceView, InputScriptsAndNavigationReachTheBrowser) {
    ASSERT_NO_FATAL_FAILURE(Open("http://hud.test/input"));
    // The first move from Open is recorded as not leaving the view.
    EXPECT_EQ(Field(standIn_->Lines("SendMouseMoveEvent ").back(), "leave"), "0");
    standIn_->ClearRecords();

    // The same press and release, with up 0 and then 1, so two click records are expected.
    EXPECT_EQ(Api().SendMouseButton(view_, 30, 40, ORVELANE_BUTTON_LEFT, 0, 1, 0), ORVELANE_OK);
    EXPECT_EQ(Api().SendMouseButton(view_, 30, 40, ORVELANE_BUTTON_LEFT, 1, 1, 0), ORVELANE_OK);
    EXPECT_EQ(Api().SendMouseWheel(view_, 30, 40, 0, -120, 0), ORVELANE_OK);
    EXPECT_EQ(Api().SendKey(view_, ORVELANE_KEY_DOWN, 0x41, ORVELANE_MOD_CONTROL), ORVELANE_OK);
    // 0x1F600 lies above the 16-bit range: 0x1F600 - 0x10000 = 0xF600, the high unit is 0xD800 +
    // (0xF600 >> 10) = 0xD83D = 55357, and the low unit is 0xDC00 + (0xF600 & 0x3FF) = 0xDE00 =
    // 56832. Together with the down and up events, this gives four key records.
    EXPECT_EQ(Api().SendKey(view_, ORVELANE_KEY_CHAR, 0x1F600, 0), ORVELANE_OK);  // two UTF-16 units
    EXPECT_EQ(Api().SendKey(view_, ORVELANE_KEY_UP, 0x41, 0), ORVELANE_OK);
    EXPECT_EQ(Api().RunScript(view_, "hud.setCounter(1);"), ORVELANE_OK);
    // Show 0 must reach the browser as hidden=1, and focus 1 as focus=1.
    EXPECT_EQ(Api().ShowView(view_, 0), ORVELANE_OK);
    EXPECT_EQ(Api().FocusView(view_, 1), ORVELANE_OK);
    EXPECT_EQ(Api().Navigate(view_, "http://hud.test/next"), ORVELANE_OK);

    std::vector<std::string> clicks = standIn_->Lines("SendMouseClickEvent ");
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_EQ(Field(clicks[0], "x") + "," + Field(clicks[0], "y") + " up=" + Field(clicks[0], "up") +
                  " clicks=" + Field(clicks[0], "clicks") + " button=" + Field(clicks[0], "button"),
              "30,40 up=0 clicks=1 button=0");
    EXPECT_EQ(Field(clicks[1], "up"), "1");
    std::vector<std::string> wheels = standIn_->Lines("SendMouseWheelEvent ");
    ASSERT_EQ(wheels.size(), 1u);
    EXPECT_EQ(Field(wheels[0], "dy"), "-120");
    std::vector<std::string> keys = standIn_->Lines("SendKeyEvent ");
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(Field(keys[0], "type") + " " + Field(keys[0], "windows_key_code") + " " + Field(keys[0], "modifiers"),
              std::to_string(KEYEVENT_RAWKEYDOWN) + " 65 " + std::to_string(EVENTFLAG_CONTROL_DOWN));
    EXPECT_EQ(Field(keys[1], "type") + " " + Field(keys[1], "character"), std::to_string(KEYEVENT_CHAR) + " 55357");
    EXPECT_EQ(Field(keys[2], "type") + " " + Field(keys[2], "character"), std::to_string(KEYEVENT_CHAR) + " 56832");
    EXPECT_EQ(Field(keys[3], "type"), std::to_string(KEYEVENT_KEYUP));
    std::vector<std::string> scripts = standIn_->Lines("ExecuteJavaScript ");
    ASSERT_EQ(scripts.size(), 1u);
    // The script must run in the main frame, with its text unchanged.
    EXPECT_EQ(Field(scripts[0], "main"), "1");
    EXPECT_EQ(Field(scripts[0], "code"), "hud.setCounter(1);");
    EXPECT_EQ(standIn_->Lines("WasHidden browser=" + browser_ + " hidden=1").size(), 1u);
    EXPECT_EQ(standIn_->Lines("SetFocus browser=" + browser_ + " focus=1").size(), 1u);
    EXPECT_TRUE(WaitUntil([&] { return standIn_->Query("url " + browser_) == "http://hud.test/next"; }));
    EXPECT_EQ(standIn_->Lines("LoadURL ").size(), 1u);
}

TEST_F(CInterfaceView, AClosedViewHearsOnlyItsCloseAndItsHandleIsRefused) {
    ASSERT_NO_FATAL_FAILURE(Open("http://hud.test/closing"));
    // view_ is cleared after CloseView so TearDown does not close the same handle again.
    OrvelaneView closed = view_;
    ASSERT_EQ(Api().CloseView(closed), ORVELANE_OK);
    view_ = 0;
    ASSERT_TRUE(WaitUntil([&] { return record_.Heard("closed"); }));
    EXPECT_EQ(record_.Count("closed"), 1);
    EXPECT_FALSE(standIn_->Drive("title " + browser_ + " late")) << "the browser is gone";
    standIn_->ClearRecords();
    // A second close is refused too, and handles are not reused; each refused call must leave no
    // engine record.
    EXPECT_EQ(Api().CloseView(closed), ORVELANE_ERROR_NO_SUCH_HANDLE);
    EXPECT_EQ(Api().ResizeView(closed, 10, 10), ORVELANE_ERROR_NO_SUCH_HANDLE);
    EXPECT_EQ(Api().RunScript(closed, "1;"), ORVELANE_ERROR_NO_SUCH_HANDLE);
    EXPECT_EQ(Api().SendMouseMove(closed, 1, 1, 0, 0), ORVELANE_ERROR_NO_SUCH_HANDLE);
    EXPECT_EQ(Api().Navigate(closed, "http://hud.test/"), ORVELANE_ERROR_NO_SUCH_HANDLE);
    EXPECT_EQ(standIn_->Records(), "") << "nothing reached the engine";
    EXPECT_EQ(record_.callsAfterClosed, 0);
}

TEST_F(CInterfaceView, AViewClosedBeforeItsBrowserExistsIsClosedWhenItArrives) {
    ASSERT_TRUE(standIn_->Drive("hold-create 1"));
    OrvelaneViewParams params = ViewParams("http://hud.test/held");
    OrvelaneViewCallbacks callbacks = RecordingCallbacks();
    OrvelaneView held = 0;
    ASSERT_EQ(Api().CreateView(&params, &callbacks, &record_, &held), ORVELANE_OK);
    EXPECT_EQ(Api().SendMouseMove(held, 1, 1, 0, 0), ORVELANE_ERROR_PENDING);
    EXPECT_EQ(Api().RunScript(held, "1;"), ORVELANE_ERROR_PENDING);
    EXPECT_EQ(Api().CloseView(held), ORVELANE_OK);
    ASSERT_TRUE(standIn_->Drive("hold-create 0"));
    ASSERT_TRUE(WaitUntil([&] { return record_.Heard("closed"); }));
    EXPECT_EQ(record_.paints, 0);
    EXPECT_EQ(record_.callsAfterClosed, 0);
}

// ---- refused calls ------------------------------------------------------------------------

TEST(CInterfaceRefusal, BadCallsReturnAnErrorAndDoNothing) {
    const standin_test::StandIn& standIn = plugintest::RequireEngine();
    CBrowserManager* manager = BrowserManager();
    ASSERT_NE(manager, nullptr);
    // 10 MB, above whatever length cap applies, so CreateView and OpenTab answer
    // ORVELANE_ERROR_TOO_LONG.
    const std::string huge(10 * 1024 * 1024, 'a');
    const std::string hugeAddress = "http://hud.test/" + huge;
    // One byte over the origins cap.
    const std::string manyOrigins(ORVELANE_MAX_ORIGINS_BYTES + 1, 'o');
    const OrvelaneApi& api = Api();
    OrvelaneViewCallbacks callbacks = RecordingCallbacks();
    OrvelaneViewCallbacks shortTable = callbacks;
    // A size of 4 covers only the size field, so the callback table reads as too short.
    shortTable.size = 4;
    OrvelaneListenerCallbacks listenerTable = {};
    listenerTable.size = sizeof listenerTable;
    OrvelaneListenerCallbacks shortListener = listenerTable;
    shortListener.size = sizeof(uint32_t);
    ViewRecord record;
    OrvelaneView view = 0;
    OrvelaneListener listener = 0;
    OrvelaneTab tab = 0;
    // Builds valid params and applies one change, so each case differs from good in one field
    // only.
    auto params = [](void (*change)(OrvelaneViewParams&)) {
        OrvelaneViewParams changed = ViewParams("http://hud.test/refused");
        change(changed);
        return changed;
    };
    struct Case {
        const char* what;
        std::function<OrvelaneResult()> call;
        OrvelaneResult expected;
    };
    OrvelaneViewParams good = ViewParams("http://hud.test/refused");
    OrvelaneViewParams longAddress = ViewParams(hugeAddress.c_str());
    OrvelaneViewParams longOrigins = ViewParams("http://hud.test/refused", manyOrigins.c_str());
    const std::vector<Case> cases = {
        {"null params", [&] { return api.CreateView(nullptr, &callbacks, &record, &view); }, ORVELANE_ERROR_ARGUMENT},
        {"null table", [&] { return api.CreateView(&good, nullptr, &record, &view); }, ORVELANE_ERROR_ARGUMENT},
        {"short table", [&] { return api.CreateView(&good, &shortTable, &record, &view); }, ORVELANE_ERROR_ARGUMENT},
        {"null handle", [&] { return api.CreateView(&good, &callbacks, &record, nullptr); }, ORVELANE_ERROR_ARGUMENT},
        {"params size 0",
         [&] {
             OrvelaneViewParams p = params([](OrvelaneViewParams& p) { p.size = 0; });
             return api.CreateView(&p, &callbacks, &record, &view);
         },
         ORVELANE_ERROR_ARGUMENT},
        {"width 0",
         [&] {
             OrvelaneViewParams p = params([](OrvelaneViewParams& p) { p.width = 0; });
             return api.CreateView(&p, &callbacks, &record, &view);
         },
         ORVELANE_ERROR_ARGUMENT},
        {"height over the cap",
         [&] {
             OrvelaneViewParams p = params([](OrvelaneViewParams& p) { p.height = ORVELANE_MAX_VIEW_SIDE + 1; });
             return api.CreateView(&p, &callbacks, &record, &view);
         },
         ORVELANE_ERROR_ARGUMENT},
        {"frame rate 0",
         [&] {
             OrvelaneViewParams p = params([](OrvelaneViewParams& p) { p.frameRate = 0; });
             return api.CreateView(&p, &callbacks, &record, &view);
         },
         ORVELANE_ERROR_ARGUMENT},
        {"frame rate 61",
         [&] {
             OrvelaneViewParams p = params([](OrvelaneViewParams& p) { p.frameRate = 61; });
             return api.CreateView(&p, &callbacks, &record, &view);
         },
         ORVELANE_ERROR_ARGUMENT},
        {"null address",
         [&] {
             OrvelaneViewParams p = params([](OrvelaneViewParams& p) { p.address = nullptr; });
             return api.CreateView(&p, &callbacks, &record, &view);
         },
         ORVELANE_ERROR_ARGUMENT},
        {"10 MB address", [&] { return api.CreateView(&longAddress, &callbacks, &record, &view); },
         ORVELANE_ERROR_TOO_LONG},
        {"origins over the cap", [&] { return api.CreateView(&longOrigins, &callbacks, &record, &view); },
         ORVELANE_ERROR_TOO_LONG},
        {"tab of 10 MB", [&] { return api.OpenTab(hugeAddress.c_str(), 0, &tab); }, ORVELANE_ERROR_TOO_LONG},
        {"tab for an unknown listener", [&] { return api.OpenTab("http://hud.test/", 424242, &tab); },
         ORVELANE_ERROR_NO_SUCH_HANDLE},
        {"view 0", [&] { return api.ResizeView(0, 10, 10); }, ORVELANE_ERROR_NO_SUCH_HANDLE},
        {"view never issued", [&] { return api.RunScript(424242, "1;"); }, ORVELANE_ERROR_NO_SUCH_HANDLE},
        {"close of a view never issued", [&] { return api.CloseView(424242); }, ORVELANE_ERROR_NO_SUCH_HANDLE},
        {"null listener table", [&] { return api.AddListener(nullptr, nullptr, &listener); }, ORVELANE_ERROR_ARGUMENT},
        {"short listener table", [&] { return api.AddListener(&shortListener, nullptr, &listener); },
         ORVELANE_ERROR_ARGUMENT},
        {"null listener handle", [&] { return api.AddListener(&listenerTable, nullptr, nullptr); },
         ORVELANE_ERROR_ARGUMENT},
        {"listener 0", [&] { return api.RemoveListener(0); }, ORVELANE_ERROR_NO_SUCH_HANDLE},
        {"listener never issued", [&] { return api.RemoveListener(424242); }, ORVELANE_ERROR_NO_SUCH_HANDLE},
    };
    // The tab count is read under TabListLock, because other threads may change the list.
    size_t tabsBefore;
    {
        TabListLock hold(manager);
        tabsBefore = manager->Tabs().size();
    }
    standIn.ClearRecords();
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.expected) << c.what;
        EXPECT_EQ(view, 0u) << c.what;
        EXPECT_EQ(listener, 0u) << c.what;
        EXPECT_EQ(tab, 0u) << c.what;
    }
    EXPECT_EQ(standIn.Records(), "") << "nothing reached the engine";
    TabListLock hold(manager);
    EXPECT_EQ(manager->Tabs().size(), tabsBefore);
}

// Each call passes a live view but one bad argument: a length over a cap, a null string, width 0,
// button 3, a click count of 0, key type 7, a lone surrogate 0xD800, or 0x110000 (above the
// highest Unicode code point). None may reach the engine.
TEST_F(CInterfaceView, BadCallsOnALiveViewChangeNothing) {
    ASSERT_NO_FATAL_FAILURE(Open("http://hud.test/live"));
    const std::string huge = "http://hud.test/" + std::string(10 * 1024 * 1024, 'a');
    const std::string hugeScript(ORVELANE_MAX_SCRIPT_BYTES + 1, ' ');
    standIn_->ClearRecords();
    EXPECT_EQ(Api().Navigate(view_, huge.c_str()), ORVELANE_ERROR_TOO_LONG);
    EXPECT_EQ(Api().Navigate(view_, nullptr), ORVELANE_ERROR_ARGUMENT);
    EXPECT_EQ(Api().RunScript(view_, hugeScript.c_str()), ORVELANE_ERROR_TOO_LONG);
    EXPECT_EQ(Api().RunScript(view_, nullptr), ORVELANE_ERROR_ARGUMENT);
    EXPECT_EQ(Api().ResizeView(view_, 0, 10), ORVELANE_ERROR_ARGUMENT);
    EXPECT_EQ(Api().SendMouseButton(view_, 1, 1, 3, 0, 1, 0), ORVELANE_ERROR_ARGUMENT);
    EXPECT_EQ(Api().SendMouseButton(view_, 1, 1, ORVELANE_BUTTON_LEFT, 0, 0, 0), ORVELANE_ERROR_ARGUMENT);
    EXPECT_EQ(Api().SendKey(view_, 7, 0x41, 0), ORVELANE_ERROR_ARGUMENT);
    EXPECT_EQ(Api().SendKey(view_, ORVELANE_KEY_CHAR, 0xD800, 0), ORVELANE_ERROR_ARGUMENT);
    EXPECT_EQ(Api().SendKey(view_, ORVELANE_KEY_CHAR, 0x110000, 0), ORVELANE_ERROR_ARGUMENT);
    EXPECT_EQ(standIn_->Records(), "") << "nothing reached the engine";
}

// ---- listeners ----------------------------------------------------------------------------

// What a listener heard, on this thread (which dispatches as the game's frame would).
struct ListenerRecord {
    std::vector<std::string> events;
    OrvelaneListener self = 0;
    bool removeSelfOnState = false;
    // Holds what the self-removal inside HeardState returned.
    OrvelaneResult removal = 1;
};

void ORVELANE_CALL HeardReady(void* user) { static_cast<ListenerRecord*>(user)->events.push_back("ready"); }
void ORVELANE_CALL HeardFailed(void* user, int32_t reason, const char*) {
    static_cast<ListenerRecord*>(user)->events.push_back("failed " + std::to_string(reason));
}
void ORVELANE_CALL HeardState(void* user, int32_t previous, int32_t current) {
    auto* record = static_cast<ListenerRecord*>(user);
    record->events.push_back("state " + std::to_string(previous) + " " + std::to_string(current));
    // The listener removes itself from inside its own callback, which exercises removal during a
    // dispatch.
    if (record->removeSelfOnState) record->removal = Api().RemoveListener(record->self);
}
void ORVELANE_CALL HeardTabLoaded(void* user, OrvelaneTab tab, int32_t status) {
    static_cast<ListenerRecord*>(user)->events.push_back("loaded " + std::to_string(tab) + " " + std::to_string(status));
}
void ORVELANE_CALL HeardTabClosed(void* user, OrvelaneTab tab) {
    static_cast<ListenerRecord*>(user)->events.push_back("closed " + std::to_string(tab));
}

// Stores the handle in record.self so HeardState can remove the listener. EXPECT is used rather
// than ASSERT because the function returns a value.
OrvelaneListener AddRecordingListener(ListenerRecord& record) {
    OrvelaneListenerCallbacks callbacks = {};
    callbacks.size = sizeof callbacks;
    callbacks.onEngineReady = HeardReady;
    callbacks.onEngineFailed = HeardFailed;
    callbacks.onOverlayState = HeardState;
    callbacks.onTabLoaded = HeardTabLoaded;
    callbacks.onTabClosed = HeardTabClosed;
    EXPECT_EQ(Api().AddListener(&callbacks, &record, &record.self), ORVELANE_OK);
    return record.self;
}

// The overlay is forced to Hidden before and after each test, so every test starts from state 0
// and leaves it so.
class CInterfaceListener : public ::testing::Test {
protected:
    void SetUp() override {
        plugintest::RequireEngine();
        OverlaySetRaw(Hidden);
    }
    void TearDown() override { OverlaySetRaw(Hidden); }
};

// Trace: two dispatches give one "ready". Window gives "state 0 1", during which the second
// listener removes itself. Passive gives "state 1 2", a dispatch with no change adds nothing, and
// Hidden gives "state 2 0". After kept is removed from outside, the change to Window is not heard.
TEST_F(CInterfaceListener, ReadyOnceAndEveryStateChangeUntilRemovedAlsoFromInsideACallback) {
    ListenerRecord kept, leaving;
    AddRecordingListener(kept);
    AddRecordingListener(leaving);
    leaving.removeSelfOnState = true;
    EXPECT_EQ(Api().GetEngineState(), ORVELANE_ENGINE_READY);
    DispatchPluginEvents();
    DispatchPluginEvents();
    EXPECT_EQ(kept.events, std::vector<std::string>{"ready"}) << "once, however many frames pass";

    OverlaySetRaw(Window);
    DispatchPluginEvents();
    EXPECT_EQ(Api().GetOverlayState(), ORVELANE_OVERLAY_WINDOW);
    OverlaySetRaw(Passive);
    DispatchPluginEvents();
    DispatchPluginEvents();
    OverlaySetRaw(Hidden);
    DispatchPluginEvents();
    EXPECT_EQ(kept.events, (std::vector<std::string>{"ready", "state 0 1", "state 1 2", "state 2 0"}));
    EXPECT_EQ(leaving.events, (std::vector<std::string>{"ready", "state 0 1"})) << "removed inside its first";
    EXPECT_EQ(leaving.removal, ORVELANE_OK);
    // A handle that was removed cannot be removed again.
    EXPECT_EQ(Api().RemoveListener(leaving.self), ORVELANE_ERROR_NO_SUCH_HANDLE);

    ASSERT_EQ(Api().RemoveListener(kept.self), ORVELANE_OK);
    OverlaySetRaw(Window);
    DispatchPluginEvents();
    EXPECT_EQ(kept.events.size(), 4u) << "removed from outside";
}

// The overlay change happens before the listener exists, so the listener hears "ready" at its
// first dispatch and no past state change.
TEST_F(CInterfaceListener, ALateListenerHearsReadyAtTheNextFrameAndNoPastState) {
    OverlaySetRaw(Passive);
    DispatchPluginEvents();
    ListenerRecord late;
    AddRecordingListener(late);
    DispatchPluginEvents();
    EXPECT_EQ(late.events, std::vector<std::string>{"ready"});
    Api().RemoveListener(late.self);
}

TEST_F(CInterfaceListener, ATabOpenedForAListenerReportsItsLoadsAndItsClose) {
    CBrowserManager* manager = BrowserManager();
    ListenerRecord record, other;
    AddRecordingListener(record);
    AddRecordingListener(other);
    DispatchPluginEvents();
    OrvelaneTab tab = 0;
    // The tab belongs to record's listener, so only that listener may hear its load and close
    // events.
    ASSERT_EQ(Api().OpenTab("http://tabs.test/c", record.self, &tab), ORVELANE_OK);
    ASSERT_NE(tab, 0u);
    const std::string loaded = "loaded " + std::to_string(tab) + " 200";
    // Dispatches while waiting, because load events are delivered only during a dispatch. Two
    // events means "ready" and the load.
    ASSERT_TRUE(WaitUntil([&] {
        DispatchPluginEvents();
        return record.events.size() == 2;
    }));
    EXPECT_EQ(record.events.back(), loaded);
    // One more dispatch must not repeat the load.
    DispatchPluginEvents();
    EXPECT_EQ(record.events.size(), 2u) << "one load, one event";

    {
        // CloseTab takes an index into the list, so it is called under the same lock that was used
        // to find the tab.
        TabListLock hold(manager);
        const std::vector<BrowserTab*>& tabs = manager->Tabs();
        for (size_t i = 0; i < tabs.size(); ++i)
            if (tabs[i]->id == tab) manager->CloseTab(i);
    }
    DispatchPluginEvents();
    DispatchPluginEvents();
    EXPECT_EQ(record.events, (std::vector<std::string>{"ready", loaded, "closed " + std::to_string(tab)}));
    EXPECT_EQ(other.events, std::vector<std::string>{"ready"}) << "only the listener the tab was opened for";
    Api().RemoveListener(record.self);
    Api().RemoveListener(other.self);
}

TEST_F(CInterfaceListener, ARemovedListenerHearsNothingOfItsTabs) {
    ListenerRecord record;
    AddRecordingListener(record);
    DispatchPluginEvents();
    OrvelaneTab tab = 0;
    ASSERT_EQ(Api().OpenTab("http://tabs.test/removed", record.self, &tab), ORVELANE_OK);
    // Removed right after OpenTab, before the load can have been dispatched.
    ASSERT_EQ(Api().RemoveListener(record.self), ORVELANE_OK);
    CBrowserManager* manager = BrowserManager();
    BrowserTab* opened = nullptr;
    {
        TabListLock hold(manager);
        for (BrowserTab* each : manager->Tabs())
            if (each->id == tab) opened = each;
    }
    ASSERT_NE(opened, nullptr);
    // Waits until the tab's page has loaded, so an event would exist if one were still going to
    // the removed listener. "ready" came from the dispatch before the removal.
    ASSERT_TRUE(WaitUntil([&] { return opened->view->MainFrameLoads() > 0; }));
    DispatchPluginEvents();
    EXPECT_EQ(record.events, std::vector<std::string>{"ready"});
}

}  // namespace
