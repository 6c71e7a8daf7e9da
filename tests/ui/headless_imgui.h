#pragma once
// An ImGui context without a device: frames are built and laid out but never rendered, so
// widgets of the overlay can be driven with input in a unit test.
#include <windows.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>

namespace headless {

class ImGuiFrames {
public:
    ImGuiFrames() {
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        io.DisplaySize = ImVec2(1600.0f, 900.0f);
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        io.Fonts->AddFontDefault();
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        const int keys[][2] = {{ImGuiKey_Tab, VK_TAB},       {ImGuiKey_LeftArrow, VK_LEFT}, {ImGuiKey_RightArrow, VK_RIGHT},
                               {ImGuiKey_Backspace, VK_BACK}, {ImGuiKey_Enter, VK_RETURN},   {ImGuiKey_Escape, VK_ESCAPE},
                               {ImGuiKey_A, 'A'}};
        for (const auto& key : keys) io.KeyMap[key[0]] = key[1];
        // The overlay's metrics (the render hook sets them when it creates its context).
        ImGuiStyle& style = ImGui::GetStyle();
        style.TabRounding = 5.0f;
        style.FrameRounding = 12.0f;
        style.ItemSpacing = ImVec2(0.0f, 0.0f);
    }
    ~ImGuiFrames() { ImGui::DestroyContext(context_); }
    ImGuiFrames(const ImGuiFrames&) = delete;
    ImGuiFrames& operator=(const ImGuiFrames&) = delete;

    // One frame with `draw` inside a window at the screen's top-left without padding, as the
    // browser window has.
    void Frame(const std::function<void()>& draw) {
        ImGui::NewFrame();
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(ImVec2(1280.0f, 770.0f));
        ImGui::Begin("##host", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove);
        draw();
        ImGui::End();
        ImGui::PopStyleVar();
        ImGui::EndFrame();
    }
    void Frames(int count, const std::function<void()>& draw) {
        for (int i = 0; i < count; ++i) Frame(draw);
    }

    void MoveMouse(float x, float y) { ImGui::GetIO().MousePos = ImVec2(x, y); }
    // Press in one frame, release in the next, as a player's click arrives.
    void Click(float x, float y, const std::function<void()>& draw) {
        MoveMouse(x, y);
        ImGui::GetIO().MouseDown[0] = true;
        Frame(draw);
        ImGui::GetIO().MouseDown[0] = false;
        Frame(draw);
    }
    void PressKey(int key, const std::function<void()>& draw) {
        ImGui::GetIO().KeysDown[key] = true;
        Frame(draw);
        ImGui::GetIO().KeysDown[key] = false;
        Frame(draw);
    }
    void Type(const char* text, const std::function<void()>& draw) {
        ImGui::GetIO().AddInputCharactersUTF8(text);
        Frame(draw);
    }

private:
    ImGuiContext* context_ = nullptr;
};

}  // namespace headless
