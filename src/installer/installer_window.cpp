#include "installer/installer_window.h"

#include <cstdio>
#include <string>

#include "core/overlay.h"
#include "installer/dialog_bridge.h"
#include "installer/download.h"
#include "installer/format_size.h"

namespace {

constexpr char WindowName[] = "Orvelane##8";
constexpr char ProgressFormat[] = "Текущий файл: %s (%d/%d)\nВсего загружено: %s из %s";
constexpr float WindowWidth = 300.0f;
const ImVec2 ButtonSize(75.0f, 20.0f);
constexpr float RowGap = 5.0f;

// Remade only when the download reported a change, not in every frame.
void UpdateProgressText(DownloadProgressRecord& progress) {
    if (!progress.textDirty.exchange(false, std::memory_order_acq_rel)) return;
    std::string name = progress.CurrentName();
    snprintf(progress.progressText, sizeof progress.progressText, ProgressFormat, name.c_str(),
             static_cast<int>(progress.currentIndex), static_cast<int>(progress.fileCount),
             FormatSize(progress.doneBytes).c_str(), FormatSize(progress.totalBytes).c_str());
}

// The window was closed: hide the overlay, unless the flow has switched it to something else
// in the meantime (a dialog must not be hidden by a click meant for this window).
void HideInstallerWindow() {
    OverlayHideIfProgress();
}

}  // namespace

void DrawInstallerWindow() {
    DownloadProgressRecord& progress = DownloadProgress;
    const DialogScreen screen = DialogScreenSize();
    const ImVec2 screenSize(static_cast<float>(screen.width), static_cast<float>(screen.height));
    ImGui::SetNextWindowSize(ImVec2(WindowWidth, 0.0f), ImGuiCond_Always);
    ImGui::SetNextWindowPos(ImVec2(screenSize.x * 0.5f, screenSize.y * 0.5f), ImGuiCond_FirstUseEver,
                            ImVec2(0.5f, 0.5f));
    bool open = true;
    if (ImGui::Begin(WindowName, &open, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse)) {
        UpdateProgressText(progress);
        ImGui::TextUnformatted(progress.progressText);
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + RowGap);
        ImGui::ProgressBar(progress.fraction, ImVec2(-1.0f, 0.0f));

        const ImGuiStyle& style = ImGui::GetStyle();
        ImGui::SetCursorPosX((ImGui::GetWindowWidth() - ButtonSize.x + style.ItemSpacing.x) * 0.5f);
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + RowGap);
        ImGui::PushStyleColor(ImGuiCol_Button, style.Colors[ImGuiCol_TitleBgActive]);
        if (ImGui::Button("Закрыть", ButtonSize)) open = false;
        ImGui::PopStyleColor();
    }
    ImGui::End();
    if (!open) HideInstallerWindow();
}
