#include "ui/address_bar.h"

#include <imgui_internal.h>
#include <misc/cpp/imgui_stdlib.h>

#include "config/config.h"
#include "engine/browser_manager.h"
#include "engine/web_view.h"

namespace {

// Render thread: whether the field was inactive when this frame's InputText began, so that
// its callback knows the frame in which the field took the keyboard.
bool FieldTakingKeyboard = false;
bool FocusRequested = false;

std::string ShortForm(std::string url) {
    NormalizeDisplayUrl(url);
    return url;
}

// The field shows the page's short address; while edited it holds the whole one, so that the
// scheme is kept and Enter on it loads the same page again. Words the player left in the
// field stay as they are.
void ShowWholeAddress(ImGuiInputTextCallbackData* data, BrowserTab& tab) {
    const std::string& whole = tab.view->page.url;
    std::string_view shown(data->Buf, static_cast<size_t>(data->BufTextLen));
    if (whole.empty() || shown == whole || shown != ShortForm(whole)) return;
    data->DeleteChars(0, data->BufTextLen);
    data->InsertChars(0, whole.data(), whole.data() + whole.size());
    data->SelectionStart = 0;
    data->SelectionEnd = data->CursorPos = data->BufTextLen;
    tab.addressMode = ClassifyAddressText(whole);
}

}  // namespace

std::string NavigationTarget(const std::string& text) {
    if (ClassifyAddressText(text) == Url) return AddressToLoad(text);
    return PluginConfig.SearchUrl + EncodeSearchWords(text);
}

void FocusAddressBar() { FocusRequested = true; }

int AddressFieldCallback(ImGuiInputTextCallbackData* data) {
    auto tab = static_cast<BrowserTab*>(data->UserData);
    if (data->EventFlag == ImGuiInputTextFlags_CallbackEdit) {
        tab->addressMode = ClassifyAddressText(std::string_view(data->Buf, static_cast<size_t>(data->BufTextLen)));
    } else if (data->EventFlag == ImGuiInputTextFlags_CallbackAlways && FieldTakingKeyboard) {
        FieldTakingKeyboard = false;
        ShowWholeAddress(data, *tab);
    }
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
    // Each tab's field is an item of its own: a tab switch ends an edit instead of carrying
    // it over to the other tab's text.
    ImGui::PushID(static_cast<int>(tab->id));
    if (FocusRequested) {
        ImGui::SetKeyboardFocusHere();
        FocusRequested = false;
    }
    FieldTakingKeyboard = ImGui::GetActiveID() != ImGui::GetID("##cef_input");
    std::string& address = tab->view->page.address;
    bool entered = ImGui::InputText("##cef_input", &address,
                                    ImGuiInputTextFlags_AutoSelectAll | ImGuiInputTextFlags_EnterReturnsTrue |
                                        ImGuiInputTextFlags_CallbackEdit | ImGuiInputTextFlags_CallbackAlways,
                                    &AddressFieldCallback, tab);
    // Left without Enter: the page's own address goes back to its short form.
    const std::string& whole = tab->view->page.url;
    if (!entered && ImGui::IsItemDeactivated() && !whole.empty() && address == whole) address = ShortForm(whole);
    FieldTakingKeyboard = false;
    ImGui::PopID();
    ImGui::PopStyleColor();
    ImGui::PopItemWidth();
    ImGui::EndChild();
    return entered;
}
