/*
 * Installs a CBT hook on the calling thread that, as each standard dialog activates, copies its
 * caption and first non-empty static text into a list and posts IDOK to close it. Start installs
 * the hook and Stop removes it. The list outlives both calls, and nothing here clears it, so it
 * holds every box since the process began.
 */
#include "message_boxes.h"

#include <windows.h>

namespace standin {
namespace {

HHOOK CbtHook = nullptr;
std::vector<RecordedMessageBox> Recorded;

BOOL CALLBACK FindMessageText(HWND child, LPARAM out) {
    wchar_t className[32];
    GetClassNameW(child, className, 32);
    if (lstrcmpiW(className, L"Static") != 0) return TRUE;
    wchar_t text[1024];
    if (GetWindowTextW(child, text, 1024) > 0) {
        *reinterpret_cast<std::wstring*>(out) = text;
        return FALSE;
    }
    return TRUE;
}

LRESULT CALLBACK OnCbtEvent(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE) {
        HWND dialog = reinterpret_cast<HWND>(wParam);
        wchar_t className[32];
        GetClassNameW(dialog, className, 32);
        // Message boxes are dialogs of this system class; other windows pass through untouched.
        if (lstrcmpW(className, L"#32770") == 0) {
            RecordedMessageBox box;
            wchar_t caption[256];
            GetWindowTextW(dialog, caption, 256);
            box.caption = caption;
            EnumChildWindows(dialog, &FindMessageText, reinterpret_cast<LPARAM>(&box.text));
            Recorded.push_back(box);
            // The close is posted rather than sent, so it takes effect once the box's own message
            // loop runs.
            PostMessageW(dialog, WM_COMMAND, IDOK, 0);
        }
    }
    return CallNextHookEx(CbtHook, code, wParam, lParam);
}

}  // namespace

void StartRecordingMessageBoxes() {
    CbtHook = SetWindowsHookExW(WH_CBT, &OnCbtEvent, nullptr, GetCurrentThreadId());
}

void StopRecordingMessageBoxes() {
    if (CbtHook) UnhookWindowsHookEx(CbtHook);
    CbtHook = nullptr;
}

const std::vector<RecordedMessageBox>& RecordedMessageBoxes() { return Recorded; }

}  // namespace standin
