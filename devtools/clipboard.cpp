/*
 * Reads and writes the clipboard's Unicode text on library threads, one operation at a time. Each
 * public call takes a ticket in call order, and its thread waits in Turn for that ticket before
 * OpenedClipboard opens the clipboard. Turn's destructor passes the turn to the next ticket. On
 * read, line breaks become "\n"; on write, "\r\n". Both directions cut at a unit limit and never
 * end on a lone high surrogate.
 */
#include "clipboard.h"

#include <windows.h>

#include <condition_variable>
#include <mutex>

#include "ui_thread.h"

namespace devtools {
namespace {

constexpr int OpenAttempts = 12;
constexpr DWORD OpenRetryMs = 20;

std::mutex TurnMutex;  // one operation at a time
unsigned NextTicket = 0, Serving = 0;
std::condition_variable TurnChanged;
constexpr DWORD TurnWaitMs = 3000;  // an operation before this one that never ran is skipped

// Waits for the operation's turn (tickets are taken in the order operations were asked for).
class Turn {
public:
    explicit Turn(unsigned ticket) : ticket_(ticket) {
        std::unique_lock<std::mutex> lock(TurnMutex);
        // On timeout Serving jumps to this ticket, so an earlier operation that never ran stops
        // blocking it: with ticket 4 stuck, ticket 5 proceeds after 3000 ms.
        if (!TurnChanged.wait_for(lock, std::chrono::milliseconds(TurnWaitMs), [this] { return Serving == ticket_; }))
            Serving = ticket_;
    }
    // Runs however the operation ended, so ticket + 1 is always released; notify_all wakes every
    // waiter because only the one whose ticket matches may go on.
    ~Turn() {
        std::lock_guard<std::mutex> lock(TurnMutex);
        ++Serving;
        TurnChanged.notify_all();
    }

private:
    unsigned ticket_;
};

unsigned TakeTicket() {
    std::lock_guard<std::mutex> lock(TurnMutex);
    return NextTicket++;
}

// The clipboard is opened for a window of this thread's own: data set while it is opened for
// no window is refused by the system.
class OpenedClipboard {
public:
    OpenedClipboard() {
        // A message-only window, never shown, exists only to own the clipboard while it is open.
        window_ = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        // Up to 12 tries with 11 sleeps of 20 ms between them, about 220 ms in all.
        for (int attempt = 0; attempt < OpenAttempts && !open_; ++attempt) {
            if (attempt) Sleep(OpenRetryMs);
            open_ = OpenClipboard(window_) != FALSE;
        }
    }
    ~OpenedClipboard() {
        if (open_) CloseClipboard();
        if (window_) DestroyWindow(window_);
    }
    bool Open() const { return open_; }

private:
    HWND window_ = nullptr;
    bool open_ = false;
};

bool IsHighSurrogate(wchar_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    // The first call measures the UTF-8 size and the second fills the buffer; a failed measure
    // gives an empty string.
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(bytes > 0 ? static_cast<size_t>(bytes) : 0, '\0');
    if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], bytes, nullptr, nullptr);
    return out;
}

std::string ReadNow() {
    OpenedClipboard clipboard;
    if (!clipboard.Open()) return std::string();
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    if (!data) return std::string();
    std::string text;
    if (const auto* units = static_cast<const wchar_t*>(GlobalLock(data))) {
        // The block may lack its terminating NUL: never read past its size.
        size_t size = GlobalSize(data) / sizeof(wchar_t);
        // Stops at the first NUL, at the block's size, or at MaxClipboardUnits + 2 units;
        // PastableText then applies the real limit.
        std::wstring bounded(units, wcsnlen(units, size < MaxClipboardUnits + 2 ? size : MaxClipboardUnits + 2));
        GlobalUnlock(data);
        text = PastableText(bounded.c_str());
    }
    return text;
}

void WriteNow(const std::wstring& text) {
    OpenedClipboard clipboard;
    if (!clipboard.Open() || !EmptyClipboard()) return;
    size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (!block) return;
    if (void* target = GlobalLock(block)) {
        // bytes counts size() + 1 units, so the terminating NUL is copied too.
        memcpy(target, text.c_str(), bytes);
        GlobalUnlock(block);
        if (SetClipboardData(CF_UNICODETEXT, block)) return;  // the clipboard owns it now
    }
    GlobalFree(block);
}

}  // namespace

std::string PastableText(const wchar_t* text, size_t maxUnits) {
    std::wstring out;
    for (size_t i = 0; text[i] && out.size() < maxUnits; ++i) {
        // "a\r\nb\rc" becomes "a\nb\nc": the "\r" of a pair is skipped and a lone "\r" turns into
        // "\n".
        if (text[i] == L'\r' && text[i + 1] == L'\n') continue;
        out += text[i] == L'\r' ? L'\n' : text[i];
    }
    if (!out.empty() && IsHighSurrogate(out.back())) out.pop_back();
    return Utf8(out);
}

std::wstring ClipboardTextOf(const std::string& utf8, size_t maxUnits) {
    int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(units > 0 ? static_cast<size_t>(units) : 0, L'\0');
    if (units > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], units);
    std::wstring out;
    for (size_t i = 0; i < wide.size() && out.size() < maxUnits; ++i) {
        if (wide[i] == L'\0') break;
        // "a\nb\r\nc" becomes "a\r\nb\r\nc". Adding two units can pass maxUnits by one, which the
        // resize below trims.
        if (wide[i] == L'\n' && (i == 0 || wide[i - 1] != L'\r')) out += L'\r';
        out += wide[i];
    }
    if (out.size() > maxUnits) out.resize(maxUnits);
    if (!out.empty() && IsHighSurrogate(out.back())) out.pop_back();
    return out;
}

void ReadClipboardText(std::function<void(const std::string& utf8)> done) {
    unsigned ticket = TakeTicket();
    // The ticket is taken on the caller's thread, so turns follow call order.
    engine_ui::StartLibraryThread([ticket, done] {
        std::string text;
        {
            // Turn is scoped so the next operation may start before done runs.
            Turn turn(ticket);
            text = ReadNow();
        }
        done(text);
    });
}

void WriteClipboardText(const std::string& utf8) {
    unsigned ticket = TakeTicket();
    // The conversion runs on the caller's thread; the thread captures only the wide text.
    std::wstring text = ClipboardTextOf(utf8);
    engine_ui::StartLibraryThread([ticket, text] {
        Turn turn(ticket);
        WriteNow(text);
    });
}

}  // namespace devtools
