#include "ui/tab_bar.h"

#include <cstdio>

#include <imgui.h>

#include "config/config.h"
#include "core/overlay.h"
#include "engine/browser_manager.h"
#include "engine/web_view.h"
#include "ui/icons.h"

namespace {

const ImVec2 TabRowOrigin(3.0f, 2.0f);
const ImVec2 TabRowFramePadding(4.0f, 4.0f);

// The bar offers new tabs up to this many; pop-ups and other plug-ins may open more.
// Room at the right of the row for the minimise and close buttons.
constexpr float WindowButtonsWidth = 53.0f;
constexpr float WindowButtonsOffset = 45.0f;

const char NewTabLabel[] = ICON_PLUS "##cef_newtab";
const char MinimiseLabel[] = ICON_MINUS "##cef_min";
const char CloseLabel[] = ICON_CROSS "##cef_close";

constexpr ImGuiWindowFlags RowFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                      ImGuiWindowFlags_NoCollapse;
constexpr ImGuiTabBarFlags BarFlags = ImGuiTabBarFlags_NoCloseWithMiddleMouseButton | ImGuiTabBarFlags_NoTooltip |
                                      ImGuiTabBarFlags_FittingPolicyResizeDown;

// One tab; false when its close button closed it (the tab record is gone then).
bool DrawTab(CBrowserManager& manager, size_t index, BrowserTab* tab) {
    char scope[24];
    snprintf(scope, sizeof scope, "##TAB%02u", static_cast<unsigned>(index));
    ImGui::PushID(scope);
    bool open = true;
    // The manager's active tab is the only truth; ImGui's selection follows it.
    ImGuiTabItemFlags flags = ImGuiTabItemFlags_NoPushId;
    if (tab == manager.ActiveTab()) flags |= ImGuiTabItemFlags_SetSelected;
    if (ImGui::BeginTabItem(tab->view->page.title.c_str(), &open, flags)) ImGui::EndTabItem();
    ImGui::PopID();
    if (!open) {
        manager.CloseTab(index);
        return false;
    }
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) manager.SelectTab(index);
    return true;
}

// The list may grow on other threads (pop-ups, other plug-ins): it is walked under its lock.
// After a close the walk goes on at the same index, so every remaining tab is drawn.
void DrawTabs(CBrowserManager& manager) {
    TabListLock hold(&manager);
    const std::vector<BrowserTab*>& tabs = manager.Tabs();
    for (size_t index = 0; index < tabs.size();)
        if (DrawTab(manager, index, tabs[index])) ++index;
    if (tabs.size() < MaxTabs && ImGui::TabItemButton(NewTabLabel))
        manager.OpenTab(CefString(PluginConfig.Homepage));
}

}  // namespace

void DrawTabRow(CBrowserManager& manager) {
    ImGui::SetCursorPos(TabRowOrigin);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, TabRowFramePadding);
    float rowHeight = ImGui::GetFrameHeight();
    ImGui::BeginChild("##cef_tabs", ImVec2(-WindowButtonsWidth, rowHeight), false, RowFlags);
    if (ImGui::BeginTabBar("##cef_tabs_", BarFlags)) {
        DrawTabs(manager);
        ImGui::EndTabBar();
    }
    ImGui::EndChild();

    ImGui::SameLine();
    ImGui::SetCursorPosX(ImGui::GetWindowWidth() - WindowButtonsOffset);
    ImVec2 buttonSize(rowHeight - 4.0f, rowHeight - 4.0f);
    // Minimised, the page stays in view without controls; closing saves the configuration.
    if (ImGui::Button(MinimiseLabel, buttonSize)) OverlayMinimise();
    ImGui::SameLine(0.0f, 5.0f);
    if (ImGui::Button(CloseLabel, buttonSize)) OverlayCloseAndSave();
    ImGui::PopStyleVar();
}
