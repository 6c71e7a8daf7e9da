/*
 * Draws a full-size panel in the page area's place for a view whose page is gone. It shows a
 * centred title, a dimmed explanation and a filled button that calls the view's Revive. While the
 * panel is drawn it clears the overlay's hovered and focused flags, so the input hook routes
 * nothing to a page. Each frame the layout is worked out again from the panel's own size.
 */
#include "ui/crash_panel.h"

#include <imgui.h>

#include "core/overlay.h"
#include "engine/web_view.h"

namespace {

// "Эта страница перестала работать"
const char Title[] = "\xD0\xAD\xD1\x82\xD0\xB0 \xD1\x81\xD1\x82\xD1\x80\xD0\xB0\xD0\xBD\xD0\xB8\xD1\x86\xD0\xB0 "
                     "\xD0\xBF\xD0\xB5\xD1\x80\xD0\xB5\xD1\x81\xD1\x82\xD0\xB0\xD0\xBB\xD0\xB0 \xD1\x80\xD0\xB0\xD0\xB1\xD0\xBE\xD1\x82\xD0\xB0\xD1\x82\xD1\x8C";
// "Её процесс завершился с ошибкой или браузер был закрыт."
const char Explanation[] =
    "\xD0\x95\xD1\x91 \xD0\xBF\xD1\x80\xD0\xBE\xD1\x86\xD0\xB5\xD1\x81\xD1\x81 \xD0\xB7\xD0\xB0\xD0\xB2\xD0\xB5\xD1\x80\xD1\x88\xD0\xB8\xD0\xBB\xD1\x81\xD1\x8F "
    "\xD1\x81 \xD0\xBE\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xBE\xD0\xB9 \xD0\xB8\xD0\xBB\xD0\xB8 \xD0\xB1\xD1\x80\xD0\xB0\xD1\x83\xD0\xB7\xD0\xB5\xD1\x80 "
    "\xD0\xB1\xD1\x8B\xD0\xBB \xD0\xB7\xD0\xB0\xD0\xBA\xD1\x80\xD1\x8B\xD1\x82.";
// "Перезагрузить"
const char Reload[] = "\xD0\x9F\xD0\xB5\xD1\x80\xD0\xB5\xD0\xB7\xD0\xB0\xD0\xB3\xD1\x80\xD1\x83\xD0\xB7\xD0\xB8\xD1\x82\xD1\x8C";
const ImVec2 ButtonSize(140.0f, 28.0f);

// Centres the text in the given width. A text wider than that gets a negative x, so it is cut off
// on both sides rather than wrapped.
void CentredText(const char* text, float width) {
    ImGui::SetCursorPosX((width - ImGui::CalcTextSize(text).x) * 0.5f);
    ImGui::TextUnformatted(text);
}

}  // namespace

void DrawCrashPanel(CWebView& view) {
    ImGui::BeginChild("##cef_crashed", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_NoScrollbar);
    // No page takes input here.
    Overlay().contentHovered.store(false, std::memory_order_relaxed);
    Overlay().contentFocused.store(false, std::memory_order_relaxed);
    ImVec2 size = ImGui::GetWindowSize();
    // The height of the centred block: the title, the explanation and the spacer are each counted
    // as a text row with spacing, and the button's height is added.
    float block = 3.0f * ImGui::GetTextLineHeightWithSpacing() + ButtonSize.y;
    // Starts the block 40% of the way down the free space. For example, a 500-pixel panel with a
    // 100-pixel block starts it at y 160.
    ImGui::SetCursorPosY((size.y - block) * 0.4f);
    CentredText(Title, size.x);
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    CentredText(Explanation, size.x);
    ImGui::PopStyleColor();
    ImGui::Dummy(ImVec2(0.0f, ImGui::GetTextLineHeight()));
    ImGui::SetCursorPosX((size.x - ButtonSize.x) * 0.5f);
    // Filled in the theme's accent, as the page dialogs' OK: the theme's buttons are bare icons.
    ImVec4 fill = ImGui::GetStyleColorVec4(ImGuiCol_CheckMark);
    ImGui::PushStyleColor(ImGuiCol_Button, fill);
    // The hovered and pressed shades are the accent darkened to 90% and 80%, with alpha forced to
    // opaque.
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(fill.x * 0.9f, fill.y * 0.9f, fill.z * 0.9f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(fill.x * 0.8f, fill.y * 0.8f, fill.z * 0.8f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 1.0f, 1.0f, 1.0f));
    if (ImGui::Button(Reload, ButtonSize)) view.Revive();
    // Pops all four colours pushed above; this count must change with them.
    ImGui::PopStyleColor(4);
    ImGui::EndChild();
}
