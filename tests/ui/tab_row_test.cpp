// The tab row driven through a headless ImGui frame with a manager whose tabs have no
// browsers (no engine is loaded): which tabs are submitted in the frame of a close, the
// new-tab limit, selection by click, and ImGui's selection following the active tab.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/browser_manager.h"
#include "engine/web_view.h"
#include "headless_imgui.h"
#include "ui/tab_bar.h"

namespace {

class TabRow : public ::testing::Test {
protected:
    void SetUp() override { manager_ = new CBrowserManager(screen_); }
    void TearDown() override { manager_->Destroy(); }

    void OpenTab(const std::string& title) {
        manager_->OpenTab(CefString("about:blank"));
        manager_->ActiveTab()->view->page.title = title;
    }
    std::vector<std::string> Titles() {
        std::vector<std::string> titles;
        for (BrowserTab* tab : manager_->Tabs()) titles.push_back(tab->view->page.title);
        return titles;
    }
    BrowserTab* TabTitled(const std::string& title) {
        for (BrowserTab* tab : manager_->Tabs())
            if (tab->view->page.title == title) return tab;
        return nullptr;
    }

    ImGuiTabBar* Bar() {
        ImGuiContext& g = *GImGui;
        for (int n = 0; n < g.TabBars.GetMapSize(); ++n)
            if (ImGuiTabBar* bar = g.TabBars.TryGetMapData(n)) return bar;
        return nullptr;
    }
    // The labels submitted to the bar in the last frame, in order.
    std::vector<std::string> Submitted() {
        std::vector<std::string> names;
        const ImVector<char>& buffer = Bar()->TabsNames.Buf;
        // Each name ends with a zero; the buffer keeps one more at its end.
        for (int at = 0; at + 1 < buffer.Size; at += static_cast<int>(strlen(buffer.Data + at)) + 1)
            names.emplace_back(buffer.Data + at);
        return names;
    }
    // A tab item (or the new-tab button) drawn in the last frame.
    const ImGuiTabItem* Item(const char* label) {
        ImGuiTabBar* bar = Bar();
        for (const ImGuiTabItem& item : bar->Tabs)
            if (item.LastFrameVisible == GImGui->FrameCount && strcmp(bar->GetTabName(&item), label) == 0) return &item;
        return nullptr;
    }
    const ImGuiTabItem* NewTabButton() {
        for (const ImGuiTabItem& item : Bar()->Tabs)
            if (item.LastFrameVisible == GImGui->FrameCount && (item.Flags & ImGuiTabItemFlags_Button)) return &item;
        return nullptr;
    }
    ImVec2 Centre(const ImGuiTabItem* item) {
        ImRect bar = Bar()->BarRect;
        return ImVec2(bar.Min.x + item->Offset + item->Width * 0.5f, bar.Min.y + 11.0f);
    }
    // Left of a narrow tab's centre, clear of its close button.
    ImVec2 Label(const ImGuiTabItem* item) {
        ImRect bar = Bar()->BarRect;
        return ImVec2(bar.Min.x + item->Offset + 5.0f, bar.Min.y + 11.0f);
    }
    // The close button appears while the tab is hovered, at its right end.
    void CloseTabTitled(const char* title) {
        const ImGuiTabItem* item = Item(title);
        ASSERT_NE(item, nullptr) << title;
        ImVec2 centre = Centre(item);
        float closeX = Bar()->BarRect.Min.x + item->Offset + item->Width - 11.0f;
        imgui_.MoveMouse(centre.x, centre.y);
        imgui_.Frames(2, draw_);
        imgui_.MoveMouse(closeX, centre.y);
        imgui_.Frames(2, draw_);
        imgui_.Click(closeX, centre.y, draw_);
    }

    uint32_t screen_[2] = {1600, 900};
    CBrowserManager* manager_ = nullptr;
    headless::ImGuiFrames imgui_;
    std::function<void()> draw_ = [this] { DrawTabRow(*manager_); };
};

TEST_F(TabRow, ClosingAMiddleTabShiftsTheRestLeftAndStillSubmitsEveryRemainingTab) {
    for (const char* title : {"T0", "T1", "T2", "T3", "T4"}) OpenTab(title);
    imgui_.Frames(3, draw_);
    BrowserTab* active = manager_->ActiveTab();

    CloseTabTitled("T2");
    EXPECT_EQ(Titles(), (std::vector<std::string>{"T0", "T1", "T3", "T4"}));
    // The frame that closed T2 went on with the tab that took its index.
    std::vector<std::string> submitted = Submitted();
    ASSERT_EQ(submitted.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(submitted.begin(), submitted.begin() + 5),
              (std::vector<std::string>{"T0", "T1", "T2", "T3", "T4"}));
    EXPECT_EQ(manager_->ActiveTab(), active) << "closing an inactive tab keeps the active one";

    imgui_.Frames(2, draw_);
    for (const char* title : {"T0", "T1", "T3", "T4"}) EXPECT_NE(Item(title), nullptr) << title;
    EXPECT_EQ(Item("T2"), nullptr);
}

TEST_F(TabRow, NewTabButtonOpensTheTwentiethTabAndIsGoneFromTheNextFrame) {
    for (int i = 0; i < 19; ++i) OpenTab("Tab" + std::to_string(i));
    imgui_.Frames(3, draw_);
    const ImGuiTabItem* button = NewTabButton();
    ASSERT_NE(button, nullptr) << "offered with 19 tabs";
    ImVec2 centre = Centre(button);
    imgui_.Click(centre.x, centre.y, draw_);
    ASSERT_EQ(manager_->Tabs().size(), 20u);
    EXPECT_EQ(manager_->ActiveTab(), manager_->Tabs().back()) << "the new tab is active";
    EXPECT_EQ(manager_->ActiveTab()->view->page.title, "New Tab");
    imgui_.Frame(draw_);
    EXPECT_EQ(NewTabButton(), nullptr);

    OpenTab("Popup");  // other ways past the limit; the button stays away
    imgui_.Frames(2, draw_);
    EXPECT_EQ(manager_->Tabs().size(), 21u);
    EXPECT_EQ(NewTabButton(), nullptr);
}

TEST_F(TabRow, LeftClickSelectsTheMiddleButtonDoesNotAndImGuiFollowsTheActiveTab) {
    for (const char* title : {"A", "B", "C"}) OpenTab(title);
    imgui_.Frames(3, draw_);
    EXPECT_EQ(Bar()->SelectedTabId, Item("C")->ID);

    ImVec2 a = Label(Item("A"));
    imgui_.MoveMouse(a.x, a.y);
    ImGui::GetIO().MouseDown[2] = true;
    imgui_.Frame(draw_);
    ImGui::GetIO().MouseDown[2] = false;
    imgui_.Frames(2, draw_);
    EXPECT_EQ(manager_->ActiveTab(), TabTitled("C")) << "middle button";

    imgui_.Click(a.x, a.y, draw_);
    EXPECT_EQ(manager_->ActiveTab(), TabTitled("A"));
    EXPECT_EQ(manager_->PreviousTab(), TabTitled("C"));
    imgui_.Frames(2, draw_);
    EXPECT_EQ(Bar()->SelectedTabId, Item("A")->ID);

    // Selected without a click: ImGui's selection follows the manager.
    manager_->SelectTab(1);
    imgui_.Frames(2, draw_);
    EXPECT_EQ(Bar()->SelectedTabId, Item("B")->ID);
}

}  // namespace
