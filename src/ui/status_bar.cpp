#include "ui/status_bar.h"

#include <string>

#include "engine/browser_manager.h"
#include "engine/web_view.h"

namespace {

constexpr ImGuiWindowFlags TextBoxFlags = ImGuiWindowFlags_Tooltip | ImGuiWindowFlags_NoInputs |
                                          ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove |
                                          ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize;

// The texts come from pages: they are shown as they are, never used as a format.
void DrawTextBox(const char* name, const std::string& text) {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(3.0f, 3.0f));
    ImGui::Begin(name, nullptr, TextBoxFlags);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::End();
    ImGui::PopStyleVar();
}

}  // namespace

void DrawPageTooltip(const CWebView& view) {
    if (view.page.tooltip.empty()) return;
    DrawTextBox("##cef_tooltip", view.page.tooltip);
}

void DrawStatusBar(BrowserTab* tab, const ImVec2& anchor) {
    const std::string& status = tab->view->page.status;
    if (status.empty()) return;
    float width = ImGui::CalcTextSize(status.data(), status.data() + status.size()).x;
    float height = ImGui::GetFrameHeight();
    // The test always uses the place at rest, so a moved box stays moved while the mouse
    // stays there.
    ImVec2 restCorner(anchor.x, anchor.y - height);
    bool inTheWay = ImGui::IsMouseHoveringRect(restCorner, ImVec2(anchor.x + width, anchor.y), true);
    ImGui::SetNextWindowPos(inTheWay ? anchor : restCorner, ImGuiCond_Always);
    DrawTextBox("##cef_status", status);
}
