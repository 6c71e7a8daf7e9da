#pragma once
// Lets the worker thread show a message or a yes/no question in the overlay and wait for
// the answer. The worker posts into the single DialogRequest and blocks on its event; the
// render thread draws the request while the overlay is in the Dialog state and signals the
// event when it is answered. A request is answered at most once.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

enum DialogKind : int32_t {
    Message = 0,   // text and one button
    Question = 1,  // text and two buttons
};

struct DialogRequestRecord {
    // A request is posted and its poster waits. Stored last when posting (release) and read
    // first when drawing (acquire): it hands the texts and the event to the render thread.
    std::atomic<bool> visible{false};
    bool placed = false;                             // the window is centred for this request
    DialogKind kind = Message;
    std::string caption;       // ImGui window name: title, optionally "##" and a suffix
    std::string message;       // already formatted, at most 1023 bytes
    std::string dismissLabel;  // the button every request has; the right one in a question
    std::string acceptLabel;   // questions only, drawn on the left
    int32_t accepted = 0;      // 1: accepted, 0: dismissed
    HANDLE answerEvent = nullptr;  // manual reset, one per request, closed by its poster
    float buttonWidth = 75.0f;
    float buttonHeight = 20.0f;
    float buttonSpacing = 10.0f;
};

extern DialogRequestRecord DialogRequest;

#ifdef __MINGW_PRINTF_FORMAT
#define ORV_DIALOG_FORMAT(fmt, first) __attribute__((format(__MINGW_PRINTF_FORMAT, fmt, first)))
#else
#define ORV_DIALOG_FORMAT(fmt, first)
#endif

// Worker side; they block until the user answers, so never call them on the render or the
// window thread. Texts are UTF-8; the format follows printf.
void ShowMessage(const char* caption, const char* buttonLabel, const char* format, ...)
    ORV_DIALOG_FORMAT(3, 4);
// True if the accepting button was pressed; false when dismissed, closed, withdrawn by a
// newer request, or when the request could not be posted.
bool AskQuestion(const char* caption, const char* dismissLabel, const char* acceptLabel,
                 const char* format, ...) ORV_DIALOG_FORMAT(4, 5);

// Render side: once per frame inside the ImGui frame while the overlay shows a dialog.
void DrawDialog();

// Where DrawDialog and the installer window take the screen size they centre on: the host's
// values by default.
struct DialogScreen {
    uint32_t width;
    uint32_t height;
};
extern DialogScreen (*DialogScreenSize)();
