#include "ui/page_dialog.h"

#include <imgui_internal.h>
#include <misc/cpp/imgui_stdlib.h>

#include <string>

#include "engine/web_view.h"

namespace {

const float DialogWidth = 440.0f;
const float DialogTop = 24.0f;  // below the page area's top edge
const ImVec2 ButtonSize(96.0f, 24.0f);
const ImU32 PageDimming = IM_COL32(0, 0, 0, 96);

struct DialogTexts {
    std::string title;
    std::string message;
    const char* accept = "\xD0\x9E\xD0\x9A";  // "ОК"
    bool asks = true;                          // a question: it has a Cancel button
};

const char Cancel[] = "\xD0\x9E\xD1\x82\xD0\xBC\xD0\xB5\xD0\xBD\xD0\xB0";  // "Отмена"

DialogTexts TextsOf(const PageDialog& dialog) {
    DialogTexts texts;
    switch (dialog.kind) {
        case PageDialog::LeavePage:
            texts.title = "\xD0\x9F\xD0\xBE\xD0\xBA\xD0\xB8\xD0\xBD\xD1\x83\xD1\x82\xD1\x8C \xD1\x81\xD0\xB0\xD0\xB9\xD1\x82?";  // "Покинуть сайт?"
            texts.accept = "\xD0\x9F\xD0\xBE\xD0\xBA\xD0\xB8\xD0\xBD\xD1\x83\xD1\x82\xD1\x8C";  // "Покинуть"
            break;
        case PageDialog::ReloadPage:
            texts.title = "\xD0\x9F\xD0\xB5\xD1\x80\xD0\xB5\xD0\xB7\xD0\xB0\xD0\xB3\xD1\x80\xD1\x83\xD0\xB7\xD0\xB8\xD1\x82\xD1\x8C "
                          "\xD1\x81\xD0\xB0\xD0\xB9\xD1\x82?";  // "Перезагрузить сайт?"
            texts.accept = "\xD0\x9F\xD0\xB5\xD1\x80\xD0\xB5\xD0\xB7\xD0\xB0\xD0\xB3\xD1\x80\xD1\x83\xD0\xB7\xD0\xB8\xD1\x82\xD1\x8C";  // "Перезагрузить"
            break;
        default:
            // "Сайт <host> сообщает", or "Страница сообщает" for a page without a host.
            texts.title = dialog.origin.empty()
                              ? "\xD0\xA1\xD1\x82\xD1\x80\xD0\xB0\xD0\xBD\xD0\xB8\xD1\x86\xD0\xB0 \xD1\x81\xD0\xBE\xD0\xBE\xD0\xB1\xD1\x89\xD0\xB0\xD0\xB5\xD1\x82"
                              : "\xD0\xA1\xD0\xB0\xD0\xB9\xD1\x82 " + dialog.origin +
                                    " \xD1\x81\xD0\xBE\xD0\xBE\xD0\xB1\xD1\x89\xD0\xB0\xD0\xB5\xD1\x82";
            texts.message = dialog.message;
            texts.asks = dialog.kind != PageDialog::Alert;
            return texts;
    }
    // "Возможно, внесённые изменения не сохранятся."
    texts.message = "\xD0\x92\xD0\xBE\xD0\xB7\xD0\xBC\xD0\xBE\xD0\xB6\xD0\xBD\xD0\xBE, \xD0\xB2\xD0\xBD\xD0\xB5\xD1\x81\xD1\x91\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5 "
                    "\xD0\xB8\xD0\xB7\xD0\xBC\xD0\xB5\xD0\xBD\xD0\xB5\xD0\xBD\xD0\xB8\xD1\x8F \xD0\xBD\xD0\xB5 \xD1\x81\xD0\xBE\xD1\x85\xD1\x80\xD0\xB0\xD0\xBD\xD1\x8F\xD1\x82\xD1\x81\xD1\x8F.";
    return texts;
}

// "Запретить странице показывать диалоги"
const char StopDialogs[] =
    "\xD0\x97\xD0\xB0\xD0\xBF\xD1\x80\xD0\xB5\xD1\x82\xD0\xB8\xD1\x82\xD1\x8C \xD1\x81\xD1\x82\xD1\x80\xD0\xB0\xD0\xBD\xD0\xB8\xD1\x86\xD0\xB5 "
    "\xD0\xBF\xD0\xBE\xD0\xBA\xD0\xB0\xD0\xB7\xD1\x8B\xD0\xB2\xD0\xB0\xD1\x82\xD1\x8C \xD0\xB4\xD0\xB8\xD0\xB0\xD0\xBB\xD0\xBE\xD0\xB3\xD0\xB8";

// The dialog's height for its texts: the title, the wrapped message, the prompt's field, the
// choice to stop the page's dialogs and the buttons, each a row apart.
float DialogHeight(const PageDialog& dialog, const DialogTexts& texts, float wrapWidth) {
    const ImGuiStyle& style = ImGui::GetStyle();
    float rows = ImGui::GetTextLineHeight() + style.ItemSpacing.y;
    if (!texts.message.empty())
        rows += ImGui::CalcTextSize(texts.message.c_str(), nullptr, false, wrapWidth).y + style.ItemSpacing.y;
    if (dialog.kind == PageDialog::Prompt) rows += ImGui::GetFrameHeight() + style.ItemSpacing.y;
    if (dialog.offerBlock) rows += ImGui::GetFrameHeight() + style.ItemSpacing.y;
    rows += style.ItemSpacing.y + ButtonSize.y;
    return rows + 2.0f * style.WindowPadding.y;
}

// The theme's buttons are bare icons; the dialog's are filled: OK in the theme's accent (its
// check mark's colour) with white text, the others in the field colour.
bool DialogButton(const char* label, bool primary) {
    ImVec4 fill = ImGui::GetStyleColorVec4(primary ? ImGuiCol_CheckMark : ImGuiCol_FrameBg);
    ImVec4 hovered = ImLerp(fill, ImGui::GetStyleColorVec4(ImGuiCol_Text), 0.12f);
    ImGui::PushStyleColor(ImGuiCol_Button, fill);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, hovered);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, hovered);
    if (primary) ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 1.0f, 1.0f, 1.0f));
    bool clicked = ImGui::Button(label, ButtonSize);
    ImGui::PopStyleColor(primary ? 4 : 3);
    return clicked;
}

// The dialog last drawn, so that a new one takes the keyboard once.
uint32_t FocusedSerial = 0;

}  // namespace

void DrawPageDialog(CWebView& view, const ImVec2& topLeft, const ImVec2& size) {
    PageDialog& dialog = view.page.dialog;
    if (dialog.kind == PageDialog::None) return;
    ImGui::GetWindowDrawList()->AddRectFilled(topLeft, ImVec2(topLeft.x + size.x, topLeft.y + size.y), PageDimming);

    DialogTexts texts = TextsOf(dialog);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14.0f, 12.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 6.0f);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImGui::GetStyleColorVec4(ImGuiCol_WindowBg));
    float width = DialogWidth < size.x - 16.0f ? DialogWidth : (size.x > 216.0f ? size.x - 16.0f : 200.0f);
    float wrapWidth = width - 2.0f * ImGui::GetStyle().WindowPadding.x;
    float height = DialogHeight(dialog, texts, wrapWidth);
    ImGui::SetCursorScreenPos(ImVec2(topLeft.x + (size.x - width) * 0.5f, topLeft.y + DialogTop));
    bool takeFocus = FocusedSerial != dialog.serial;
    if (takeFocus) ImGui::SetNextWindowFocus();
    ImGui::BeginChild("##cef_dialog", ImVec2(width, height), true,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_AlwaysUseWindowPadding);
    FocusedSerial = dialog.serial;

    // Page texts are shown as they are, never used as a format.
    ImGui::TextUnformatted(texts.title.c_str());
    if (!texts.message.empty()) {
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrapWidth);
        ImGui::TextUnformatted(texts.message.c_str());
        ImGui::PopTextWrapPos();
    }
    bool accept = false, cancel = false;
    if (dialog.kind == PageDialog::Prompt) {
        if (takeFocus) ImGui::SetKeyboardFocusHere();
        ImGui::PushItemWidth(-1.0f);
        accept |= ImGui::InputText("##cef_dialog_input", &dialog.input, ImGuiInputTextFlags_EnterReturnsTrue);
        ImGui::PopItemWidth();
    }
    if (dialog.offerBlock) ImGui::Checkbox(StopDialogs, &dialog.blockChosen);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + ImGui::GetStyle().ItemSpacing.y);
    float buttons = texts.asks ? 2.0f * ButtonSize.x + ImGui::GetStyle().ItemSpacing.x : ButtonSize.x;
    ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - buttons);
    accept |= DialogButton(texts.accept, true);
    if (texts.asks) {
        ImGui::SameLine();
        cancel |= DialogButton(Cancel, false);
    }
    // Enter answers OK, as a desktop browser's dialog does; Escape (the window procedure) cancels.
    if (ImGui::IsWindowFocused() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false)) accept = true;
    ImGui::EndChild();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);

    if (!accept && !cancel) return;
    view.AnswerDialog(accept);
    // The page has the keyboard again, as after a desktop browser's dialog.
    ImGui::SetWindowFocus();
}
