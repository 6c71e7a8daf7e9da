/*
 * Writes the overlay's two fixed colour sets into the current ImGui context's style and picks one
 * from the plugin settings. Each Apply function overwrites all 53 entries of the style's Colors
 * array, so the result never depends on which set was active before. ApplyChosenTheme does nothing
 * but dispatch on PluginConfig.DarkTheme.
 */
#include "ui/themes.h"

#include "config/config.h"
#include "imgui.h"
#include "imgui_internal.h"

// Both sets name every colour of this ImGui version; a version with more colours must get
// values here before it builds.
static_assert(ImGuiCol_COUNT == 53, "a colour of this ImGui version has no value in the themes");

void ApplyDarkTheme()
{
    // GetStyle returns the live style of the current context, so a context must exist before this
    // runs. Writing through Colors changes what the next frame draws. Entries are indexed by
    // ImGuiCol values, as RGBA in 0..1.
    ImVec4* colors = ImGui::GetStyle().Colors;
    colors[ImGuiCol_Text]                  = ImVec4(1.0f, 1.0f, 1.0f, 1.0f);
    colors[ImGuiCol_TextDisabled]          = ImVec4(0.5f, 0.5f, 0.5f, 1.0f);
    // The window body is the darkest solid grey of the set, 0.1. TitleBgActive and ButtonActive
    // reuse it, so an active title bar blends into the body.
    colors[ImGuiCol_WindowBg]              = ImVec4(0.1f, 0.1f, 0.1f, 1.0f);
    // Alpha 0: child regions show their parent window's background and get no fill of their own.
    colors[ImGuiCol_ChildBg]               = ImVec4(0.0f, 0.0f, 0.0f, 0.0f);
    // Black at 85% alpha, so popups stay slightly see-through over the page.
    colors[ImGuiCol_PopupBg]               = ImVec4(0.0f, 0.0f, 0.0f, 0.85f);
    colors[ImGuiCol_Border]                = ImVec4(0.16f, 0.16f, 0.16f, 1.0f);
    colors[ImGuiCol_BorderShadow]          = ImVec4(0.0f, 0.0f, 0.0f, 0.0f);
    colors[ImGuiCol_FrameBg]               = ImVec4(0.14f, 0.14f, 0.14f, 1.0f);
    // No widget of the overlay draws the hovered or active frame; ImGui's stock accents.
    colors[ImGuiCol_FrameBgHovered]        = ImVec4(0.26f, 0.59f, 0.98f, 0.4f);
    colors[ImGuiCol_FrameBgActive]         = ImVec4(0.26f, 0.59f, 0.98f, 0.67f);
    colors[ImGuiCol_TitleBg]               = ImVec4(0.14f, 0.14f, 0.14f, 1.0f);
    colors[ImGuiCol_TitleBgActive]         = ImVec4(0.1f, 0.1f, 0.1f, 1.0f);
    colors[ImGuiCol_TitleBgCollapsed]      = ImVec4(0.0f, 0.0f, 0.0f, 0.85f);
    colors[ImGuiCol_MenuBarBg]             = ImVec4(0.14f, 0.14f, 0.14f, 1.0f);
    colors[ImGuiCol_ScrollbarBg]           = ImVec4(0.02f, 0.02f, 0.02f, 0.53f);
    colors[ImGuiCol_ScrollbarGrab]         = ImVec4(0.31f, 0.31f, 0.31f, 1.0f);
    colors[ImGuiCol_ScrollbarGrabHovered]  = ImVec4(0.41f, 0.41f, 0.41f, 1.0f);
    colors[ImGuiCol_ScrollbarGrabActive]   = ImVec4(0.51f, 0.51f, 0.51f, 1.0f);
    colors[ImGuiCol_CheckMark]             = ImVec4(0.26f, 0.59f, 0.98f, 1.0f);
    colors[ImGuiCol_SliderGrab]            = ImVec4(0.24f, 0.52f, 0.88f, 1.0f);
    colors[ImGuiCol_SliderGrabActive]      = ImVec4(0.26f, 0.59f, 0.98f, 1.0f);
    // A button at rest has no fill and shows whatever lies behind it. It gets a grey only on hover
    // (0.12) and on press (0.1).
    colors[ImGuiCol_Button]                = ImVec4(0.0f, 0.0f, 0.0f, 0.0f);
    colors[ImGuiCol_ButtonHovered]         = ImVec4(0.12f, 0.12f, 0.12f, 1.0f);
    colors[ImGuiCol_ButtonActive]          = ImVec4(0.1f, 0.1f, 0.1f, 1.0f);
    colors[ImGuiCol_Header]                = ImVec4(0.26f, 0.59f, 0.98f, 0.31f);
    colors[ImGuiCol_HeaderHovered]         = ImVec4(0.26f, 0.59f, 0.98f, 0.8f);
    colors[ImGuiCol_HeaderActive]          = ImVec4(0.26f, 0.59f, 0.98f, 1.0f);
    colors[ImGuiCol_Separator]             = ImVec4(0.18f, 0.21f, 0.23f, 1.0f);
    colors[ImGuiCol_SeparatorHovered]      = ImVec4(0.1f, 0.4f, 0.75f, 0.78f);
    colors[ImGuiCol_SeparatorActive]       = ImVec4(0.1f, 0.4f, 0.75f, 1.0f);
    // All three grip colours are fully transparent, so no resize grip is ever visibly drawn in
    // this set.
    colors[ImGuiCol_ResizeGrip]            = ImVec4(0.0f, 0.0f, 0.0f, 0.0f);
    colors[ImGuiCol_ResizeGripHovered]     = ImVec4(0.0f, 0.0f, 0.0f, 0.0f);
    colors[ImGuiCol_ResizeGripActive]      = ImVec4(0.0f, 0.0f, 0.0f, 0.0f);
    // 0.14 matches TitleBg, FrameBg and MenuBarBg, so inactive tabs sit flush on the title row. A
    // hovered tab is darker (0.12) and the active tab lighter (0.2).
    colors[ImGuiCol_Tab]                   = ImVec4(0.14f, 0.14f, 0.14f, 1.0f);
    colors[ImGuiCol_TabHovered]            = ImVec4(0.12f, 0.12f, 0.12f, 1.0f);
    colors[ImGuiCol_TabActive]             = ImVec4(0.2f, 0.2f, 0.2f, 1.0f);
    // ImLerp mixes each component from the first colour toward the second. Here Tab and TitleBg
    // are both 0.14, so the result stays 0.14. It reads Tab and TitleBg from the array, so both
    // must be written above this line, or the previous set's values would leak in.
    colors[ImGuiCol_TabUnfocused]          = ImLerp(colors[ImGuiCol_Tab], colors[ImGuiCol_TitleBg], 0.8f);
    // Worked per channel: 0.2 + (0.14 − 0.2) × 0.4 = 0.176 for R, G and B; alpha stays 1.
    colors[ImGuiCol_TabUnfocusedActive]    = ImLerp(colors[ImGuiCol_TabActive], colors[ImGuiCol_TitleBg], 0.4f);
    colors[ImGuiCol_PlotLines]             = ImVec4(0.61f, 0.61f, 0.61f, 1.0f);
    colors[ImGuiCol_PlotLinesHovered]      = ImVec4(1.0f, 0.43f, 0.35f, 1.0f);
    colors[ImGuiCol_PlotHistogram]         = ImVec4(0.36f, 0.42f, 0.46f, 1.0f);
    colors[ImGuiCol_PlotHistogramHovered]  = ImVec4(1.0f, 0.6f, 0.0f, 1.0f);
    // Tables: the neutral greys of this set, header as the active tab, borders from the grabs.
    colors[ImGuiCol_TableHeaderBg]         = ImVec4(0.2f, 0.2f, 0.2f, 1.0f);
    colors[ImGuiCol_TableBorderStrong]     = ImVec4(0.31f, 0.31f, 0.31f, 1.0f);
    colors[ImGuiCol_TableBorderLight]      = ImVec4(0.23f, 0.23f, 0.23f, 1.0f);
    // Plain rows are transparent and alternate rows are white at 6% alpha, so every other row
    // reads a touch lighter.
    colors[ImGuiCol_TableRowBg]            = ImVec4(0.0f, 0.0f, 0.0f, 0.0f);
    colors[ImGuiCol_TableRowBgAlt]         = ImVec4(1.0f, 1.0f, 1.0f, 0.06f);
    colors[ImGuiCol_TextSelectedBg]        = ImVec4(0.26f, 0.59f, 0.98f, 0.35f);
    colors[ImGuiCol_DragDropTarget]        = ImVec4(1.0f, 1.0f, 0.0f, 0.9f);
    colors[ImGuiCol_NavHighlight]          = ImVec4(0.26f, 0.59f, 0.98f, 1.0f);
    colors[ImGuiCol_NavWindowingHighlight] = ImVec4(1.0f, 1.0f, 1.0f, 0.7f);
    colors[ImGuiCol_NavWindowingDimBg]     = ImVec4(0.8f, 0.8f, 0.8f, 0.2f);
    colors[ImGuiCol_ModalWindowDimBg]      = ImVec4(0.8f, 0.8f, 0.8f, 0.35f);
}

// Writes the same 53 entries as the dark set, in the same order. Text is black on a 0.87 grey
// body, and popups are opaque white. The blue accents (check mark, headers, selection) match the
// dark set.
void ApplyLightTheme()
{
    ImVec4* colors = ImGui::GetStyle().Colors;
    colors[ImGuiCol_Text]                  = ImVec4(0.0f, 0.0f, 0.0f, 1.0f);
    colors[ImGuiCol_TextDisabled]          = ImVec4(0.5f, 0.5f, 0.5f, 1.0f);
    colors[ImGuiCol_WindowBg]              = ImVec4(0.87f, 0.87f, 0.87f, 1.0f);
    colors[ImGuiCol_ChildBg]               = ImVec4(0.0f, 0.0f, 0.0f, 0.0f);
    colors[ImGuiCol_PopupBg]               = ImVec4(1.0f, 1.0f, 1.0f, 1.0f);
    // Black at 30% alpha, so a border darkens whatever it is drawn over rather than being a fixed
    // grey.
    colors[ImGuiCol_Border]                = ImVec4(0.0f, 0.0f, 0.0f, 0.3f);
    colors[ImGuiCol_BorderShadow]          = ImVec4(0.0f, 0.0f, 0.0f, 0.0f);
    colors[ImGuiCol_FrameBg]               = ImVec4(0.95f, 0.95f, 0.95f, 1.0f);
    colors[ImGuiCol_FrameBgHovered]        = ImVec4(0.26f, 0.59f, 0.98f, 0.4f);
    colors[ImGuiCol_FrameBgActive]         = ImVec4(0.26f, 0.59f, 0.98f, 0.67f);
    colors[ImGuiCol_TitleBg]               = ImVec4(0.96f, 0.96f, 0.96f, 1.0f);
    colors[ImGuiCol_TitleBgActive]         = ImVec4(0.82f, 0.82f, 0.82f, 1.0f);
    colors[ImGuiCol_TitleBgCollapsed]      = ImVec4(1.0f, 1.0f, 1.0f, 0.51f);
    colors[ImGuiCol_MenuBarBg]             = ImVec4(0.86f, 0.86f, 0.86f, 1.0f);
    colors[ImGuiCol_ScrollbarBg]           = ImVec4(0.98f, 0.98f, 0.98f, 0.53f);
    colors[ImGuiCol_ScrollbarGrab]         = ImVec4(0.69f, 0.69f, 0.69f, 0.8f);
    colors[ImGuiCol_ScrollbarGrabHovered]  = ImVec4(0.49f, 0.49f, 0.49f, 0.8f);
    colors[ImGuiCol_ScrollbarGrabActive]   = ImVec4(0.49f, 0.49f, 0.49f, 1.0f);
    colors[ImGuiCol_CheckMark]             = ImVec4(0.26f, 0.59f, 0.98f, 1.0f);
    colors[ImGuiCol_SliderGrab]            = ImVec4(0.26f, 0.59f, 0.98f, 0.78f);
    colors[ImGuiCol_SliderGrabActive]      = ImVec4(0.46f, 0.54f, 0.8f, 0.6f);
    // As in the dark set, buttons have no fill at rest. Hover is slightly lighter (0.89) and press
    // slightly darker (0.84) than the 0.87 body.
    colors[ImGuiCol_Button]                = ImVec4(0.0f, 0.0f, 0.0f, 0.0f);
    colors[ImGuiCol_ButtonHovered]         = ImVec4(0.89f, 0.89f, 0.89f, 1.0f);
    colors[ImGuiCol_ButtonActive]          = ImVec4(0.84f, 0.84f, 0.84f, 1.0f);
    colors[ImGuiCol_Header]                = ImVec4(0.26f, 0.59f, 0.98f, 0.31f);
    colors[ImGuiCol_HeaderHovered]         = ImVec4(0.26f, 0.59f, 0.98f, 0.8f);
    colors[ImGuiCol_HeaderActive]          = ImVec4(0.26f, 0.59f, 0.98f, 1.0f);
    colors[ImGuiCol_Separator]             = ImVec4(0.82f, 0.82f, 0.82f, 1.0f);
    colors[ImGuiCol_SeparatorHovered]      = ImVec4(0.14f, 0.44f, 0.8f, 0.78f);
    colors[ImGuiCol_SeparatorActive]       = ImVec4(0.14f, 0.44f, 0.8f, 1.0f);
    colors[ImGuiCol_ResizeGrip]            = ImVec4(0.0f, 0.0f, 0.0f, 0.0f);
    colors[ImGuiCol_ResizeGripHovered]     = ImVec4(0.0f, 0.0f, 0.0f, 0.0f);
    colors[ImGuiCol_ResizeGripActive]      = ImVec4(0.0f, 0.0f, 0.0f, 0.0f);
    // Inactive tabs match the window body (0.87), and the active tab is pure white.
    colors[ImGuiCol_Tab]                   = ImVec4(0.87f, 0.87f, 0.87f, 1.0f);
    colors[ImGuiCol_TabHovered]            = ImVec4(0.92f, 0.92f, 0.92f, 1.0f);
    colors[ImGuiCol_TabActive]             = ImVec4(1.0f, 1.0f, 1.0f, 1.0f);
    // The tab bar always counts as focused; mixed like the dark set for consistency.
    colors[ImGuiCol_TabUnfocused]          = ImLerp(colors[ImGuiCol_Tab], colors[ImGuiCol_TitleBg], 0.8f);
    // Worked: 1.0 + (0.96 − 1.0) × 0.4 = 0.984 here. The line above gives 0.87 + (0.96 − 0.87) ×
    // 0.8 = 0.942.
    colors[ImGuiCol_TabUnfocusedActive]    = ImLerp(colors[ImGuiCol_TabActive], colors[ImGuiCol_TitleBg], 0.4f);
    colors[ImGuiCol_PlotLines]             = ImVec4(0.39f, 0.39f, 0.39f, 1.0f);
    colors[ImGuiCol_PlotLinesHovered]      = ImVec4(1.0f, 0.43f, 0.35f, 1.0f);
    colors[ImGuiCol_PlotHistogram]         = ImVec4(0.7f, 0.7f, 0.7f, 1.0f);
    colors[ImGuiCol_PlotHistogramHovered]  = ImVec4(1.0f, 0.45f, 0.0f, 1.0f);
    // Tables: header as the active title bar, borders a step darker than the light greys.
    colors[ImGuiCol_TableHeaderBg]         = ImVec4(0.82f, 0.82f, 0.82f, 1.0f);
    colors[ImGuiCol_TableBorderStrong]     = ImVec4(0.57f, 0.57f, 0.57f, 1.0f);
    colors[ImGuiCol_TableBorderLight]      = ImVec4(0.68f, 0.68f, 0.68f, 1.0f);
    colors[ImGuiCol_TableRowBg]            = ImVec4(0.0f, 0.0f, 0.0f, 0.0f);
    // Alternate rows are grey at 9% alpha, so they come out darker here, where the dark set
    // lightens them.
    colors[ImGuiCol_TableRowBgAlt]         = ImVec4(0.3f, 0.3f, 0.3f, 0.09f);
    colors[ImGuiCol_TextSelectedBg]        = ImVec4(0.26f, 0.59f, 0.98f, 0.35f);
    colors[ImGuiCol_DragDropTarget]        = ImVec4(0.26f, 0.59f, 0.98f, 0.95f);
    colors[ImGuiCol_NavHighlight]          = ImVec4(0.26f, 0.59f, 0.98f, 0.8f);
    colors[ImGuiCol_NavWindowingHighlight] = ImVec4(0.7f, 0.7f, 0.7f, 0.7f);
    colors[ImGuiCol_NavWindowingDimBg]     = ImVec4(0.2f, 0.2f, 0.2f, 0.2f);
    colors[ImGuiCol_ModalWindowDimBg]      = ImVec4(0.2f, 0.2f, 0.2f, 0.35f);
}

// Reads the setting on each call, so a change to PluginConfig.DarkTheme shows only once this runs
// again. It needs the same current ImGui context as the two sets.
void ApplyChosenTheme()
{
    if (PluginConfig.DarkTheme)
        ApplyDarkTheme();
    else
        ApplyLightTheme();
}
