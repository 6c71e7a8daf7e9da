// The engine interface's own types, the run-time loader, and the engine stand-in reached
// through it as the module reaches it.
#include <gtest/gtest.h>
#include <winsock2.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "core/overlay.h"
#include "engine/cef/cef_exports.h"
#include "loopback.h"
#include "recording_url_client.h"
#include "standin_engine.h"

using testsupport::ScratchDir;
using testsupport::WriteFileBytes;

namespace {

// ---- interface types --------------------------------------------------------------------

TEST(CefStringTest, ConvertsBetweenUtf8AndUtf16) {
    // The narrow constructor takes these bytes as UTF-8. The checks below need the same six UTF-16
    // letters from ToWString and the same bytes back from ToString, so the conversion has to
    // round-trip in both directions.
    const std::string russian = "\xD0\x9E\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xB0";  // "Ошибка"
    CefString text(russian);
    EXPECT_EQ(text.ToWString(), std::wstring(L"\u041e\u0448\u0438\u0431\u043a\u0430"));
    EXPECT_EQ(text.ToString(), russian);
    EXPECT_EQ(CefString(L"\U0001F600").length(), 2u);  // UTF-16: a surrogate pair
    // A code point outside the 16-bit range is held as two UTF-16 units. Narrowing it has to join
    // that pair into one four-byte UTF-8 sequence rather than convert each half on its own.
    EXPECT_EQ(CefString(L"\U0001F600").ToString(), "\xF0\x9F\x98\x80");
    // The lone 0xFF is not valid UTF-8. Conversion puts U+FFFD in its place and keeps the letters
    // on either side.
    EXPECT_EQ(CefString("a\xFF" "b").ToWString(), std::wstring(L"a\uFFFDb"));  // invalid byte
    CefString empty;
    // Even an unset CefString hands out a terminated buffer, so a caller reading c_str() gets an
    // empty string instead of null.
    ASSERT_NE(empty.c_str(), nullptr);
    EXPECT_EQ(empty.c_str()[0], L'\0');
    // The copy is taken before the original is overwritten. It must keep the old text, so a copy
    // cannot share storage that a later FromString changes.
    CefString copy = text;
    text.FromString("x");
    EXPECT_EQ(copy.ToString(), russian);
    // Equality compares content, so a narrow and a wide source of the same text are equal. The
    // ordering below is lexicographic: a prefix sorts before the longer string.
    EXPECT_TRUE(CefString("abc") == CefString(L"abc"));
    EXPECT_TRUE(CefString("ab") < CefString("abc"));
}

// Global count of TwoInterfaces destructor runs. The test that reads it resets it first.
int Destroyed = 0;

// One count shared by two interfaces that each derive virtually from the counted base.
class TwoInterfaces : public CefClient, public CefRenderHandler {
public:
    // The destructor only bumps Destroyed, so the test can see how many times and at which point
    // the single object was freed.
    ~TwoInterfaces() override { ++Destroyed; }
    void GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override {}
    void OnPaint(CefRefPtr<CefBrowser>, cef_paint_element_type_t, const RectList&, const void*, int, int) override {}
    // Returns the same object, so a pointer held as a client can give out a render-handler pointer
    // that adds to the same count.
    CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
    IMPLEMENT_REFCOUNTING(TwoInterfaces);
};

TEST(CefRefPtrTest, OneCountAcrossInterfacesFreesOnce) {
    Destroyed = 0;
    TwoInterfaces* raw = new TwoInterfaces;
    {
        // A new object counts no reference until a CefRefPtr takes it. After this one assignment
        // HasOneRef holds.
        CefRefPtr<CefClient> client = raw;
        EXPECT_TRUE(raw->HasOneRef());
        CefRefPtr<CefRenderHandler> handler = client->GetRenderHandler();
        // Two pointers through two different interfaces make a count of two, not one count per
        // interface.
        EXPECT_FALSE(raw->HasOneRef());
        // Releasing the client pointer brings the count back to one. Because the object is not
        // freed here, Destroyed is still 0 below.
        client = nullptr;
        EXPECT_TRUE(raw->HasOneRef());
        EXPECT_EQ(Destroyed, 0);
        // Moving hands the reference over without an AddRef or Release. The source becomes empty
        // and the count stays at one.
        CefRefPtr<CefRenderHandler> moved = std::move(handler);
        EXPECT_FALSE(handler);
    }
    // Leaving the scope released the last reference, so the destructor ran exactly once.
    EXPECT_EQ(Destroyed, 1);

    // An adopted pointer keeps the reference it came with and takes no other.
    TwoInterfaces* carried = new TwoInterfaces;
    // This manual AddRef makes the count one. The adopted pointer's single release on leaving the
    // scope brings it to zero, which is why Destroyed reaches 2.
    carried->AddRef();
    { CefRefPtr<TwoInterfaces> adopted = CefAdoptRef(carried); }
    EXPECT_EQ(Destroyed, 2);
}

// ---- loader -----------------------------------------------------------------------------

TEST(EngineLibraryTest, LoadsAndBindsAllOrNothing) {
    struct Case {
        const wchar_t* variant;  // null: no "cef" folder at all
        bool loads;
    };
    for (const Case& c : {Case{nullptr, false}, Case{L"missing_export", false}, Case{L"standin", true}}) {
        SCOPED_TRACE(c.variant ? testsupport::Narrow(c.variant) : "no cef folder");
        // Every case gets a fresh scratch folder, so a library installed by an earlier case is
        // never found at the path.
        ScratchDir plugin(L"engine-loader");
        if (c.variant) {
            ASSERT_TRUE(standin_test::InstallEngine(plugin.Path(), c.variant));
        }
        SetPluginDir(plugin.Path());
        // The loader's return value and EngineLibraryLoaded have to agree in every case.
        EXPECT_EQ(LoadEngineLibrary(), c.loads);
        EXPECT_EQ(EngineLibraryLoaded(), c.loads);
        if (c.loads) {
            // CefApiHash is bound from the loaded library and must report the interface version
            // the module was built against.
            ASSERT_NE(CefApiHash(0), nullptr);
            EXPECT_STREQ(CefApiHash(0), ORV_ENGINE_INTERFACE_VERSION);
            wchar_t path[MAX_PATH];
            // The loaded module's file has to be cef\libcef.dll inside the plug-in folder
            // (compared without case), so the library is taken from that folder.
            GetModuleFileNameW(EngineLibraryModule(), path, MAX_PATH);
            EXPECT_EQ(lstrcmpiW(path, (plugin.Path() + L"cef\\libcef.dll").c_str()), 0);
        } else {
            // Nothing is bound: every engine function fails safely.
            EXPECT_EQ(CefApiHash(0), nullptr);
            // With nothing bound, the engine entry points return false or null instead of calling
            // through.
            EXPECT_FALSE(CefInitialize(CefMainArgs(), CefSettings(), nullptr, nullptr));
            EXPECT_FALSE(CefRequest::Create());
            // A failed load leaves no libcef.dll mapped in the process.
            EXPECT_EQ(GetModuleHandleW(L"libcef.dll"), nullptr);
        }
        // The library is unloaded after each case, loaded or not, so the next case starts from the
        // unloaded state.
        UnloadEngineLibrary();
        EXPECT_FALSE(EngineLibraryLoaded());
    }
}

// ---- stand-in ---------------------------------------------------------------------------

const std::chrono::seconds Patience(20);  // a hang guard only; nothing is timed

// A client that writes down every callback as a line, with the thread it came on.
class RecordingClient : public CefClient,
                        public CefContextMenuHandler,
                        public CefDisplayHandler,
                        public CefLifeSpanHandler,
                        public CefLoadHandler,
                        public CefRenderHandler {
public:
    // One OnPaint call, copied out under the lock. The pixel buffer itself is not kept, only two
    // sampled pixels.
    struct Paint {
        cef_paint_element_type_t type;
        std::vector<CefRect> rects;
        int width, height;
        uint32_t square, centre;  // pixels at (8, 8) and at the centre
    };

    // Each handler getter returns this object, so every callback lands on the one line list that
    // the tests read.
    CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return this; }
    CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
    CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }

    void OnBeforeContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefContextMenuParams> params,
                             CefRefPtr<CefMenuModel> model) override {
        Note("OnBeforeContextMenu " + std::to_string(params->GetXCoord()) + "," + std::to_string(params->GetYCoord()) +
             " items=" + std::to_string(model->GetCount()));
        model->Clear();
    }
    void OnAddressChange(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, const CefString& url) override {
        Note("OnAddressChange " + url.ToString());
    }
    void OnTitleChange(CefRefPtr<CefBrowser>, const CefString& title) override { Note("OnTitleChange " + title.ToString()); }
    bool OnTooltip(CefRefPtr<CefBrowser>, CefString& text) override {
        Note("OnTooltip " + text.ToString());
        return true;
    }
    void OnStatusMessage(CefRefPtr<CefBrowser>, const CefString& value) override {
        Note("OnStatusMessage " + value.ToString());
    }
    void OnLoadingProgressChange(CefRefPtr<CefBrowser>, double progress) override {
        // std::to_string on a double gives six decimals. Keeping the first three characters turns
        // 0.100000 into "0.1" and 1.000000 into "1.0", the forms the navigation test compares.
        Note("OnLoadingProgressChange " + std::to_string(progress).substr(0, 3));
    }
    bool OnCursorChange(CefRefPtr<CefBrowser>, CefCursorHandle cursor, cef_cursor_type_t type,
                        const CefCursorInfo&) override {
        Note("OnCursorChange " + std::to_string(type) + (cursor == LoadCursorW(nullptr, IDC_HAND) ? " hand" : ""));
        return true;
    }
    bool OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, const CefString& target_url,
                       const CefString& target_frame_name, cef_window_open_disposition_t disposition, bool user_gesture,
                       const CefPopupFeatures&, CefWindowInfo& windowInfo, CefRefPtr<CefClient>& client,
                       CefBrowserSettings&, CefRefPtr<CefDictionaryValue>&, bool*) override {
        // client=1 means the client offered for the pop-up is this same object.
        Note("OnBeforePopup " + target_url.ToString() + " disposition=" + std::to_string(disposition) +
             " gesture=" + std::to_string(user_gesture) + " windowless=" +
             std::to_string(windowInfo.windowless_rendering_enabled) + " client=" + std::to_string(client.get() == this));
        // Returning true cancels the pop-up. The pop-up test clears cancelPopups to get a pop-up
        // browser created.
        return cancelPopups;
    }
    void OnAfterCreated(CefRefPtr<CefBrowser> created) override {
        Note("OnAfterCreated popup=" + std::to_string(created->IsPopup()));
        std::lock_guard<std::mutex> lock(mutex_);
        // Keeps a reference to each created browser under the lock, because OnAfterCreated runs on
        // the engine's thread. Browser() hands out the latest one.
        browsers.push_back(created);
    }
    void OnBeforeClose(CefRefPtr<CefBrowser> closing) override {
        Note("OnBeforeClose " + std::to_string(closing->GetIdentifier()));
        std::lock_guard<std::mutex> lock(mutex_);
        // Drops every kept browser, not only the closing one. After a close, Browser() returns
        // null until the next OnAfterCreated.
        browsers.clear();
    }
    void OnLoadingStateChange(CefRefPtr<CefBrowser>, bool isLoading, bool canGoBack, bool canGoForward) override {
        Note("OnLoadingStateChange loading=" + std::to_string(isLoading) + " back=" + std::to_string(canGoBack) +
             " forward=" + std::to_string(canGoForward));
    }
    void OnLoadStart(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, cef_transition_type_t transition) override {
        Note("OnLoadStart main=" + std::to_string(frame->IsMain()) + " " + frame->GetURL().ToString() +
             " transition=" + std::to_string(transition & TT_SOURCE_MASK));
    }
    void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, int status) override {
        Note("OnLoadEnd main=" + std::to_string(frame->IsMain()) + " " + std::to_string(status));
    }
    void OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, cef_errorcode_t code, const CefString&,
                     const CefString& url) override {
        Note("OnLoadError " + std::to_string(code) + " " + url.ToString());
    }
    void GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Returns the size the test last set. It is read under the lock because the engine asks
        // for it from its own thread.
        rect = viewRect;
    }
    void OnPopupShow(CefRefPtr<CefBrowser>, bool show) override { Note("OnPopupShow " + std::to_string(show)); }
    void OnPopupSize(CefRefPtr<CefBrowser>, const CefRect& r) override {
        Note("OnPopupSize " + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
             std::to_string(r.height));
    }
    void OnPaint(CefRefPtr<CefBrowser>, cef_paint_element_type_t type, const RectList& dirty, const void* buffer,
                 int width, int height) override {
        const uint32_t* pixels = static_cast<const uint32_t*>(buffer);
        // The buffer is row-major, with width pixels per row. The centre of 320x200 is index
        // 100*320+160. Pixel (8, 8) lies inside the first square and is read only when both sides
        // exceed 8; otherwise 0 is stored.
        Paint paint{type, std::vector<CefRect>(dirty.begin(), dirty.end()), width, height,
                    width > 8 && height > 8 ? pixels[8 * width + 8] : 0,
                    pixels[size_t(height / 2) * width + width / 2]};
        std::lock_guard<std::mutex> lock(mutex_);
        // The calling thread is recorded with every callback, so a test can check that all of them
        // came on one thread.
        threads.insert(GetCurrentThreadId());
        paints.push_back(paint);
        // Wakes WaitFor and WaitForPaints, which re-check their condition under this same mutex.
        changed_.notify_all();
    }

    void Note(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        threads.insert(GetCurrentThreadId());
        lines.push_back(line);
        changed_.notify_all();
    }
    // Waits (with a hang guard) until the condition, checked under the lock, holds.
    template <typename Condition>
    bool WaitFor(Condition condition) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate is checked before waiting and again after each notify. A line added before
        // the call is found at once, and false comes back only if the condition still fails after
        // Patience.
        return changed_.wait_for(lock, Patience, [&] { return condition(); });
    }
    template <typename Condition>
    bool WaitForPaints(Condition condition) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, Patience, [&] { return condition(paints); });
    }
    bool WaitForLineStarting(const std::string& start) {
        return WaitFor([&] {
            // rfind(start, 0) == 0 is a prefix test: it only looks for a match at position 0.
            return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
        });
    }
    bool WaitForLine(const std::string& line) {
        return WaitFor([&] { return std::find(lines.begin(), lines.end(), line) != lines.end(); });
    }
    // Lines from the first one starting with `from`.
    std::vector<std::string> LinesFrom(const std::string& from) {
        std::lock_guard<std::mutex> lock(mutex_);
        // If no line starts with `from`, start is end and the result is empty.
        auto start = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(from, 0) == 0; });
        return std::vector<std::string>(start, lines.end());
    }
    CefRefPtr<CefBrowser> Browser() {
        std::lock_guard<std::mutex> lock(mutex_);
        // The most recently created browser, or null if none was created or a close cleared the
        // list.
        return browsers.empty() ? nullptr : browsers.back();
    }
    std::vector<Paint> Paints() {
        std::lock_guard<std::mutex> lock(mutex_);
        return paints;
    }
    // Paints are cleared as well, so a later WaitForPaints only sees paints that came after this
    // call.
    void ClearLines() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines.clear();
        paints.clear();
    }
    void SetViewRect(const CefRect& rect) {
        std::lock_guard<std::mutex> lock(mutex_);
        viewRect = rect;
    }
    std::set<DWORD> Threads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads;
    }

    // Read by OnBeforePopup. While it is true, every pop-up is cancelled.
    bool cancelPopups = true;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines;
    std::vector<Paint> paints;
    std::set<DWORD> threads;
    std::vector<CefRefPtr<CefBrowser>> browsers;
    // Starts at 320x200, the size the paint test expects for its first full paint.
    CefRect viewRect{0, 0, 320, 200};
    IMPLEMENT_REFCOUNTING(RecordingClient);
};

class SwitchingApp : public CefApp {
public:
    void OnBeforeCommandLineProcessing(const CefString&, CefRefPtr<CefCommandLine> commandLine) override {
        commandLine->AppendSwitchWithValue("disable-features", "OutOfBlinkCors");
        commandLine->AppendSwitch("disable-gpu-compositing");
        commandLine->AppendSwitchWithValue("autoplay-policy", "no-user-gesture-required");
    }
    IMPLEMENT_REFCOUNTING(SwitchingApp);
};

class StandInTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(standin_test::InstallEngine(plugin_.Path()));
        SetPluginDir(plugin_.Path());
        ASSERT_TRUE(LoadEngineLibrary());
        ASSERT_TRUE(standIn_.Bind());
        // Records are cleared after binding, so each test's Lines and Records start with its own
        // calls.
        standIn_.ClearRecords();
    }
    void TearDown() override {
        CefShutdown();
        UnloadEngineLibrary();
        // Waits until the library has left the process, so the next SetUp can write a fresh copy
        // into its scratch folder.
        EXPECT_TRUE(standin_test::WaitUntilEngineUnmapped());
    }

    bool Initialize() {
        CefSettings settings;
        settings.no_sandbox = 1;
        settings.multi_threaded_message_loop = 1;
        settings.windowless_rendering_enabled = 1;
        settings.user_agent = CefString("StandInTest/1.0");
        settings.cache_path = CefString(plugin_.Path() + L"cef\\Userdata");
        settings.accept_language_list = CefString("ru-RU, ru;q=0.9");
        return CefInitialize(CefMainArgs(GetModuleHandleW(nullptr)), settings, new SwitchingApp, nullptr);
    }
    // Creates a windowless browser and waits until it exists and its first load ended; the
    // client's lines start with that browser's.
    CefRefPtr<CefBrowser> OpenBrowser(const std::string& url, int frameRate = 60) {
        CefWindowInfo window;
        // No parent window: the browser is windowless and its frames reach the client's OnPaint.
        window.SetAsWindowless(nullptr);
        CefBrowserSettings settings;
        settings.windowless_frame_rate = frameRate;
        settings.background_color = 0xFFFFFFFF;
        // Lines are cleared before creation, so the list starts with this browser's callbacks, as
        // LinesFrom in the navigation test expects.
        client_->ClearLines();
        if (!CefBrowserHost::CreateBrowser(window, client_, url, settings, nullptr, nullptr)) return nullptr;
        // Creation is asynchronous: the browser only appears in OnAfterCreated. Waiting for the
        // first "loading=0" line makes sure the browser exists and its first load ended.
        if (!client_->WaitForLineStarting("OnLoadingStateChange loading=0")) return nullptr;
        return client_->Browser();
    }
    std::string Id(CefRefPtr<CefBrowser> browser) { return std::to_string(browser->GetIdentifier()); }

    ScratchDir plugin_{L"engine-standin"};
    standin_test::StandIn standIn_;
    CefRefPtr<RecordingClient> client_ = new RecordingClient;
};

TEST_F(StandInTest, InitializeRecordsSettingsAndSwitchesInOrder) {
    ASSERT_TRUE(Initialize());
    // The Switch records are compared as a whole list, so both their order and their count matter.
    EXPECT_EQ(standIn_.Lines("Switch "), (std::vector<std::string>{"Switch disable-features=OutOfBlinkCors",
                                                                    "Switch disable-gpu-compositing",
                                                                    "Switch autoplay-policy=no-user-gesture-required"}));
    std::vector<std::string> settings = standIn_.Lines("Setting ");
    auto has = [&](const std::string& line) { return std::find(settings.begin(), settings.end(), line) != settings.end(); };
    EXPECT_TRUE(has("Setting no_sandbox=1"));
    EXPECT_TRUE(has("Setting multi_threaded_message_loop=1"));
    EXPECT_TRUE(has("Setting user_agent=StandInTest/1.0"));
    EXPECT_TRUE(has("Setting accept_language_list=ru-RU, ru;q=0.9"));
    EXPECT_TRUE(has("Setting cache_path=" + testsupport::Narrow(plugin_.Path()) + "cef\\Userdata"));
    EXPECT_TRUE(has("Setting log_severity=0"));
    EXPECT_TRUE(has("Setting remote_debugging_port=0"));
    EXPECT_EQ(settings.size(), 25u);  // every field of CefSettings but its size
    // A second start without a shutdown is refused, as by the real engine.
    EXPECT_FALSE(Initialize());

    CefDoMessageLoopWork();
    CefDoMessageLoopWork();
    EXPECT_EQ(standIn_.Query("loop-work"), "2");
}

TEST_F(StandInTest, VariantFileChangesHashInitializeAndExecuteProcess) {
    const CefMainArgs args(GetModuleHandleW(nullptr));
    // A negative result means this is the main process and startup goes on. The variant file below
    // turns the answer into 0.
    EXPECT_LT(CefExecuteProcess(args, nullptr, nullptr), 0);
    ASSERT_TRUE(WriteFileBytes(plugin_.Path() + L"cef\\standin.txt",
                               "hash=0000000000000000000000000000000000000000\r\ninitialize=fail\r\nexecute_process=0\r\n"));
    EXPECT_STREQ(CefApiHash(0), "0000000000000000000000000000000000000000");
    EXPECT_EQ(CefExecuteProcess(args, nullptr, nullptr), 0);
    EXPECT_FALSE(Initialize());
    // A refused start leaves no UI thread, so the query reads 0.
    EXPECT_EQ(standIn_.Query("ui-thread"), "0");
    EXPECT_EQ(standIn_.Lines("CefInitialize").size(), 1u);
    // Without the file the same library behaves normally again.
    DeleteFileW((plugin_.Path() + L"cef\\standin.txt").c_str());
    EXPECT_STREQ(CefApiHash(0), ORV_ENGINE_INTERFACE_VERSION);
    EXPECT_TRUE(Initialize());
}

TEST_F(StandInTest, BrowserArrivesAsynchronouslyOnTheUiThread) {
    ASSERT_TRUE(Initialize());
    CefWindowInfo window;
    window.SetAsWindowless(nullptr);
    CefBrowserSettings settings;
    settings.windowless_frame_rate = 60;
    settings.javascript_close_windows = STATE_DISABLED;
    settings.background_color = 0xFFFFFFFF;

    // hold-create keeps created browsers from arriving, so the state between CreateBrowser
    // returning and OnAfterCreated can be inspected.
    ASSERT_TRUE(standIn_.Drive("hold-create 1"));
    ASSERT_TRUE(CefBrowserHost::CreateBrowser(window, client_, "http://a.test/", settings, nullptr, nullptr));
    // Creation has started but the browser does not exist until the engine says so.
    EXPECT_EQ(standIn_.Query("browsers"), "0");
    EXPECT_FALSE(client_->Browser());
    ASSERT_TRUE(standIn_.Drive("hold-create 0"));
    ASSERT_TRUE(client_->WaitForLineStarting("OnLoadingStateChange loading=0"));

    std::set<DWORD> threads = client_->Threads();
    DWORD uiThread = std::stoul(standIn_.Query("ui-thread"));
    EXPECT_EQ(threads, std::set<DWORD>{uiThread});
    EXPECT_NE(uiThread, GetCurrentThreadId());
    // The record lists every window and browser setting field. STATE_DISABLED, set above, appears
    // as javascript_close_windows=2.
    EXPECT_EQ(standIn_.Lines("CreateBrowser"),
              std::vector<std::string>{"CreateBrowser windowless=1 parent=0 shared_texture=0 external_begin_frame=0 "
                                       "frame_rate=60 javascript_close_windows=2 javascript_access_clipboard=0 "
                                       "background_color=ffffffff extra_info=0 request_context=0 url=http://a.test/"});

    // Refused creations return false and never arrive.
    ASSERT_TRUE(standIn_.Drive("refuse-create 1"));
    EXPECT_FALSE(CefBrowserHost::CreateBrowser(window, client_, "http://b.test/", settings, nullptr, nullptr));
    // The count stays at 1: the refused creation added no browser.
    EXPECT_EQ(standIn_.Query("browsers"), "1");
}

using Paints = std::vector<RecordingClient::Paint>;

// A full paint is a view paint whose single dirty rectangle covers the whole buffer, with the
// buffer at the given size.
bool IsFull(const RecordingClient::Paint& paint, int width, int height) {
    return paint.type == PET_VIEW && paint.rects == std::vector<CefRect>{CefRect(0, 0, width, height)} &&
           paint.width == width && paint.height == height;
}

TEST_F(StandInTest, PaintsFullViewFirstThenRealDirtyRectangles) {
    ASSERT_TRUE(Initialize());
    const std::string url = "http://paint.test/";
    CefRefPtr<CefBrowser> browser = OpenBrowser(url);
    ASSERT_TRUE(browser);
    const uint32_t page = standIn_.PageColor(url);
    EXPECT_EQ(page >> 24, 0xFFu);

    // The loaded page arrives as one full paint; the frames after it carry the two squares.
    size_t full = 0;
    // Looks for a full page-coloured paint that has at least one paint after it. The comma
    // expression stores its index in full and then returns true.
    ASSERT_TRUE(client_->WaitForPaints([&](const Paints& paints) {
        for (size_t i = 0; i + 1 < paints.size(); ++i)
            if (IsFull(paints[i], 320, 200) && paints[i].centre == page) return (full = i), true;
        return false;
    }));
    RecordingClient::Paint next = client_->Paints()[full + 1];
    // The frame after it has two 16x16 dirty squares: one at (8, 8), the other 8 pixels in from
    // the bottom-right corner, at (296, 176).
    EXPECT_EQ(next.rects, (std::vector<CefRect>{CefRect(8, 8, 16, 16), CefRect(320 - 24, 200 - 24, 16, 16)}));
    EXPECT_EQ(next.centre, page);
    bool squareColour = false;  // one of the squares' colours of the paints so far
    // The test does not know which frame number this paint had, so it accepts the square's colour
    // if it matches StandInSquareColor for any frame from 1 to 1000.
    for (uint64_t frame = 1; frame <= 1000 && !squareColour; ++frame) squareColour = next.square == StandInSquareColor(frame);
    EXPECT_TRUE(squareColour) << std::hex << next.square;

    // Hidden: no paint. Resized while hidden and shown again: a full paint at the new size.
    browser->GetHost()->WasHidden(true);
    // While the browser is hidden, driving a paint reports false and no paint is made.
    EXPECT_FALSE(standIn_.Drive("paint " + Id(browser)));
    client_->ClearLines();
    // WasResized makes the engine read GetViewRect again. After showing the browser again, the
    // first paint must be a full one at 200x100.
    client_->SetViewRect(CefRect(0, 0, 200, 100));
    browser->GetHost()->WasResized();
    browser->GetHost()->WasHidden(false);
    EXPECT_TRUE(client_->WaitForPaints([](const Paints& paints) {
        return !paints.empty() && IsFull(paints.front(), 200, 100);
    }));
    EXPECT_EQ(standIn_.Query("size " + Id(browser)), "200x100");

    // Invalidate asks for a full paint again.
    client_->ClearLines();
    // A full repaint is wanted even though nothing changed on the page, so any full 200x100 paint
    // in the list satisfies the wait.
    browser->GetHost()->Invalidate(PET_VIEW);
    EXPECT_TRUE(client_->WaitForPaints([](const Paints& paints) {
        return std::any_of(paints.begin(), paints.end(), [](const RecordingClient::Paint& p) { return IsFull(p, 200, 100); });
    }));
}

TEST_F(StandInTest, NavigationKeepsHistoryTitlesAddressesAndProgress) {
    ASSERT_TRUE(Initialize());
    CefRefPtr<CefBrowser> browser = OpenBrowser("http://one.test/a");
    ASSERT_TRUE(browser);
    EXPECT_EQ(client_->LinesFrom("OnLoadingStateChange"),
              (std::vector<std::string>{"OnLoadingStateChange loading=1 back=0 forward=0",
                                        "OnAddressChange http://one.test/a",
                                        "OnLoadStart main=1 http://one.test/a transition=1",
                                        "OnLoadingProgressChange 0.1", "OnLoadingProgressChange 0.5",
                                        "OnTitleChange one.test/a", "OnLoadingProgressChange 1.0",
                                        "OnLoadEnd main=1 200", "OnLoadingStateChange loading=0 back=0 forward=0"}));

    client_->ClearLines();
    // The standin-title parameter sets the page title. Its percent-encoded UTF-8 arrives decoded
    // in OnTitleChange.
    browser->GetMainFrame()->LoadURL("http://two.test/?standin-title=%D0%94%D0%B2%D0%B0");
    ASSERT_TRUE(client_->WaitForLine("OnLoadingStateChange loading=0 back=1 forward=0"));
    EXPECT_EQ(client_->LinesFrom("OnTitleChange").front(), "OnTitleChange \xD0\x94\xD0\xB2\xD0\xB0");
    EXPECT_TRUE(browser->CanGoBack());
    EXPECT_EQ(browser->GetMainFrame()->GetURL().ToString(), "http://two.test/?standin-title=%D0%94%D0%B2%D0%B0");

    client_->ClearLines();
    browser->GoBack();
    ASSERT_TRUE(client_->WaitForLine("OnLoadingStateChange loading=0 back=0 forward=1"));
    EXPECT_EQ(browser->GetMainFrame()->GetURL().ToString(), "http://one.test/a");
    // The query answers with the current index and the entry count: after going back, the browser
    // is at entry 0 of 2.
    EXPECT_EQ(standIn_.Query("history " + Id(browser)), "0 2");

    // A new load from an earlier entry drops the forward entries.
    client_->ClearLines();
    // standin-hold=1 keeps the load open until "finish" is driven, so the state in the middle of a
    // load can be checked.
    browser->GetMainFrame()->LoadURL("http://three.test/?standin-hold=1");
    ASSERT_TRUE(client_->WaitForLine("OnLoadingProgressChange 0.5"));
    EXPECT_TRUE(browser->IsLoading());
    // The forward entry is already gone while the new load runs.
    EXPECT_FALSE(browser->CanGoForward());
    // A sub-frame's load is reported as such and does not end the held main-frame load.
    ASSERT_TRUE(standIn_.Drive("subframe " + Id(browser) + " http://frame.test/"));
    EXPECT_EQ(client_->LinesFrom("OnLoadStart main=0"),
              (std::vector<std::string>{"OnLoadStart main=0 http://frame.test/ transition=3", "OnLoadEnd main=0 200"}));
    EXPECT_TRUE(browser->IsLoading());
    ASSERT_TRUE(standIn_.Drive("finish " + Id(browser)));
    EXPECT_FALSE(browser->IsLoading());
    // Index 1 of 2: the new page took the place of the dropped forward entry instead of adding a
    // third one.
    EXPECT_EQ(standIn_.Query("history " + Id(browser)), "1 2");

    client_->ClearLines();
    browser->ReloadIgnoreCache();
    // The cache-ignoring reload is recorded with transition 8 after masking. The held URL keeps it
    // loading, so StopLoad has a load to stop.
    ASSERT_TRUE(client_->WaitForLine("OnLoadStart main=1 http://three.test/?standin-hold=1 transition=8"));
    browser->StopLoad();
    // Stopping a held load reports error -3 for its URL.
    ASSERT_TRUE(client_->WaitForLine("OnLoadError -3 http://three.test/?standin-hold=1"));
    // These counts cover the whole test: the first page, given to CreateBrowser, is not recorded
    // as a LoadURL.
    EXPECT_EQ(standIn_.Lines("LoadURL").size(), 2u);
    EXPECT_EQ(standIn_.Lines("GoBack").size(), 1u);
    EXPECT_EQ(standIn_.Lines("ReloadIgnoreCache").size(), 1u);
}

TEST_F(StandInTest, PopupsReachTheClientWithTheirDisposition) {
    ASSERT_TRUE(Initialize());
    CefRefPtr<CefBrowser> browser = OpenBrowser("http://opener.test/");
    ASSERT_TRUE(browser);
    // The popup command takes the opener's id, the disposition number and the target URL.
    ASSERT_TRUE(standIn_.Drive("popup " + Id(browser) + " 3 http://new-tab.test/"));
    EXPECT_EQ(client_->LinesFrom("OnBeforePopup").front(),
              "OnBeforePopup http://new-tab.test/ disposition=3 gesture=1 windowless=1 client=1");
    // Cancelled: no pop-up browser.
    EXPECT_EQ(standIn_.Query("browsers"), "1");

    client_->cancelPopups = false;
    ASSERT_TRUE(standIn_.Drive("popup " + Id(browser) + " 7 http://file.test/x.zip"));
    ASSERT_TRUE(client_->WaitForLine("OnAfterCreated popup=1"));
    // Both pop-ups are recorded in order, each with the client's answer.
    EXPECT_EQ(standIn_.Lines("PopupDecision"),
              (std::vector<std::string>{"PopupDecision browser=" + Id(browser) + " disposition=3 cancelled=1",
                                        "PopupDecision browser=" + Id(browser) + " disposition=7 cancelled=0"}));
    EXPECT_EQ(standIn_.Query("browsers"), "2");
}

TEST_F(StandInTest, InputFocusAndVisibilityCallsAreRecordedWithEveryField) {
    ASSERT_TRUE(Initialize());
    CefRefPtr<CefBrowser> browser = OpenBrowser("http://input.test/");
    ASSERT_TRUE(browser);
    // Records are cleared so the whole Records string below holds only these calls.
    standIn_.ClearRecords();
    CefRefPtr<CefBrowserHost> host = browser->GetHost();
    CefKeyEvent key;
    key.type = KEYEVENT_CHAR;
    // The modifiers are recorded as 2050: EVENTFLAG_SHIFT_DOWN (2) plus EVENTFLAG_IS_RIGHT (2048).
    key.modifiers = EVENTFLAG_SHIFT_DOWN | EVENTFLAG_IS_RIGHT;
    key.windows_key_code = 0x41;
    key.native_key_code = 0x1E0001;
    key.is_system_key = 1;
    host->SendKeyEvent(key);
    CefMouseEvent mouse;
    // A negative x must be recorded as is, with its sign.
    mouse.x = -5;
    mouse.y = 150;
    mouse.modifiers = EVENTFLAG_LEFT_MOUSE_BUTTON;
    host->SendMouseMoveEvent(mouse, true);
    host->SendMouseClickEvent(mouse, MBT_LEFT, false, 1);
    host->SendMouseWheelEvent(mouse, 0, -120);
    host->SetFocus(true);
    host->SendFocusEvent(false);
    host->WasHidden(true);
    host->Invalidate(PET_POPUP);
    const std::string b = " browser=" + Id(browser);
    // Records is one string with a line per call, in call order and with every field in decimal;
    // the left-button flag is 16 and PET_POPUP is 1.
    EXPECT_EQ(standIn_.Records(),
              "SendKeyEvent" + b + " type=3 modifiers=2050 windows_key_code=65 native_key_code=1966081 is_system_key=1 "
              "character=0 unmodified_character=0 focus_on_editable_field=0\n"
              "SendMouseMoveEvent" + b + " x=-5 y=150 modifiers=16 leave=1\n"
              "SendMouseClickEvent" + b + " x=-5 y=150 modifiers=16 button=0 up=0 clicks=1\n"
              "SendMouseWheelEvent" + b + " x=-5 y=150 modifiers=16 dx=0 dy=-120\n"
              "SetFocus" + b + " focus=1\n"
              "SendFocusEvent" + b + " focus=0\n"
              "WasHidden" + b + " hidden=1\n"
              "Invalidate" + b + " type=1\n");
    EXPECT_EQ(standIn_.Query("hidden " + Id(browser)), "1");
    // Focus reads 1: the state follows SetFocus(true), and the later SendFocusEvent(false) did not
    // change it.
    EXPECT_EQ(standIn_.Query("focus " + Id(browser)), "1");
}

TEST_F(StandInTest, DisplayEventsContextMenuAndPopupWidget) {
    ASSERT_TRUE(Initialize());
    CefRefPtr<CefBrowser> browser = OpenBrowser("http://display.test/");
    ASSERT_TRUE(browser);
    const std::string id = Id(browser);
    client_->ClearLines();
    // Drive passes the rest of the line on as the text, spaces included.
    ASSERT_TRUE(standIn_.Drive("status " + id + " http://link.test/ with spaces"));
    ASSERT_TRUE(standIn_.Drive("tooltip " + id + " Подсказка"));
    // A tooltip command with no text delivers an empty tooltip.
    ASSERT_TRUE(standIn_.Drive("tooltip " + id));
    ASSERT_TRUE(standIn_.Drive("cursor " + id + " 2"));
    ASSERT_TRUE(standIn_.Drive("title " + id + " Changed"));
    ASSERT_TRUE(standIn_.Drive("popup-widget " + id + " show 750 10 100 40"));
    ASSERT_TRUE(standIn_.Drive("popup-widget " + id + " hide"));
    // An unknown browser id and an unknown command both make Drive return false.
    EXPECT_FALSE(standIn_.Drive("status 999 nobody"));
    EXPECT_FALSE(standIn_.Drive("dance " + id));
    std::vector<std::string> lines = client_->LinesFrom("OnStatusMessage");
    // Lines starting with OnLoading are dropped, so the comparison covers only the display events.
    lines.erase(std::remove_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("OnLoading", 0) == 0; }),
                lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"OnStatusMessage http://link.test/ with spaces", "OnTooltip Подсказка",
                                               "OnTooltip ", "OnCursorChange 2 hand", "OnTitleChange Changed",
                                               "OnPopupShow 1", "OnPopupSize 750,10,100,40", "OnPopupShow 0"}));
    Paints paints = client_->Paints();
    // The shown pop-up widget was painted as a PET_POPUP paint at its own size, with one dirty
    // rectangle covering all of it.
    auto popup = std::find_if(paints.begin(), paints.end(), [](const RecordingClient::Paint& p) { return p.type == PET_POPUP; });
    ASSERT_NE(popup, paints.end());
    EXPECT_EQ(popup->width, 100);
    EXPECT_EQ(popup->height, 40);
    EXPECT_EQ(popup->rects, std::vector<CefRect>{CefRect(0, 0, 100, 40)});

    // The client clears the menu, so none is shown.
    CefMouseEvent at;
    at.x = 30;
    at.y = 40;
    // A full right click is sent: press, then release, at the same point.
    browser->GetHost()->SendMouseClickEvent(at, MBT_RIGHT, false, 1);
    browser->GetHost()->SendMouseClickEvent(at, MBT_RIGHT, true, 1);
    ASSERT_TRUE(client_->WaitForLine("OnBeforeContextMenu 30,40 items=3"));
    ASSERT_TRUE(standIn_.Drive("title " + id + " sync"));  // the record follows the callback
    EXPECT_EQ(standIn_.Lines("ContextMenu"), std::vector<std::string>{"ContextMenu browser=" + id + " items=0"});
}

TEST_F(StandInTest, CloseAndShutdownEndWithOnBeforeClose) {
    ASSERT_TRUE(Initialize());
    CefRefPtr<CefBrowser> first = OpenBrowser("http://first.test/");
    ASSERT_TRUE(first);
    const std::string firstId = Id(first);
    // Our own reference is dropped first, so only the client's list and the engine still hold the
    // browser.
    first = nullptr;
    client_->Browser()->GetHost()->CloseBrowser(false);
    ASSERT_TRUE(client_->WaitForLine("OnBeforeClose " + firstId));
    EXPECT_EQ(standIn_.Query("browsers"), "0");
    EXPECT_EQ(standIn_.Lines("CloseBrowser"), std::vector<std::string>{"CloseBrowser browser=" + firstId + " force=0"});

    CefRefPtr<CefBrowser> second = OpenBrowser("http://second.test/");
    ASSERT_TRUE(second);
    const std::string secondId = Id(second);
    second = nullptr;
    // Shutdown closes the browser that is still open, so OnBeforeClose arrives for it too.
    CefShutdown();
    EXPECT_TRUE(client_->WaitForLine("OnBeforeClose " + secondId));
    // The UI thread has ended by the time CefShutdown returns.
    EXPECT_EQ(standIn_.Query("ui-thread"), "0");
    // The engine dropped every reference to the client: ours is the only one left.
    EXPECT_TRUE(client_->HasOneRef());
    // It can be started again (each test of this suite relies on that).
    EXPECT_TRUE(Initialize());
}

// A one-shot HTTP server on loopback: answers one request with a fixed reply.
class OneShotServer {
public:
    // Serve starts on its own thread at once. listener_ is built before the body runs, so the
    // socket is already listening when Serve calls accept.
    explicit OneShotServer(const std::string& reply) : reply_(reply) { thread_ = std::thread([this] { Serve(); }); }
    ~OneShotServer() {
        // A connection of our own ends an accept that is still waiting.
        SOCKET wake = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address = testsupport::LoopbackListener::Address(listener_.Port());
        // If a request was already served, this connection just goes unanswered. Either way join
        // below can return.
        connect(wake, reinterpret_cast<sockaddr*>(&address), sizeof address);
        closesocket(wake);
        thread_.join();
    }
    int Port() const { return listener_.Port(); }
    std::string Request() {
        std::lock_guard<std::mutex> lock(mutex_);
        return request_;
    }

private:
    void Serve() {
        SOCKET peer = accept(listener_.Socket(), nullptr, nullptr);
        // The wake-up connection and a failed accept both end up here or after one short exchange,
        // never waiting again.
        if (peer == INVALID_SOCKET) return;
        std::string request;
        char buffer[1024];
        int got;
        // Reads until the blank line that ends the headers, or until the peer closes. A GET
        // carries no body to wait for.
        while (request.find("\r\n\r\n") == std::string::npos && (got = recv(peer, buffer, sizeof buffer, 0)) > 0)
            request.append(buffer, got);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Stored under the lock, because Request() is called from the test thread.
            request_ = request;
        }
        send(peer, reply_.data(), static_cast<int>(reply_.size()), 0);
        // Shutting down the sending side marks the end of the reply, matching its Connection:
        // close.
        shutdown(peer, SD_SEND);
        closesocket(peer);
    }

    std::string reply_;
    testsupport::LoopbackListener listener_;
    std::thread thread_;
    std::mutex mutex_;
    std::string request_;
};

CefRefPtr<CefURLRequest> StartGet(const std::string& url, CefRefPtr<CefURLRequestClient> client) {
    CefRefPtr<CefRequest> request = CefRequest::Create();
    // Returns null when no request object can be made, as when the engine library is not bound.
    if (!request) return nullptr;
    request->SetURL(url);
    request->SetMethod("GET");
    request->SetFlags(UR_FLAG_SKIP_CACHE);
    return CefURLRequest::Create(request, client, nullptr);
}

TEST_F(StandInTest, UrlRequestDeliversTheBodyInPiecesOnTheUiThread) {
    ASSERT_TRUE(Initialize());
    const std::string body = "{\"version\": \"3.9-alpha\", \"update-url\": \"http://update.test/\", \"ignore-cache\": true}";
    OneShotServer server("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/orvelane/version.php?v=3.9-alpha&vsn=7";
    CefRefPtr<testsupport::RecordingUrlClient> client = new testsupport::RecordingUrlClient;
    // The caller may drop the request at once; the engine keeps it until it completed.
    ASSERT_TRUE(StartGet(url, client));
    // Every check below reads the client's fields under its mutex, since they were written on the
    // engine's thread.
    ASSERT_TRUE(client->WaitComplete(Patience));
    std::lock_guard<std::mutex> lock(client->mutex);
    EXPECT_EQ(client->status, UR_SUCCESS);
    EXPECT_EQ(client->error, ERR_NONE);
    EXPECT_EQ(client->httpStatus, 200);
    EXPECT_EQ(client->body, body);
    // The body arrives in at least two pieces, and their concatenation has to equal the sent body.
    EXPECT_GE(client->pieces, 2);
    // Progress ends at the body size, and the total is known because the reply gave a
    // Content-Length.
    EXPECT_EQ(client->lastProgress, static_cast<int64_t>(body.size()));
    EXPECT_EQ(client->progressTotal, static_cast<int64_t>(body.size()));
    EXPECT_EQ(client->threads, std::set<DWORD>{static_cast<DWORD>(std::stoul(standIn_.Query("ui-thread")))});
    std::string request = server.Request();
    // rfind(..., 0) == 0 checks that the request starts with this request line, path and query
    // unchanged.
    EXPECT_EQ(request.rfind("GET /orvelane/version.php?v=3.9-alpha&vsn=7 HTTP/1.1\r\n", 0), 0u) << request;
    // The user agent set in Initialize is sent with the request.
    EXPECT_NE(request.find("User-Agent: StandInTest/1.0"), std::string::npos) << request;
    EXPECT_EQ(standIn_.Lines("URLRequest"), std::vector<std::string>{"URLRequest method=GET flags=1 url=" + url});
}

TEST_F(StandInTest, UrlRequestToAClosedPortFails) {
    ASSERT_TRUE(Initialize());
    // FreeLoopbackPort gives a port with nothing listening on it, so the connection is refused.
    const int port = testsupport::FreeLoopbackPort();
    CefRefPtr<testsupport::RecordingUrlClient> client = new testsupport::RecordingUrlClient;
    ASSERT_TRUE(StartGet("http://127.0.0.1:" + std::to_string(port) + "/", client));
    ASSERT_TRUE(client->WaitComplete(Patience));
    std::lock_guard<std::mutex> lock(client->mutex);
    EXPECT_EQ(client->status, UR_FAILED);
    // The failure is reported as UR_FAILED with the connection-refused error, and no body arrives.
    EXPECT_EQ(client->error, ERR_CONNECTION_REFUSED);
    EXPECT_TRUE(client->body.empty());
}

}  // namespace
