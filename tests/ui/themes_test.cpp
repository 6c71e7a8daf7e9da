/*
 * Checks the dark and light colour sets written by ApplyDarkTheme and ApplyLightTheme, as read
 * back through ImGui::GetStyle in a fresh ImGui context per test. The kExpected table gives each
 * checked entry's value in both sets, and ExpectColour compares one entry exactly or within a
 * tolerance. Before a theme is applied, every colour slot is filled with a sentinel, so an entry
 * the theme skips still shows it. Other tests check that the bytes before the colour array are
 * unchanged and that switching sets back and forth reproduces each set byte for byte.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>

#include "imgui.h"
#include "ui/themes.h"

namespace {

// Channels map to ImVec4 as r to x, g to y, b to z and a to w, the order ExpectColour compares
// them in.
struct Rgba { float r, g, b, a; };

// One colour of both sets. A mixed value (tolerance > 0) is computed in float from two other
// entries, so it is compared within rounding; the literal values must match exactly.
struct ExpectedColour {
    ImGuiCol index;
    const char* name;
    Rgba dark;
    Rgba light;
    float tolerance;
};

// #name turns the enum identifier into the text used in failure traces, and a tolerance of 0
// selects exact comparison in ExpectColour.
#define COLOUR(name, dark, light) {name, #name, dark, light, 0.0f}
#define MIXED(name, dark, light) {name, #name, dark, light, 1e-6f}

// Entries that are never drawn and the table colours of newer ImGui versions are free;
// they are covered by the sentinel test below instead.
const ExpectedColour kExpected[] = {
    COLOUR(ImGuiCol_Text, (Rgba{1, 1, 1, 1}), (Rgba{0, 0, 0, 1})),
    COLOUR(ImGuiCol_TextDisabled, (Rgba{0.5f, 0.5f, 0.5f, 1}), (Rgba{0.5f, 0.5f, 0.5f, 1})),
    COLOUR(ImGuiCol_WindowBg, (Rgba{0.1f, 0.1f, 0.1f, 1}), (Rgba{0.87f, 0.87f, 0.87f, 1})),
    COLOUR(ImGuiCol_ChildBg, (Rgba{0, 0, 0, 0}), (Rgba{0, 0, 0, 0})),
    COLOUR(ImGuiCol_PopupBg, (Rgba{0, 0, 0, 0.85f}), (Rgba{1, 1, 1, 1})),
    COLOUR(ImGuiCol_Border, (Rgba{0.16f, 0.16f, 0.16f, 1}), (Rgba{0, 0, 0, 0.3f})),
    COLOUR(ImGuiCol_BorderShadow, (Rgba{0, 0, 0, 0}), (Rgba{0, 0, 0, 0})),
    COLOUR(ImGuiCol_FrameBg, (Rgba{0.14f, 0.14f, 0.14f, 1}), (Rgba{0.95f, 0.95f, 0.95f, 1})),
    COLOUR(ImGuiCol_TitleBg, (Rgba{0.14f, 0.14f, 0.14f, 1}), (Rgba{0.96f, 0.96f, 0.96f, 1})),
    COLOUR(ImGuiCol_TitleBgActive, (Rgba{0.1f, 0.1f, 0.1f, 1}), (Rgba{0.82f, 0.82f, 0.82f, 1})),
    COLOUR(ImGuiCol_TitleBgCollapsed, (Rgba{0, 0, 0, 0.85f}), (Rgba{1, 1, 1, 0.51f})),
    COLOUR(ImGuiCol_MenuBarBg, (Rgba{0.14f, 0.14f, 0.14f, 1}), (Rgba{0.86f, 0.86f, 0.86f, 1})),
    COLOUR(ImGuiCol_ScrollbarBg, (Rgba{0.02f, 0.02f, 0.02f, 0.53f}), (Rgba{0.98f, 0.98f, 0.98f, 0.53f})),
    COLOUR(ImGuiCol_ScrollbarGrab, (Rgba{0.31f, 0.31f, 0.31f, 1}), (Rgba{0.69f, 0.69f, 0.69f, 0.8f})),
    COLOUR(ImGuiCol_ScrollbarGrabHovered, (Rgba{0.41f, 0.41f, 0.41f, 1}), (Rgba{0.49f, 0.49f, 0.49f, 0.8f})),
    COLOUR(ImGuiCol_ScrollbarGrabActive, (Rgba{0.51f, 0.51f, 0.51f, 1}), (Rgba{0.49f, 0.49f, 0.49f, 1})),
    COLOUR(ImGuiCol_CheckMark, (Rgba{0.26f, 0.59f, 0.98f, 1}), (Rgba{0.26f, 0.59f, 0.98f, 1})),
    COLOUR(ImGuiCol_SliderGrab, (Rgba{0.24f, 0.52f, 0.88f, 1}), (Rgba{0.26f, 0.59f, 0.98f, 0.78f})),
    COLOUR(ImGuiCol_SliderGrabActive, (Rgba{0.26f, 0.59f, 0.98f, 1}), (Rgba{0.46f, 0.54f, 0.8f, 0.6f})),
    COLOUR(ImGuiCol_Button, (Rgba{0, 0, 0, 0}), (Rgba{0, 0, 0, 0})),
    COLOUR(ImGuiCol_ButtonHovered, (Rgba{0.12f, 0.12f, 0.12f, 1}), (Rgba{0.89f, 0.89f, 0.89f, 1})),
    COLOUR(ImGuiCol_ButtonActive, (Rgba{0.1f, 0.1f, 0.1f, 1}), (Rgba{0.84f, 0.84f, 0.84f, 1})),
    COLOUR(ImGuiCol_Header, (Rgba{0.26f, 0.59f, 0.98f, 0.31f}), (Rgba{0.26f, 0.59f, 0.98f, 0.31f})),
    COLOUR(ImGuiCol_HeaderHovered, (Rgba{0.26f, 0.59f, 0.98f, 0.8f}), (Rgba{0.26f, 0.59f, 0.98f, 0.8f})),
    COLOUR(ImGuiCol_HeaderActive, (Rgba{0.26f, 0.59f, 0.98f, 1}), (Rgba{0.26f, 0.59f, 0.98f, 1})),
    COLOUR(ImGuiCol_Separator, (Rgba{0.18f, 0.21f, 0.23f, 1}), (Rgba{0.82f, 0.82f, 0.82f, 1})),
    COLOUR(ImGuiCol_SeparatorHovered, (Rgba{0.1f, 0.4f, 0.75f, 0.78f}), (Rgba{0.14f, 0.44f, 0.8f, 0.78f})),
    COLOUR(ImGuiCol_SeparatorActive, (Rgba{0.1f, 0.4f, 0.75f, 1}), (Rgba{0.14f, 0.44f, 0.8f, 1})),
    COLOUR(ImGuiCol_ResizeGrip, (Rgba{0, 0, 0, 0}), (Rgba{0, 0, 0, 0})),
    COLOUR(ImGuiCol_ResizeGripHovered, (Rgba{0, 0, 0, 0}), (Rgba{0, 0, 0, 0})),
    COLOUR(ImGuiCol_ResizeGripActive, (Rgba{0, 0, 0, 0}), (Rgba{0, 0, 0, 0})),
    COLOUR(ImGuiCol_Tab, (Rgba{0.14f, 0.14f, 0.14f, 1}), (Rgba{0.87f, 0.87f, 0.87f, 1})),
    COLOUR(ImGuiCol_TabHovered, (Rgba{0.12f, 0.12f, 0.12f, 1}), (Rgba{0.92f, 0.92f, 0.92f, 1})),
    COLOUR(ImGuiCol_TabActive, (Rgba{0.2f, 0.2f, 0.2f, 1}), (Rgba{1, 1, 1, 1})),
    MIXED(ImGuiCol_TabUnfocusedActive, (Rgba{0.176f, 0.176f, 0.176f, 1}), (Rgba{0.984f, 0.984f, 0.984f, 1})),
    COLOUR(ImGuiCol_PlotLines, (Rgba{0.61f, 0.61f, 0.61f, 1}), (Rgba{0.39f, 0.39f, 0.39f, 1})),
    COLOUR(ImGuiCol_PlotLinesHovered, (Rgba{1, 0.43f, 0.35f, 1}), (Rgba{1, 0.43f, 0.35f, 1})),
    COLOUR(ImGuiCol_PlotHistogram, (Rgba{0.36f, 0.42f, 0.46f, 1}), (Rgba{0.7f, 0.7f, 0.7f, 1})),
    COLOUR(ImGuiCol_PlotHistogramHovered, (Rgba{1, 0.6f, 0, 1}), (Rgba{1, 0.45f, 0, 1})),
    COLOUR(ImGuiCol_TextSelectedBg, (Rgba{0.26f, 0.59f, 0.98f, 0.35f}), (Rgba{0.26f, 0.59f, 0.98f, 0.35f})),
    COLOUR(ImGuiCol_DragDropTarget, (Rgba{1, 1, 0, 0.9f}), (Rgba{0.26f, 0.59f, 0.98f, 0.95f})),
    COLOUR(ImGuiCol_NavHighlight, (Rgba{0.26f, 0.59f, 0.98f, 1}), (Rgba{0.26f, 0.59f, 0.98f, 0.8f})),
    COLOUR(ImGuiCol_NavWindowingHighlight, (Rgba{1, 1, 1, 0.7f}), (Rgba{0.7f, 0.7f, 0.7f, 0.7f})),
    COLOUR(ImGuiCol_NavWindowingDimBg, (Rgba{0.8f, 0.8f, 0.8f, 0.2f}), (Rgba{0.2f, 0.2f, 0.2f, 0.2f})),
    COLOUR(ImGuiCol_ModalWindowDimBg, (Rgba{0.8f, 0.8f, 0.8f, 0.35f}), (Rgba{0.2f, 0.2f, 0.2f, 0.35f})),
};

#undef COLOUR
#undef MIXED

// The dark set's unfocused tab: the mix of two equal colours is that colour, exactly.
const Rgba kDarkTabUnfocused = {0.14f, 0.14f, 0.14f, 1};

class ThemesTest : public ::testing::Test {
protected:
    // Each test gets its own context, so style changes made by one test cannot reach the next.
    void SetUp() override { ImGui::CreateContext(); }
    void TearDown() override { ImGui::DestroyContext(); }

    // The pointer is into the current context's style, so it is valid only between SetUp and
    // TearDown.
    static ImVec4* Colors() { return ImGui::GetStyle().Colors; }

    // Covers every slot, including those not in kExpected, so an entry the theme leaves alone
    // keeps values that fail the exact, near and range checks: NaN compares unequal to everything.
    static void FillWithSentinel()
    {
        for (int i = 0; i < ImGuiCol_COUNT; ++i)
            Colors()[i] = ImVec4(NAN, -7.0f, 42.0f, -1.0f);
    }
};

void ExpectColour(const ImVec4& actual, const Rgba& expected, float tolerance, const char* name,
                  const char* set)
{
    // Labels each failure with set and colour, such as "dark ImGuiCol_Text", since the loops give
    // no other hint which entry failed.
    SCOPED_TRACE(std::string(set) + " " + name);
    // EXPECT_EQ on floats needs identical values, so a table literal such as 0.1f must produce the
    // same float as the theme's value.
    if (tolerance == 0.0f) {
        EXPECT_EQ(actual.x, expected.r);
        EXPECT_EQ(actual.y, expected.g);
        EXPECT_EQ(actual.z, expected.b);
        EXPECT_EQ(actual.w, expected.a);
    } else {
        // Passes when the absolute difference is at most the tolerance.
        EXPECT_NEAR(actual.x, expected.r, tolerance);
        EXPECT_NEAR(actual.y, expected.g, tolerance);
        EXPECT_NEAR(actual.z, expected.b, tolerance);
        EXPECT_NEAR(actual.w, expected.a, tolerance);
    }
}

TEST_F(ThemesTest, DarkSetHasItsValuesByName)
{
    // Filling first means an entry cannot pass just because ImGui's default value happens to match
    // the table.
    FillWithSentinel();
    ApplyDarkTheme();
    for (const ExpectedColour& entry : kExpected)
        ExpectColour(Colors()[entry.index], entry.dark, entry.tolerance, entry.name, "dark");
    // The unfocused tab is checked for the dark set only, and exactly; the light set's value is
    // checked only by the sentinel and range test.
    ExpectColour(Colors()[ImGuiCol_TabUnfocused], kDarkTabUnfocused, 0.0f, "ImGuiCol_TabUnfocused", "dark");
}

TEST_F(ThemesTest, LightSetHasItsValuesByName)
{
    FillWithSentinel();
    ApplyLightTheme();
    for (const ExpectedColour& entry : kExpected)
        ExpectColour(Colors()[entry.index], entry.light, entry.tolerance, entry.name, "light");
}

TEST_F(ThemesTest, EveryColourIsWrittenAndMetricsAreLeftAlone)
{
    // The context is shared across both iterations, so the light pass starts from the style the
    // dark pass left.
    for (void (*apply)() : {&ApplyDarkTheme, &ApplyLightTheme}) {
        ImGuiStyle& style = ImGui::GetStyle();
        // The metrics are set to distinctive values, so a theme that rewrote metrics would most
        // likely change these bytes.
        style.FrameRounding = 12.0f;
        style.ItemSpacing = ImVec2(0.0f, 0.0f);
        style.TabRounding = 5.0f;
        FillWithSentinel();
        // The snapshot is taken after the sentinel fill, but only the bytes before Colors are
        // compared, so the colour writes themselves do not matter.
        unsigned char before[sizeof(ImGuiStyle)];
        std::memcpy(before, &style, sizeof before);

        apply();

        for (int i = 0; i < ImGuiCol_COUNT; ++i) {
            SCOPED_TRACE(ImGui::GetStyleColorName(i));
            const ImVec4& c = Colors()[i];
            // Each sentinel component is tested on its own, so a slot written only in part still
            // fails.
            EXPECT_FALSE(std::isnan(c.x) || c.y == -7.0f || c.z == 42.0f || c.w == -1.0f);
            for (float component : {c.x, c.y, c.z, c.w}) {
                // Every channel of every slot must lie in [0, 1], including entries not listed in
                // kExpected.
                EXPECT_GE(component, 0.0f);
                EXPECT_LE(component, 1.0f);
            }
        }
        // Everything before the colour array is a metric.
        EXPECT_EQ(0, std::memcmp(before, &style, offsetof(ImGuiStyle, Colors)));
    }
}

TEST_F(ThemesTest, SwitchingBackAndForthRestoresEachSetExactly)
{
    ApplyDarkTheme();
    // Copies the whole style, but only its Colors array is compared.
    ImGuiStyle dark = ImGui::GetStyle();
    ApplyLightTheme();
    ImGuiStyle light = ImGui::GetStyle();
    // The two sets must differ, otherwise the equalities below would not show which theme was
    // applied.
    EXPECT_NE(0, std::memcmp(dark.Colors, light.Colors, sizeof dark.Colors));

    ApplyDarkTheme();
    // memcmp compares bytes, so applying the dark set again must reproduce every colour bit for
    // bit, with no drift left over from the light set.
    EXPECT_EQ(0, std::memcmp(dark.Colors, ImGui::GetStyle().Colors, sizeof dark.Colors));
    ApplyLightTheme();
    EXPECT_EQ(0, std::memcmp(light.Colors, ImGui::GetStyle().Colors, sizeof light.Colors));
}

}  // namespace
