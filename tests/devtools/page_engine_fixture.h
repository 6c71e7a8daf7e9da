#pragma once
// The DevTools engine as the module runs it: the engine library in a scratch "cef" folder,
// attached to the test bed's headless chromium, started with the module's own settings and
// application, a browser manager with tabs and a real Direct3D 9 page texture (Wine's). Input
// goes through the module's own translation of window messages. A second protocol connection
// of the test's own reads the pages' DOM, to check what the engine did from the page's side.
#include <gtest/gtest.h>
#include <d3d9.h>
#include <jansson.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "engine/browser_manager.h"
#include "engine/web_view.h"
#include "image_decoder.h"
#include "protocol_connection.h"
#include "test_support.h"

namespace devtoolstest {

// A texel (0xAARRGGBB) of about the colour (0xRRGGBB): each channel within the tolerance, as the
// JPEG frames of a page that moves are.
inline bool TexelNear(uint32_t texel, uint32_t rgb, int tolerance) {
    for (int shift = 0; shift < 24; shift += 8) {
        int a = (texel >> shift) & 0xFF, b = (rgb >> shift) & 0xFF;
        if (a - b > tolerance || b - a > tolerance) return false;
    }
    return true;
}

class PageEngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;
    // The engine's settings file (devtools.json): attached to the test bed's chromium.
    virtual std::string DevToolsSettings();
    // What tear-down does first: the tabs, then the engine (CefShutdown), then its library.
    void ShutDownEngine();
    // The engine's scratch "cef" folder, with a separator, and its log so far.
    std::wstring CefDir() const;
    std::string EngineLogText() const;

    // Opens a tab (active at once) and waits until its page has loaded and painted.
    BrowserTab* OpenTab(const std::string& url);
    // One frame of the browser window: page area, page states, per-frame step.
    void Frame();
    // Runs frames until the condition holds (a hang guard, not a measurement).
    bool FramesUntil(const std::function<bool()>& condition, unsigned limitMs = 30000);
    // Runs frames for a while, as the game does whatever happens; false as soon as the condition breaks.
    bool FramesWhile(const std::function<bool()>& holds, unsigned ms);

    BrowserTab* ActiveTab() const { return manager_->ActiveTab(); }
    size_t TabCount();
    // A window message of the game window for the active tab, at client coordinates.
    void Message(UINT message, WPARAM wParam, LPARAM lParam);
    void MouseMove(int x, int y);
    void Click(int x, int y);
    void Type(const std::string& ascii);
    // A key pressed with modifier keys held (VK_CONTROL, VK_SHIFT), as the window procedure sees it.
    void Chord(std::initializer_list<BYTE> modifiers, UINT key);
    void Press(UINT key) { Chord({}, key); }

    // The page texture, top-left page pixel first, as 0xAARRGGBB.
    uint32_t Texel(int x, int y);
    // Keeps the page part of the texture as a PNG among the artifacts.
    void SaveScreenshot(const std::wstring& name);

    // Evaluates a script in the page target showing the URL (the test's own connection);
    // the result's value as JSON text, or "" when there is no such page.
    std::string Evaluate(const std::string& urlPart, const std::string& expression);
    // Crashes the renderer of the page target showing the URL (the test's own connection).
    void CrashPage(const std::string& urlPart);
    // A lossless capture of the page showing the URL, as chromium renders it (Page.captureScreenshot,
    // PNG, of the viewport the engine set), through the test's own connection; false when there
    // is no such page or the capture cannot be read.
    bool CapturePage(const std::string& urlPart, devtools::DecodedImage* image);
    // The engine's frame counters (frame_pipeline.h) and its switch between the frame worker
    // and the UI thread's PNG decoding, through its exports for tests.
    static int64_t EngineFrameCounter(const char* name);
    static void UseFrameWorker(bool use);
    // Page targets of chromium whose address contains the text.
    int PageTargets(const std::string& urlPart);
    std::vector<std::string> PageTargetUrls(const std::string& urlPart);
    void CloseTargets(const std::string& urlPart);

    CBrowserManager* manager_ = nullptr;
    uint32_t screen_[2] = {800, 600};
    CefRect area_{0, 0, 640, 480};

private:
    void CreateDevice();
    json_t* Call(const char* method, json_t* params, const std::string& sessionId = "");
    // Attaches the test's connection to the page showing the URL; its session, or "".
    std::string AttachToPage(const std::string& urlPart);

    std::unique_ptr<testsupport::ScratchDir> plugin_;
    std::unique_ptr<devtools::ProtocolConnection> inspector_;
    IDirect3DDevice9* device_ = nullptr;
    HWND window_ = nullptr;
    IDirect3DDevice9* (*gameDevice_)() = nullptr;
};

}  // namespace devtoolstest
