#include "installer/dialog_bridge.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "core/overlay.h"
#include "core/utf8_text.h"
#include "imgui.h"

DialogRequestRecord DialogRequest;

namespace {

constexpr size_t MessageBufferSize = 1024;
constexpr float ButtonRowGap = 15.0f;

DialogScreen HostScreenSize()
{
    return {Overlay().screenWidth.load(std::memory_order_relaxed), Overlay().screenHeight.load(std::memory_order_relaxed)};
}

// Posters are serialised among themselves; the render thread never takes this lock.
std::mutex PostLock;

// Claimed by whoever answers the current request first: the render thread (a button or the
// close box) or a newer post that withdraws it. Only the claimant signals the event, so an
// event is signalled at most once and never after its poster closed it.
std::atomic<bool> RequestAnswered{true};

// The window's size in the previous frame while the current request is being centred.
// An auto-resizing window learns its size a frame late, and its centred button row feeds
// back into that size, so it stays centred until the size stops changing.
ImVec2 SizeWhilePlacing;

bool IsValidEvent(HANDLE event)
{
    return event != nullptr && event != INVALID_HANDLE_VALUE;
}

// Formats into the 1024-byte message buffer. Longer texts are cut to whole characters
// rather than failing; a format error gives an empty text.
std::string FormatText(const char* format, va_list args)
{
    char buffer[MessageBufferSize];
    const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (length < 0)
        return std::string();
    size_t size = static_cast<size_t>(length);
    if (size >= sizeof buffer)
        size = WholeUtf8Prefix(buffer, sizeof buffer - 1);
    return std::string(buffer, size);
}

// Releases a poster still waiting on an older request; its question counts as dismissed.
void WithdrawWaitingRequest()
{
    DialogRequestRecord& request = DialogRequest;
    if (!request.visible.load(std::memory_order_acquire) || !IsValidEvent(request.answerEvent))
        return;
    if (RequestAnswered.exchange(true, std::memory_order_acq_rel))
        return;  // already answered; its poster is on its way out
    request.accepted = 0;
    SetEvent(request.answerEvent);
}

// Posts a request and waits for its answer. Returns the answer; false when the request
// could not be posted or was withdrawn by a newer one.
bool PostAndWait(DialogKind kind, const char* caption, const char* dismissLabel,
                 const char* acceptLabel, const char* format, va_list args)
{
    DialogRequestRecord& request = DialogRequest;
    HANDLE event;
    {
        std::lock_guard<std::mutex> lock(PostLock);
        WithdrawWaitingRequest();
        std::string text = FormatText(format, args);
        request.kind = kind;
        request.caption = caption;
        request.dismissLabel = dismissLabel;
        if (kind == Question)
            request.acceptLabel = acceptLabel;
        request.message = std::move(text);

        event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (!IsValidEvent(event))
            return false;
        request.answerEvent = event;
        request.placed = false;
        SizeWhilePlacing = ImVec2(-1.0f, -1.0f);
        RequestAnswered.store(false, std::memory_order_release);
        request.visible.store(true, std::memory_order_release);
        OverlayShowDialog();
    }

    WaitForSingleObject(event, INFINITE);

    std::lock_guard<std::mutex> lock(PostLock);
    CloseHandle(event);
    if (request.answerEvent != event)
        return false;  // withdrawn: the newer request stays up
    request.answerEvent = nullptr;
    request.visible.store(false, std::memory_order_release);
    OverlayDialogAnswered();
    return request.accepted != 0;
}

void AnswerRequest(bool accepted)
{
    if (RequestAnswered.exchange(true, std::memory_order_acq_rel))
        return;
    DialogRequest.accepted = accepted ? 1 : 0;
    SetEvent(DialogRequest.answerEvent);
}

void CentreNextWindow()
{
    const DialogScreen screen = DialogScreenSize();
    const ImVec2 centre(static_cast<float>(screen.width) * 0.5f,
                        static_cast<float>(screen.height) * 0.5f);
    ImGui::SetNextWindowPos(centre, ImGuiCond_Always, ImVec2(0.5f, 0.5f));
}

void SettlePlacement(const ImVec2& size)
{
    if (size.x == SizeWhilePlacing.x && size.y == SizeWhilePlacing.y)
        DialogRequest.placed = true;
    SizeWhilePlacing = size;
}

enum class ButtonRowResult { None, Accepted, Dismissed };

// The buttons, centred below the text in the colour of an active title bar.
ButtonRowResult DrawButtonRow(const DialogRequestRecord& request)
{
    const bool question = request.kind == Question;
    const float rowWidth = question ? request.buttonWidth * 2.0f + request.buttonSpacing
                                    : request.buttonWidth;
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::SetCursorPosX((ImGui::GetWindowWidth() - rowWidth + style.ItemSpacing.x) * 0.5f);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + ButtonRowGap);
    ImGui::PushStyleColor(ImGuiCol_Button, style.Colors[ImGuiCol_TitleBgActive]);

    const ImVec2 buttonSize(request.buttonWidth, request.buttonHeight);
    ButtonRowResult result = ButtonRowResult::None;
    if (question) {
        if (ImGui::Button(request.acceptLabel.c_str(), buttonSize))
            result = ButtonRowResult::Accepted;
        ImGui::SameLine(0.0f, request.buttonSpacing);
    }
    if (ImGui::Button(request.dismissLabel.c_str(), buttonSize))
        result = ButtonRowResult::Dismissed;

    ImGui::PopStyleColor();
    return result;
}

}  // namespace

DialogScreen (*DialogScreenSize)() = HostScreenSize;

void ShowMessage(const char* caption, const char* buttonLabel, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    PostAndWait(Message, caption, buttonLabel, nullptr, format, args);
    va_end(args);
}

bool AskQuestion(const char* caption, const char* dismissLabel, const char* acceptLabel,
                 const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const bool accepted = PostAndWait(Question, caption, dismissLabel, acceptLabel, format, args);
    va_end(args);
    return accepted;
}

void DrawDialog()
{
    DialogRequestRecord& request = DialogRequest;
    if (!request.visible.load(std::memory_order_acquire))
        return;
    // Once answered, the request is not drawn again; its poster is about to take it down.
    if (RequestAnswered.load(std::memory_order_acquire))
        return;

    if (!request.placed)
        CentreNextWindow();
    bool open = true;
    ImGui::Begin(request.caption.c_str(), &open,
                 ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize);
    const ImVec2 size = ImGui::GetWindowSize();
    ImGui::TextUnformatted(request.message.c_str(), request.message.c_str() + request.message.size());
    const ButtonRowResult buttons = DrawButtonRow(request);
    ImGui::End();

    if (!request.placed)
        SettlePlacement(size);
    // Answer last: the poster may reuse the request as soon as the event is signalled.
    if (buttons == ButtonRowResult::Accepted)
        AnswerRequest(true);
    else if (buttons == ButtonRowResult::Dismissed || !open)
        AnswerRequest(false);
}
