/*
 * Draws a find bar as a bordered child window at the page area's top-right corner while the view's
 * PageFind record is open. The bar reads and writes that record. The field edits find.text, and
 * only after the child ends is one action picked for the frame: close, a new search when the text
 * differs from the last searched text, or a step to the next or previous match. takeFocus moves
 * the keyboard into the field on the next draw.
 */
#include "ui/find_bar.h"

#include <misc/cpp/imgui_stdlib.h>

#include <cstdio>

#include "engine/web_view.h"
#include "ui/icons.h"

namespace {

const ImVec2 BarSize(340.0f, 34.0f);
const float BarMargin = 8.0f;
const float FieldWidth = 170.0f;
const ImVec2 IconSize(22.0f, 22.0f);

bool IconButton(const char* label) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.5f, 0.5f, 0.5f, 1.0f));
    bool clicked = ImGui::Button(label, IconSize);
    ImGui::PopStyleColor();
    return clicked;
}

}  // namespace

void DrawFindBar(CWebView& view, const ImVec2& topLeft, const ImVec2& size) {
    PageFind& find = view.page.find;
    if (!find.open) return;
    // Right-aligns the bar with a margin. For example, an area at x 0 and 1000 wide puts it at x
    // 652 (1000 − 340 − 8).
    ImGui::SetCursorScreenPos(ImVec2(topLeft.x + size.x - BarSize.x - BarMargin, topLeft.y + BarMargin));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6.0f, 6.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 6.0f);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImGui::GetStyleColorVec4(ImGuiCol_WindowBg));
    ImGui::BeginChild("##cef_find", BarSize, true, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                                       ImGuiWindowFlags_AlwaysUseWindowPadding);
    // Holding Shift reverses Enter's direction; the arrow buttons override it.
    bool forward = !ImGui::GetIO().KeyShift, step = false, close = false;
    if (find.takeFocus) {
        // Must come before the InputText to focus it; clearing the flag makes this happen once.
        ImGui::SetKeyboardFocusHere();
        find.takeFocus = false;
    }
    ImGui::PushItemWidth(FieldWidth);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, ImGui::GetStyleColorVec4(ImGuiCol_FrameBg));
    if (ImGui::InputText("##cef_find_input", &find.text, ImGuiInputTextFlags_EnterReturnsTrue)) {
        // Enter (Shift+Enter: back) goes to the next match and keeps the field for more.
        step = true;
        find.takeFocus = true;
    }
    ImGui::PopStyleColor();
    ImGui::PopItemWidth();
    ImGui::SameLine();
    // "3 из 17", "0 из 0" for a text the page does not hold, nothing before the first search.
    char count[32] = "";
    // Empty until a search has run, so nothing shows before the first one.
    if (!find.searched.empty()) snprintf(count, sizeof count, "%d \xD0\xB8\xD0\xB7 %d", find.active, find.count);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(count);
    // Places the three icons flush with the right edge: three icon widths and two spacings back
    // from the content's right end.
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 3.0f * IconSize.x - 2.0f * ImGui::GetStyle().ItemSpacing.x);
    if (IconButton(ICON_CHEVRON_UP "##cef_find_previous")) step = true, forward = false;
    ImGui::SameLine();
    if (IconButton(ICON_CHEVRON_DOWN "##cef_find_next")) step = true, forward = true;
    ImGui::SameLine();
    close = IconButton(ICON_CROSS "##cef_find_close");
    ImGui::EndChild();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);

    // Close wins over everything. Typing starts a fresh search with false as the second argument,
    // and only a step passes true.
    if (close) {
        view.CloseFind();
        ImGui::SetWindowFocus();  // the page has the keyboard again
    } else if (find.text != find.searched) {
        view.FindInPage(true, false);  // as the player types
    } else if (step && !find.text.empty()) {
        view.FindInPage(forward, true);
    }
}
