#include "ui/address_bar.h"

#include <misc/cpp/imgui_stdlib.h>

#include "config/config.h"
#include "engine/browser_manager.h"
#include "engine/web_view.h"

std::string NavigationTarget(AddressMode mode, const std::string& text) {
    return mode == Search ? PluginConfig.SearchUrl + text : text;
}

int ClassifyAddressInput(ImGuiInputTextCallbackData* data) {
    auto tab = static_cast<BrowserTab*>(data->UserData);
    tab->addressMode = ClassifyAddressText(std::string_view(data->Buf, static_cast<size_t>(data->BufTextLen)));
    return 0;
}

bool DrawAddressBar(BrowserTab* tab, const ImVec2& size) {
    ImGui::BeginChild("##cef_inputbar", size, false, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImVec2 position = ImGui::GetWindowPos();
    ImVec2 extent = ImGui::GetWindowSize();
    ImGui::GetWindowDrawList()->AddRectFilled(position, ImVec2(position.x + extent.x, position.y + extent.y),
                                              ImGui::GetColorU32(ImGuiCol_FrameBg), 12.0f, ImDrawFlags_RoundCornersAll);
    ImGui::SetCursorPos(ImVec2(4, 5));
    ImGui::TextColored(ImVec4(0.5f, 0.5f, 0.5f, 1.0f), "%s", tab->addressMode == Url ? "\xEF\x82\xAC" : "\xEF\x80\x82");
    ImGui::SetCursorPos(ImVec2(20, 0));
    ImGui::PushItemWidth(-1);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0, 0, 0, 0));
    bool entered = ImGui::InputText("##cef_input", &tab->view->page.address,
                                    ImGuiInputTextFlags_AutoSelectAll | ImGuiInputTextFlags_EnterReturnsTrue |
                                        ImGuiInputTextFlags_CallbackEdit,
                                    &ClassifyAddressInput, tab);
    ImGui::PopStyleColor();
    ImGui::PopItemWidth();
    ImGui::EndChild();
    return entered;
}
