// A browser stand-in on the DevTools pipe: it reads NUL-ended commands from its C runtime
// descriptor 3 and writes NUL-ended answers to descriptor 4, as a browser started with
// --remote-debugging-pipe does. What it does is chosen by --pipe-browser=MODE:
//   answer  (default) answers every command with an empty result, and besides
//           Browser.getVersion  {"product": "PipeBrowser/1"}
//           Test.big            an answer of BigAnswerBytes, then the event After.big
//           Test.closePipe      no answer: closes both its ends of the pipe and keeps running
//   silent  reads commands and never answers
//   exit    ends at once with exit code 7
//   late-pages  as answer, but Target.createTarget is answered LateAnswerMs later, with the
//           page "late-page-N"; each command is also written as a line to the file named by
//           --pipe-browser-journal=PATH, so a test can read what the engine sent
#include <windows.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "inherited_pipe.h"

namespace {

// Four times the engine's 32 MiB limit for one message.
constexpr size_t BigAnswerBytes = 128u << 20;

HANDLE commandsIn = INVALID_HANDLE_VALUE;
HANDLE answersOut = INVALID_HANDLE_VALUE;
std::mutex answersMutex;  // answers are written by the main thread and by late answers' threads
constexpr DWORD LateAnswerMs = 1500;

bool WriteAll(const char* data, size_t length) {
    while (length > 0) {
        DWORD put = 0;
        DWORD chunk = length < (1u << 20) ? static_cast<DWORD>(length) : (1u << 20);
        if (!WriteFile(answersOut, data, chunk, &put, nullptr) || put == 0) return false;
        data += put;
        length -= put;
    }
    return true;
}

bool Send(const std::string& message) {  // with its NUL
    std::lock_guard<std::mutex> lock(answersMutex);
    return WriteAll(message.c_str(), message.size() + 1);
}

void Journal(const std::wstring& path, const std::string& command) {
    if (path.empty()) return;
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    std::string line = command + "\n";
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
}

// The next NUL-ended command; false when the pipe ended.
bool ReadCommand(std::string* command) {
    command->clear();
    char c;
    DWORD got = 0;
    while (ReadFile(commandsIn, &c, 1, &got, nullptr) && got == 1) {
        if (c == '\0') return true;
        if (command->size() < (1u << 20)) *command += c;
    }
    return false;
}

// The engine writes {"method":"...","params":...,"id":N}.
std::string Field(const std::string& command, const char* name, bool quoted) {
    std::string key = std::string("\"") + name + "\":" + (quoted ? "\"" : "");
    size_t start = command.find(key);
    if (start == std::string::npos) return "";
    start += key.size();
    size_t end = command.find_first_of(quoted ? "\"" : ",}", start);
    return end == std::string::npos ? "" : command.substr(start, end - start);
}

bool SendBigAnswer(const std::string& id) {
    std::string head = "{\"id\":" + id + ",\"result\":{\"data\":\"";
    if (!WriteAll(head.data(), head.size())) return false;
    std::string filler(1 << 20, 'x');
    for (size_t sent = head.size(); sent < BigAnswerBytes; sent += filler.size())
        if (!WriteAll(filler.data(), filler.size())) return false;
    return Send("\"}}") && Send("{\"method\":\"After.big\",\"params\":{}}");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring mode = L"answer", journal;
    for (int i = 1; i < argc; ++i) {
        if (std::wcsncmp(argv[i], L"--pipe-browser=", 15) == 0) mode = argv[i] + 15;
        if (std::wcsncmp(argv[i], L"--pipe-browser-journal=", 23) == 0) journal = argv[i] + 23;
    }
    int pages = 0;
    if (mode == L"exit") return 7;
    if (!InheritedPipe(&commandsIn, &answersOut)) return 2;

    std::string command;
    while (ReadCommand(&command)) {
        if (mode == L"silent") continue;
        Journal(journal, command);
        std::string id = Field(command, "id", false), method = Field(command, "method", true);
        if (mode == L"late-pages" && method == "Target.createTarget") {
            std::string answer = "{\"id\":" + id + ",\"result\":{\"targetId\":\"late-page-" + std::to_string(++pages) + "\"}}";
            std::thread([answer] {
                Sleep(LateAnswerMs);
                Send(answer);
            }).detach();
            continue;
        }
        if (method == "Test.closePipe") {
            CloseHandle(commandsIn);
            CloseHandle(answersOut);
            Sleep(60000);  // still running, but gone from the engine's view
            return 0;
        }
        bool sent = method == "Test.big"             ? SendBigAnswer(id)
                    : method == "Browser.getVersion" ? Send("{\"id\":" + id + ",\"result\":{\"product\":\"PipeBrowser/1\"}}")
                                                     : Send("{\"id\":" + id + ",\"result\":{}}");
        if (!sent) return 3;
    }
    return 0;
}
