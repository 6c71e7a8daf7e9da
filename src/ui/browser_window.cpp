#include "ui/browser_window.h"

#include <cstdio>

#include "config/config.h"
#include "core/host_interface.h"
#include "core/overlay.h"
#include "engine/browser_manager.h"
#include "engine/engine_bootstrap.h"
#include "engine/web_view.h"
#include "ui/address_bar.h"
#include "ui/crash_panel.h"
#include "ui/find_bar.h"
#include "ui/icons.h"
#include "ui/open_tabs.h"
#include "ui/page_dialog.h"
#include "ui/status_bar.h"
#include "ui/tab_bar.h"
#include "ui/themes.h"
#include "ui/window_place.h"

namespace {

const ImVec4 IconColour(0.5f, 0.5f, 0.5f, 1.0f);
const ImVec4 DimmedIconColour(0.5f, 0.5f, 0.5f, 0.4f);
const ImVec2 ControlButtonSize(22.0f, 22.0f);
const float ControlRowHeight = 27.0f;
const float PageRounding = 9.0f;
const ImVec2 MinimumWindowSize(500.0f, 333.0f);

constexpr ImGuiWindowFlags WindowFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoScrollbar |
                                         ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoCollapse;

ImVec2 ScreenSize() {
    const OverlayData& data = Overlay();
    return ImVec2(static_cast<float>(data.screenWidth.load(std::memory_order_relaxed)),
                  static_cast<float>(data.screenHeight.load(std::memory_order_relaxed)));
}

bool HasNoTabs(CBrowserManager& manager) {
    TabListLock hold(&manager);
    return manager.Tabs().empty();
}

// First frame after the overlay switched to Window: focus, place and size the window, and make
// sure there is a tab to show: the last run's tabs, or the homepage.
void TakeOpeningStep(CBrowserManager& manager) {
    ImGui::SetNextWindowFocus();
    const PluginConfigRecord::Rect& saved = PluginConfig.WindowRect;
    ImVec2 screen = ScreenSize();
    // The whole window on the screen, which may be smaller than when it was saved.
    WindowPlace place = FitWindowOnScreen({saved.x, saved.y, saved.w, saved.h}, screen.x, screen.y,
                                          MinimumWindowSize.x, MinimumWindowSize.y);
    if (saved.y < -500.0f) {  // never placed
        ImGui::SetNextWindowPos(ImVec2(screen.x * 0.5f, screen.y * 0.5f), ImGuiCond_FirstUseEver, ImVec2(0.5f, 0.5f));
    } else {
        ImGui::SetNextWindowPos(ImVec2(place.x, place.y), ImGuiCond_Always);
    }
    ImGui::SetNextWindowSize(ImVec2(place.w, place.h), ImGuiCond_Always);
    // The first opening of a run brings back the tabs of the last one.
    if (!ReopenSavedTabs(manager) && HasNoTabs(manager)) manager.OpenTab(CefString(PluginConfig.Homepage));
    Overlay().windowJustOpened.store(false, std::memory_order_relaxed);
}

void StoreWindowPlace() {
    ImVec2 position = ImGui::GetWindowPos();
    ImVec2 size = ImGui::GetWindowSize();
    PluginConfig.WindowRect = {position.x, position.y, size.x, size.y};
}

bool IconButton(const char* glyph, const ImVec4& colour) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    bool clicked = ImGui::Button(glyph, ControlButtonSize);
    ImGui::PopStyleColor();
    return clicked;
}

// Back and forward: dimmed and inert without history in that direction. The history is asked
// again before acting, since the engine may have changed it meanwhile.
void DrawBackButton(CWebView& view) {
    CefRefPtr<CefBrowser> browser = view.Browser();
    bool enabled = browser && browser->CanGoBack();
    if (!IconButton(ICON_ARROW_LEFT, enabled ? IconColour : DimmedIconColour) || !enabled) return;
    browser = view.Browser();
    if (browser && browser->CanGoBack()) browser->GoBack();
}

void DrawForwardButton(CWebView& view) {
    CefRefPtr<CefBrowser> browser = view.Browser();
    bool enabled = browser && browser->CanGoForward();
    if (!IconButton(ICON_ARROW_RIGHT, enabled ? IconColour : DimmedIconColour) || !enabled) return;
    browser = view.Browser();
    if (browser && browser->CanGoForward()) browser->GoForward();
}

void DrawReloadOrStopButton(CWebView& view) {
    CefRefPtr<CefBrowser> browser = view.Browser();
    bool loading = browser && view.page.loading;
    if (!IconButton(loading ? ICON_CROSS : ICON_RELOAD, IconColour)) return;
    // A page that went away comes back at its address.
    if (!browser) return view.Revive();
    if (loading) browser->StopLoad();
    else browser->Reload();
}

// Enter in the address field: the typed address (with a scheme where it has none), or the
// search address followed by the typed words. The text decides, as it stands now.
void NavigateFromAddressBar(BrowserTab& tab) {
    CefRefPtr<CefBrowser> browser = tab.view->Browser();
    if (!browser) return;
    const std::string& text = tab.view->page.address;
    tab.addressMode = ClassifyAddressText(text);
    CefRefPtr<CefFrame> frame = browser->GetMainFrame();
    if (frame) frame->LoadURL(CefString(NavigationTarget(text)));
}

// The page's zoom beside the address while it is not 100 %; a click puts it back.
const float ZoomButtonWidth = 48.0f;

void DrawZoomButton(CWebView& view) {
    char label[32];
    snprintf(label, sizeof label, "%d%%##cef_zoom", view.page.zoomPercent);
    ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_FrameBg));
    if (ImGui::Button(label, ImVec2(ZoomButtonWidth, ControlButtonSize.y))) view.Zoom(0);
    ImGui::PopStyleColor();
}

void ToggleTheme() {
    PluginConfig.DarkTheme = !PluginConfig.DarkTheme;
    ApplyChosenTheme();
}

// Only a double-click switches the theme, so that a stray click does not.
void DrawThemeButton() {
    IconButton(ICON_MOON, DimmedIconColour);
    if (ImGui::IsItemHovered() && ImGui::GetIO().MouseDoubleClicked[0]) ToggleTheme();
}

void DrawControlRow(BrowserTab& tab) {
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() - 1.0f);
    // The row continues the active tab's colour.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImGui::GetStyleColorVec4(ImGuiCol_TabActive));
    ImGui::BeginChild("##cef_controls", ImVec2(-1.0f, ControlRowHeight), false, 0);
    ImVec2 cursor = ImGui::GetCursorPos();
    ImGui::SetCursorPos(ImVec2(cursor.x + 3.0f, cursor.y + 3.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(5.0f, 3.0f));
    DrawBackButton(*tab.view);
    ImGui::SameLine();
    DrawForwardButton(*tab.view);
    ImGui::SameLine();
    DrawReloadOrStopButton(*tab.view);
    ImGui::SameLine();
    bool zoomed = tab.view->page.zoomPercent != 100;
    if (DrawAddressBar(&tab, ImVec2(zoomed ? -30.0f - ZoomButtonWidth - 5.0f : -30.0f, -3.0f))) NavigateFromAddressBar(tab);
    ImGui::SameLine();
    if (zoomed) {
        DrawZoomButton(*tab.view);
        ImGui::SameLine();
    }
    DrawThemeButton();
    ImGui::PopStyleVar();
    ImGui::EndChild();
    ImGui::PopStyleColor();
}

// The page image, the loading bar, the tooltip and the status text, the find field and the
// page's dialog; then the page learns its focus, place and size.
void DrawPageArea(CBrowserManager& manager, BrowserTab& tab, float rounding) {
    CWebView& view = *tab.view;
    ImGui::BeginChild("##cef_content", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_AlwaysAutoResize);
    Overlay().contentHovered.store(ImGui::IsWindowHovered(), std::memory_order_relaxed);
    bool focused = ImGui::IsWindowFocused();
    Overlay().contentFocused.store(focused, std::memory_order_relaxed);
    manager.UpdateFrame();

    ImVec2 local = ImGui::GetCursorPos();
    ImVec2 origin = ImGui::GetWindowPos();
    ImVec2 size = ImGui::GetWindowSize();
    ImVec2 topLeft(origin.x + local.x, origin.y + local.y);
    ImVec2 bottomRight(topLeft.x + size.x, topLeft.y + size.y);
    if (manager.pageTexture) {
        // The page fills the texture's top-left corner at its own size.
        ImVec2 uv(size.x / static_cast<float>(manager.textureWidth), size.y / static_cast<float>(manager.textureHeight));
        ImGui::GetWindowDrawList()->AddImageRounded(manager.pageTexture, topLeft, bottomRight, ImVec2(0.0f, 0.0f), uv,
                                                    IM_COL32_WHITE, rounding, ImDrawFlags_RoundCornersBottom);
    }
    if (view.HasBrowser() && view.page.loading) {
        ImGui::SetCursorPos(local);
        ImGui::ProgressBar(view.page.progress, ImVec2(-1.0f, 2.0f), nullptr);
    }
    DrawPageTooltip(view);
    DrawStatusBar(&tab, ImVec2(topLeft.x, bottomRight.y));
    DrawFindBar(view, topLeft, size);
    DrawPageDialog(view, topLeft, size);

    view.Focus(focused);
    manager.SetContentArea(topLeft.x, topLeft.y, size.x, size.y);
    Overlay().contentSize = size;
    ImGui::EndChild();
}

void DrawWindowContents(CBrowserManager& manager) {
    DrawTabRow(manager);
    BrowserTab* tab = manager.ActiveTab();
    if (!tab) {  // the last tab was just closed
        OverlayCloseAndSave();
        return;
    }
    DrawControlRow(*tab);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 1.0f);
    ImGui::Separator();
    if (tab->view->HasBrowser()) DrawPageArea(manager, *tab, PageRounding);
    else if (tab->view->page.gone) DrawCrashPanel(*tab->view);
}

// A page in fullscreen fills the game's screen, without the window around it, until it leaves
// fullscreen or the player presses Escape.
void DrawFullscreenPage(CBrowserManager& manager, BrowserTab& tab) {
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ScreenSize(), ImGuiCond_Always);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::Begin("##cef_fullscreen", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                                  ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollWithMouse);
    Overlay().windowFocused.store(ImGui::IsWindowFocused(ImGuiFocusedFlags_ChildWindows), std::memory_order_relaxed);
    Overlay().windowHovered.store(ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows), std::memory_order_relaxed);
    DrawPageArea(manager, tab, 0.0f);
    ImGui::End();
    ImGui::PopStyleVar(3);
}

// Whether the last frame showed a page in fullscreen: whichever of it and the window comes
// next takes the keyboard.
bool FullscreenShown = false;

bool ShowsFullscreenPage(CBrowserManager& manager) {
    BrowserTab* tab = manager.ActiveTab();
    bool shows = tab && tab->view->page.fullscreen && tab->view->HasBrowser();
    if (shows != FullscreenShown) ImGui::SetNextWindowFocus();
    FullscreenShown = shows;
    if (shows) DrawFullscreenPage(manager, *tab);
    return shows;
}

}  // namespace

void DrawBrowserWindow() {
    CBrowserManager* manager = BrowserManager();
    if (!manager || host::Suppressed()) return;
    manager->SyncPageStates();
    if (Overlay().windowJustOpened.load(std::memory_order_relaxed)) TakeOpeningStep(*manager);
    if (ShowsFullscreenPage(*manager)) return;

    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSizeConstraints(MinimumWindowSize, ScreenSize());
    // A drag that starts on the page belongs to the page, not to the window.
    ImGuiWindowFlags flags = WindowFlags;
    if (Overlay().contentHovered.load(std::memory_order_relaxed)) flags |= ImGuiWindowFlags_NoMove;
    ImGui::Begin("##cef_window", nullptr, flags);
    StoreWindowPlace();
    Overlay().windowFocused.store(ImGui::IsWindowFocused(ImGuiFocusedFlags_ChildWindows), std::memory_order_relaxed);
    Overlay().windowHovered.store(ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows), std::memory_order_relaxed);
    DrawWindowContents(*manager);
    ImGui::End();
    ImGui::PopStyleVar();
}
