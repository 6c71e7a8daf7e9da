// The dialog bridge with real ImGui frames: the test thread plays the render thread (no
// renderer back end), posters run on their own threads, clicks are fed through ImGui's IO.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/overlay.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "installer/dialog_bridge.h"

namespace {

// The host's screen differs from ImGui's display size on purpose: the dialog centres on the host's.
constexpr DialogScreen kScreen = {1280, 720};
// The centre of kScreen; ExpectCentred measures every dialog against it, not against ImGui's 1600
// by 900 display.
const ImVec2 kScreenCentre(640.0f, 360.0f);

// Replaces DialogScreenSize during the tests so the bridge sees a fixed 1280 by 720 host screen.
DialogScreen TestScreenSize() { return kScreen; }

// Runs one worker-side call on its own thread and keeps its result.
class Poster {
public:
    // The thread opens a handle to itself with suspend and resume access before running the call,
    // so the test can later freeze it while it is blocked inside the bridge.
    explicit Poster(std::function<bool()> post)
        : thread_([this, post] {
              handle_ = OpenThread(THREAD_SUSPEND_RESUME, FALSE, GetCurrentThreadId());
              started_.store(true);
              result_ = post();
              done_.store(true);
          })
    {
        // Spinning until started_ is set ensures handle_ exists before anyone can call Suspend.
        while (!started_.load())
            Sleep(0);
    }
    // Resuming first is required: a thread left suspended would never finish and join would hang
    // the run.
    ~Poster()
    {
        Resume();
        if (thread_.joinable())
            thread_.join();
        if (handle_)
            CloseHandle(handle_);
    }
    bool Done() const { return done_.load(); }
    bool Result() const { return result_; }
    // suspended_ is set only when SuspendThread succeeds, so Resume never resumes a thread this
    // object did not suspend.
    void Suspend() { suspended_ = SuspendThread(handle_) != static_cast<DWORD>(-1); }
    void Resume()
    {
        if (suspended_)
            ResumeThread(handle_);
        suspended_ = false;
    }

private:
    HANDLE handle_ = nullptr;
    bool suspended_ = false;
    // result_ is a plain bool; it is read only after done_ is seen true, and done_ is stored after
    // result_ is written.
    std::atomic<bool> started_{false};
    std::atomic<bool> done_{false};
    bool result_ = false;
    std::thread thread_;
};

// Horizontal extent [left, right) of an item found by hovering, in screen pixels.
struct Span {
    // right is one past the last hovered pixel, so for a contiguous run Width equals the number of
    // hovered pixels.
    float left = 0.0f;
    float right = 0.0f;
    bool found = false;
    float Width() const { return right - left; }
};

// The test thread drives ImGui frames as the render thread would, while each Poster thread blocks
// in ShowMessage or AskQuestion until the dialog is answered.
class DialogBridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        io.DisplaySize = ImVec2(1600.0f, 900.0f);
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels;
        int width, height;
        // Building the font atlas here is what lets NewFrame run without a renderer back end.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        // As the render hook sets them.
        ImGui::GetStyle().ItemSpacing = ImVec2(0.0f, 0.0f);
        ImGui::GetStyle().FrameRounding = 12.0f;

        // original_screen_size_ was captured by its member initializer before this point, so
        // TearDown can put the real function back.
        DialogScreenSize = TestScreenSize;
        // Every test starts from the Hidden overlay state unless it sets another.
        OverlaySetRaw(Hidden);
    }

    // Answers leftover dialogs with up to three close-box clicks, then signals the answer event
    // directly; only after that are posters joined.
    void TearDown() override
    {
        // A failed test may leave a poster waiting; answer whatever is still up.
        for (int i = 0; i < 3 && DialogRequest.visible.load(); ++i) {
            CloseAnyDialog();
            FramesUntil([] { return !DialogRequest.visible.load(); });
        }
        // Last resort, so that a broken bridge fails the test instead of hanging the run.
        if (DialogRequest.visible.load())
            SetEvent(DialogRequest.answerEvent);
        // Clearing the posters joins their threads, which is safe only once no request is waiting
        // for an answer.
        posters_.clear();
        DialogScreenSize = original_screen_size_;
        ImGui::DestroyContext();
    }

    Poster& Post(std::function<bool()> post)
    {
        posters_.push_back(std::make_unique<Poster>(std::move(post)));
        return *posters_.back();
    }

    // One frame as the frame driver runs it.
    void Frame()
    {
        // The mouse state is reapplied every frame so helpers only need to set mouse_ and
        // mouse_down_.
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse_;
        io.MouseDown[0] = mouse_down_;
        ImGui::NewFrame();
        // The dialog is drawn only while the overlay is in the Dialog state, as in the frame
        // driver.
        if (Overlay().State() == Dialog)
            DrawDialog();
        ImGui::EndFrame();
    }

    // One frame, returning the texts it rendered (titles, texts, "[button]" labels). ImGui
    // stops logging at the end of a window and hands the text to the clipboard callback.
    std::string FrameText()
    {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse_;
        io.MouseDown[0] = mouse_down_;
        std::string text;
        // ImGui hands the logged text to SetClipboardTextFn, which appends it to the local string
        // through this pointer.
        io.ClipboardUserData = &text;
        io.SetClipboardTextFn = [](void* user, const char* logged) {
            *static_cast<std::string*>(user) += logged;
        };
        ImGui::NewFrame();
        ImGui::LogToClipboard();
        if (Overlay().State() == Dialog)
            DrawDialog();
        ImGui::LogFinish();
        ImGui::EndFrame();
        // Both are cleared before returning so no later frame writes into the destroyed local
        // string.
        io.SetClipboardTextFn = nullptr;
        io.ClipboardUserData = nullptr;
        return text;
    }

    // Runs frames until the condition holds; a bounded wait for the other thread.
    bool FramesUntil(const std::function<bool()>& condition, bool runFrames = true)
    {
        // 5000 tries with a one-millisecond sleep each bound the wait to at least five seconds,
        // after which the condition is checked one last time.
        for (int i = 0; i < 5000; ++i) {
            if (condition())
                return true;
            if (runFrames)
                Frame();
            Sleep(1);
        }
        return condition();
    }

    bool WaitPosted()
    {
        // A post counts as visible only when both the overlay state and the request flag have
        // flipped.
        return FramesUntil([] { return Overlay().State() == Dialog && DialogRequest.visible.load(); });
    }

    // Frames until the dialog stopped moving into place.
    void Settle()
    {
        // Sixty frames let the dialog reach its final position; placed confirms the bridge
        // finished placing it.
        for (int i = 0; i < 60; ++i)
            Frame();
        ASSERT_TRUE(DialogRequest.placed);
    }

    ImGuiWindow* Window(const char* name) { return ImGui::FindWindowByName(name); }

    // Moves the mouse without pressing, runs one frame and reports which item ImGui saw under the
    // pointer.
    ImGuiID HoveredAt(ImVec2 point)
    {
        mouse_ = point;
        mouse_down_ = false;
        Frame();
        return GImGui->HoveredId;
    }

    // Scans the window's width one whole pixel at a time at height y, one frame per pixel, and
    // records the first and last pixel where id is hovered.
    Span FindSpan(ImGuiWindow* window, ImGuiID id, float y)
    {
        Span span;
        for (float x = window->Pos.x; x < window->Pos.x + window->Size.x; x += 1.0f) {
            if (HoveredAt(ImVec2(x, y)) != id)
                continue;
            if (!span.found)
                span.left = x;
            span.found = true;
            span.right = x + 1.0f;
        }
        return span;
    }

    float ButtonRowY(ImGuiWindow* window)
    {
        // A row 10 pixels above the bottom padding; the message test shows the 20-pixel-tall
        // button covers it.
        return window->Pos.y + window->Size.y - ImGui::GetStyle().WindowPadding.y - 10.0f;
    }

    ImVec2 CloseBoxCentre(ImGuiWindow* window)
    {
        const float y = window->Pos.y + window->TitleBarHeight() * 0.5f;
        // The close box is found by hovering along the title bar's middle, where the "#CLOSE" id
        // is hovered.
        Span span = FindSpan(window, window->GetID("#CLOSE"), y);
        EXPECT_TRUE(span.found);
        return ImVec2((span.left + span.right) * 0.5f, y);
    }

    // Move, press, release as three frames: ImGui reports a button click on release over the same
    // item it was pressed on.
    void Click(ImVec2 point)
    {
        mouse_ = point;
        mouse_down_ = false;
        Frame();
        mouse_down_ = true;
        Frame();
        mouse_down_ = false;
        Frame();
    }

    void Drag(ImVec2 from, ImVec2 by)
    {
        mouse_ = from;
        mouse_down_ = false;
        Frame();
        mouse_down_ = true;
        Frame();
        // The mouse moves in four equal steps, for (150, 80) by 37.5 and 20 pixels per frame,
        // while held.
        for (int step = 1; step <= 4; ++step) {
            mouse_ = ImVec2(from.x + by.x * step / 4.0f, from.y + by.y * step / 4.0f);
            Frame();
        }
        mouse_down_ = false;
        Frame();
    }

    void ExpectCentred(ImGuiWindow* window)
    {
        // Centres of the window must lie within one pixel of the host screen's centre on both
        // axes.
        EXPECT_NEAR(window->Pos.x + window->Size.x * 0.5f, kScreenCentre.x, 1.0f);
        EXPECT_NEAR(window->Pos.y + window->Size.y * 0.5f, kScreenCentre.y, 1.0f);
    }

    void CloseAnyDialog()
    {
        ImGuiWindow* window = nullptr;
        if (DialogRequest.visible.load())
            window = Window(DialogRequest.caption.c_str());
        // A click is sent only if the caption's window is still submitted; otherwise one frame
        // lets the bridge advance.
        if (window && window->Active)
            Click(CloseBoxCentre(window));
        else
            Frame();
    }

    // -FLT_MAX is ImGui's "no mouse position", so nothing is hovered until a helper moves the
    // pointer.
    ImVec2 mouse_ = ImVec2(-FLT_MAX, -FLT_MAX);
    bool mouse_down_ = false;
    std::vector<std::unique_ptr<Poster>> posters_;
    // The initializer runs at construction, before SetUp swaps in TestScreenSize.
    DialogScreen (*original_screen_size_)() = DialogScreenSize;
};

TEST_F(DialogBridgeTest, MessageIsCentredWithItsTextAndOneButtonAndHidesWhenDismissed)
{
    Poster& poster = Post([] {
        // The format arguments are expanded into the message: "%s() failed" with "CefInitialize"
        // becomes "CefInitialize() failed".
        ShowMessage("Ошибка", "Закрыть", "%s() failed", "CefInitialize");
        return true;
    });
    ASSERT_TRUE(WaitPosted());
    Settle();

    ImGuiWindow* window = Window("Ошибка");
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->Active);
    ExpectCentred(window);
    const std::string text = FrameText();
    EXPECT_NE(text.find("Ошибка"), std::string::npos) << text;
    EXPECT_NE(text.find("CefInitialize() failed"), std::string::npos) << text;
    EXPECT_NE(text.find("[ Закрыть ]"), std::string::npos) << text;

    // ImGui derives an item's id from its label inside the window, so the button is found by its
    // label.
    const ImGuiID button = window->GetID("Закрыть");
    const float rowY = ButtonRowY(window);
    const Span span = FindSpan(window, button, rowY);
    ASSERT_TRUE(span.found);
    // One button, 75 pixels wide, whose left and right margins inside the window differ by at most
    // one pixel.
    EXPECT_EQ(span.Width(), 75.0f);
    EXPECT_NEAR(span.left - window->Pos.x, window->Pos.x + window->Size.x - span.right, 1.0f);
    int height = 0;
    // Counts the hovered pixels over 30 rows around rowY; 20 hits make the button 20 pixels tall
    // and show rowY lies inside it.
    for (float y = rowY - 15.0f; y < rowY + 15.0f; y += 1.0f)
        height += HoveredAt(ImVec2(span.left + 30.0f, y)) == button;
    EXPECT_EQ(height, 20);
    // ShowMessage keeps its poster blocked until the dialog is answered.
    EXPECT_FALSE(poster.Done());

    Click(ImVec2(span.left + 30.0f, rowY));
    ASSERT_TRUE(FramesUntil([&] { return poster.Done(); }));
    EXPECT_EQ(Overlay().State(), Hidden);
    EXPECT_FALSE(DialogRequest.visible.load());
    // One more frame without the dialog makes ImGui mark its window inactive.
    Frame();
    EXPECT_FALSE(window->Active);
}

enum class Answer { AcceptButton, DismissButton, CloseBox };

struct QuestionCase {
    const char* name;
    Answer answer;
    bool expected;
};

// Lets Google Test print a case by its name instead of its bytes.
void PrintTo(const QuestionCase& c, std::ostream* os) { *os << c.name; }

class DialogQuestionTest : public DialogBridgeTest,
                           public ::testing::WithParamInterface<QuestionCase> {};

TEST_P(DialogQuestionTest, AcceptIsLeftOfDismissAndTheAnswerHidesTheOverlay)
{
    // Though the overlay was in Progress before the post, every answer below leaves it Hidden.
    OverlaySetRaw(Progress);
    Poster& poster = Post([] {
        return AskQuestion("Orvelane##9", "Закрыть", "Обновить", "Доступна %s?", "3.9");
    });
    ASSERT_TRUE(WaitPosted());
    Settle();

    ImGuiWindow* window = Window("Orvelane##9");
    ASSERT_NE(window, nullptr);
    ExpectCentred(window);
    const std::string text = FrameText();
    EXPECT_NE(text.find("Orvelane"), std::string::npos) << text;
    // The "##9" suffix only gives the window its own id; it never appears in the drawn title.
    EXPECT_EQ(text.find("##9"), std::string::npos) << text;
    EXPECT_NE(text.find("Доступна 3.9?"), std::string::npos) << text;
    // AskQuestion takes the dismiss label before the accept label, yet the accept button is drawn
    // first, on the left.
    EXPECT_NE(text.find("[ Обновить ] [ Закрыть ]"), std::string::npos) << text;

    const float rowY = ButtonRowY(window);
    const Span accept = FindSpan(window, window->GetID("Обновить"), rowY);
    const Span dismiss = FindSpan(window, window->GetID("Закрыть"), rowY);
    ASSERT_TRUE(accept.found && dismiss.found);
    EXPECT_EQ(accept.Width(), 75.0f);
    EXPECT_EQ(dismiss.Width(), 75.0f);
    // Two 75-pixel buttons with a 10-pixel gap make a 160-pixel row, and the row as a whole is
    // centred.
    EXPECT_EQ(dismiss.left - accept.right, 10.0f);
    EXPECT_NEAR(accept.left - window->Pos.x, window->Pos.x + window->Size.x - dismiss.right, 1.0f);

    switch (GetParam().answer) {
    case Answer::AcceptButton: Click(ImVec2(accept.left + 30.0f, rowY)); break;
    case Answer::DismissButton: Click(ImVec2(dismiss.left + 30.0f, rowY)); break;
    case Answer::CloseBox: Click(CloseBoxCentre(window)); break;
    }
    ASSERT_TRUE(FramesUntil([&] { return poster.Done(); }));
    EXPECT_EQ(poster.Result(), GetParam().expected);
    EXPECT_EQ(Overlay().State(), Hidden);
    EXPECT_FALSE(DialogRequest.visible.load());
}

// Only the accept button returns true; the dismiss button and the close box both return false.
INSTANTIATE_TEST_SUITE_P(Answers, DialogQuestionTest,
                         ::testing::Values(QuestionCase{"Accept", Answer::AcceptButton, true},
                                           QuestionCase{"Dismiss", Answer::DismissButton, false},
                                           QuestionCase{"CloseBox", Answer::CloseBox, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DialogBridgeTest, EveryRequestIsCentredEvenAfterTheUserMovedThePreviousOne)
{
    Poster& first = Post([] {
        ShowMessage("Ошибка", "Закрыть", "A long first message that makes the dialog wide,\n"
                                         "over two lines of text.");
        return true;
    });
    ASSERT_TRUE(WaitPosted());
    Settle();
    ImGuiWindow* window = Window("Ошибка");
    ASSERT_NE(window, nullptr);
    ExpectCentred(window);

    const ImVec2 before = window->Pos;
    Drag(ImVec2(window->Pos.x + 20.0f, window->Pos.y + window->TitleBarHeight() * 0.5f),
         ImVec2(150.0f, 80.0f));
    // The window follows the mouse exactly, moving by the full drag of 150 and 80 pixels.
    EXPECT_EQ(window->Pos.x, before.x + 150.0f);
    EXPECT_EQ(window->Pos.y, before.y + 80.0f);
    Click(CloseBoxCentre(window));
    ASSERT_TRUE(FramesUntil([&] { return first.Done(); }));

    // Same window, much narrower content.
    Post([] { return AskQuestion("Ошибка", "Закрыть", "Обновить", "Да?"); });
    ASSERT_TRUE(WaitPosted());
    Settle();
    // The same caption reuses the dragged ImGui window with its old size, yet the new request is
    // centred again.
    EXPECT_EQ(Window("Ошибка"), window);
    ExpectCentred(window);
    Click(CloseBoxCentre(window));
    ASSERT_TRUE(FramesUntil([] { return !DialogRequest.visible.load(); }));

    // A caption with an identifier suffix is a window of its own.
    Post([] {
        ShowMessage("Orvelane##9", "Закрыть", "Третий");
        return true;
    });
    ASSERT_TRUE(WaitPosted());
    Settle();
    ImGuiWindow* other = Window("Orvelane##9");
    ASSERT_NE(other, nullptr);
    // An id suffix makes a separate window, and only the window of the current request is active.
    EXPECT_NE(other, window);
    EXPECT_TRUE(other->Active);
    EXPECT_FALSE(window->Active);
    ExpectCentred(other);
}

// A second post while one is waiting returns false to the older poster and shows the newer request
// in its place.
TEST_F(DialogBridgeTest, NewerPostReleasesTheOlderPosterAndStaysUp)
{
    Poster& older = Post([] { return AskQuestion("Orvelane##9", "Закрыть", "Обновить", "Старый"); });
    ASSERT_TRUE(WaitPosted());
    Frame();

    // No frames while the newer request is posted: the bridge has a single poster by design,
    // and the render thread must not read texts that a second poster is rewriting.
    Poster& newer = Post([] {
        ShowMessage("Ошибка", "Закрыть", "Новый");
        return true;
    });
    // The wait runs without frames so nothing is drawn while the second poster rewrites the
    // request.
    ASSERT_TRUE(FramesUntil([&] { return older.Done(); }, false));
    EXPECT_FALSE(older.Result());

    EXPECT_TRUE(DialogRequest.visible.load());
    EXPECT_EQ(Overlay().State(), Dialog);
    Settle();
    ImGuiWindow* window = Window("Ошибка");
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->Active);
    EXPECT_NE(FrameText().find("Новый"), std::string::npos);
    EXPECT_FALSE(newer.Done());

    const float rowY = ButtonRowY(window);
    const Span button = FindSpan(window, window->GetID("Закрыть"), rowY);
    ASSERT_TRUE(button.found);
    Click(ImVec2(button.left + 30.0f, rowY));
    ASSERT_TRUE(FramesUntil([&] { return newer.Done(); }));
    EXPECT_EQ(Overlay().State(), Hidden);
    EXPECT_FALSE(DialogRequest.visible.load());
}

// Further clicks after the first answer change nothing, even while the poster is frozen and the
// request stays posted.
TEST_F(DialogBridgeTest, RequestIsAnsweredOnlyOnce)
{
    Poster& poster = Post([] { return AskQuestion("Orvelane##9", "Закрыть", "Обновить", "Один раз"); });
    ASSERT_TRUE(WaitPosted());
    Settle();
    ImGuiWindow* window = Window("Orvelane##9");
    ASSERT_NE(window, nullptr);
    const float rowY = ButtonRowY(window);
    const Span accept = FindSpan(window, window->GetID("Обновить"), rowY);
    const Span dismiss = FindSpan(window, window->GetID("Закрыть"), rowY);
    const ImVec2 closeBox = CloseBoxCentre(window);
    ASSERT_TRUE(accept.found && dismiss.found);

    // Keep the poster from taking the request down, so the dialog could still be answered again.
    poster.Suspend();
    Click(ImVec2(accept.left + 30.0f, rowY));
    // The accept click records one answer, and the dismiss and close-box clicks after it leave
    // that count unchanged.
    EXPECT_EQ(DialogRequest.accepted, 1);
    Click(ImVec2(dismiss.left + 30.0f, rowY));
    Click(closeBox);
    EXPECT_EQ(DialogRequest.accepted, 1);
    // The dialog window is gone after the first answer although its request is still posted.
    EXPECT_FALSE(window->Active);
    poster.Resume();

    ASSERT_TRUE(FramesUntil([&] { return poster.Done(); }));
    EXPECT_TRUE(poster.Result());
    EXPECT_EQ(Overlay().State(), Hidden);
}

TEST_F(DialogBridgeTest, TextIsShownVerbatimAndCutToWholeCharactersAtTheLimit)
{
    // Lines of 40 two-byte characters: byte 1023 is the first half of a character.
    std::string longText;
    // Each line is 40 two-byte characters plus a newline, 81 bytes; twelve lines are 972 bytes and
    // 25 more characters reach 1022, so the next character would straddle the limit.
    for (int i = 1; i <= 600; ++i)
        longText += i % 40 == 0 ? "ж\n" : "ж";
    Post([longText] {
        ShowMessage("Ошибка", "Закрыть", "%s", longText.c_str());
        return true;
    });
    ASSERT_TRUE(WaitPosted());
    // The message keeps exactly the first 1022 bytes, dropping the character that would be cut in
    // half.
    EXPECT_EQ(DialogRequest.message, longText.substr(0, 1022));
    Settle();
    CloseAnyDialog();
    ASSERT_TRUE(FramesUntil([] { return !DialogRequest.visible.load(); }));

    Post([] {
        // Passed through "%s", the percent signs in the text are shown as they are and never
        // formatted again.
        ShowMessage("Ошибка", "Закрыть", "%s", "100% %d готово");
        return true;
    });
    ASSERT_TRUE(WaitPosted());
    Settle();
    EXPECT_NE(FrameText().find("100% %d готово"), std::string::npos);
}

}  // namespace
