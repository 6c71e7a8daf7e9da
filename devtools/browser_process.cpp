#include "browser_process.h"

#include <jansson.h>
#include <shlobj.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "core/wide_text.h"
#include "process_end.h"
#include "websocket.h"

namespace devtools {

using Clock = std::chrono::steady_clock;

namespace {

constexpr unsigned PollMs = 50;
// The id of the start-up query over a pipe; the connection's own ids start at 1.
constexpr int StartQueryId = 0x7FFF0000;
// How long a browser whose pipe has ended is given to quit by itself.
constexpr DWORD PipeQuitWaitMs = 5000;

std::wstring WithSeparator(std::wstring path) {
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'\\';
    return path;
}

std::wstring WithoutSeparator(std::wstring path) {
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    return path;
}

bool ReadWholeFile(const std::wstring& path, std::string* bytes, bool* missing) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        if (missing) *missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
        return false;
    }
    bytes->clear();
    char chunk[4096];
    DWORD read = 0;
    bool ok = true;
    while ((ok = ReadFile(file, chunk, sizeof chunk, &read, nullptr) != FALSE) && read > 0) bytes->append(chunk, read);
    CloseHandle(file);
    return ok;
}

bool FileExists(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// "host:port" with a loopback host and a port in range.
bool ParseAttachAddress(const std::string& attach, std::string* host, INTERNET_PORT* port, std::string* error) {
    size_t colon = attach.rfind(':');
    std::string digits = colon == std::string::npos ? "" : attach.substr(colon + 1);
    unsigned long value = !digits.empty() && digits.size() <= 5 && digits.find_first_not_of("0123456789") == std::string::npos
                              ? std::strtoul(digits.c_str(), nullptr, 10)
                              : 0;
    if (value == 0 || value > 65535) {
        *error = "\"attach\" must be host:port, not \"" + attach + "\"";
        return false;
    }
    *host = attach.substr(0, colon);
    if (!IsLoopbackHost(*host)) {
        *error = "\"attach\" must name a loopback address, not \"" + *host + "\"";
        return false;
    }
    *port = static_cast<INTERNET_PORT>(value);
    return true;
}

// One GET of http://host:port/json/version; the browser's WebSocket URL, or false.
bool QueryWebSocketUrl(const std::string& host, INTERNET_PORT port, unsigned timeoutMs, std::string* url,
                       std::string* error) {
    HINTERNET session = WinHttpOpen(L"Orvelane", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session) {
        *error = "WinHTTP did not start";
        return false;
    }
    int ms = static_cast<int>(timeoutMs);
    WinHttpSetTimeouts(session, ms, ms, ms, ms);
    std::string body;
    DWORD status = 0, statusSize = sizeof status;
    HINTERNET connection = WinHttpConnect(session, Widen(host).c_str(), port, 0);
    HINTERNET request = connection ? WinHttpOpenRequest(connection, L"GET", L"/json/version", nullptr, WINHTTP_NO_REFERER,
                                                        WINHTTP_DEFAULT_ACCEPT_TYPES, 0)
                                   : nullptr;
    bool ok = request && WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
              WinHttpReceiveResponse(request, nullptr) &&
              WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                                  &status, &statusSize, WINHTTP_NO_HEADER_INDEX);
    for (DWORD read = 0; ok && status == 200 && body.size() < (1 << 20);) {
        char chunk[4096];
        if (!WinHttpReadData(request, chunk, sizeof chunk, &read) || read == 0) break;
        body.append(chunk, read);
    }
    if (request) WinHttpCloseHandle(request);
    if (connection) WinHttpCloseHandle(connection);
    WinHttpCloseHandle(session);
    if (!ok || status != 200) {
        *error = "no DevTools answer at " + host + ":" + std::to_string(port);
        return false;
    }

    json_t* root = json_loadb(body.data(), body.size(), 0, nullptr);
    const char* found = json_string_value(json_object_get(root, "webSocketDebuggerUrl"));
    WebSocketAddress address;
    bool usable = found && ParseLoopbackWebSocketUrl(found, &address, error);
    if (usable) *url = found;
    else if (!found) *error = "the browser at " + host + ":" + std::to_string(port) + " names no webSocketDebuggerUrl";
    json_decref(root);
    return usable;
}

unsigned RemainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<unsigned>(left) : 0;
}

// Asks /json/version until it answers or the deadline passes; a process that ends meanwhile
// ends the wait at once.
bool WaitForWebSocketUrl(const std::string& host, INTERNET_PORT port, HANDLE process, Clock::time_point deadline,
                         std::string* url, std::string* error) {
    for (;;) {
        unsigned left = RemainingMs(deadline);
        if (QueryWebSocketUrl(host, port, left > 0 ? std::min(left, 2000u) : 1, url, error)) return true;
        if (process && WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
            *error = "the browser ended before it answered";
            return false;
        }
        if (RemainingMs(deadline) == 0) return false;
        Sleep(PollMs);
    }
}

std::wstring EnvironmentPath(const wchar_t* name) {
    wchar_t buffer[MAX_PATH];
    DWORD length = GetEnvironmentVariableW(name, buffer, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(buffer, length) : L"";
}

// Microsoft Edge first (every Windows 10 and 11 has it), then Google Chrome.
std::wstring FindInstalledBrowser() {
    const struct {
        const wchar_t* root;
        const wchar_t* relative;
    } candidates[] = {
        {L"ProgramFiles(x86)", L"\\Microsoft\\Edge\\Application\\msedge.exe"},
        {L"ProgramFiles", L"\\Microsoft\\Edge\\Application\\msedge.exe"},
        {L"ProgramW6432", L"\\Microsoft\\Edge\\Application\\msedge.exe"},
        {L"LOCALAPPDATA", L"\\Microsoft\\Edge\\Application\\msedge.exe"},
        {L"ProgramFiles", L"\\Google\\Chrome\\Application\\chrome.exe"},
        {L"ProgramFiles(x86)", L"\\Google\\Chrome\\Application\\chrome.exe"},
        {L"ProgramW6432", L"\\Google\\Chrome\\Application\\chrome.exe"},
        {L"LOCALAPPDATA", L"\\Google\\Chrome\\Application\\chrome.exe"},
    };
    for (const auto& candidate : candidates) {
        std::wstring root = EnvironmentPath(candidate.root);
        if (!root.empty() && FileExists(root + candidate.relative)) return root + candidate.relative;
    }
    return L"";
}

}  // namespace

// Sites are told of no remote control (navigator.webdriver stays false), as in the player's own
// browser; a list of Blink features the arguments already disable keeps its entries.
std::wstring WithoutAutomationFlag(const std::wstring& arguments) {
    const std::wstring name = L"--disable-blink-features=", feature = L"AutomationControlled";
    size_t at = arguments.rfind(name);
    if (at == std::wstring::npos) return arguments + (arguments.empty() ? L"" : L" ") + name + feature;
    std::wstring merged = arguments;
    merged.insert(at + name.size(), feature + L",");
    return merged;
}

std::wstring QuoteArgument(const std::wstring& argument) {
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

bool AppendSwitch(std::wstring* commandLine, const std::wstring& name, const std::wstring& value) {
    if (name.empty() || name[0] == L'-') return false;
    for (wchar_t c : name) {
        bool plain = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'-' ||
                     c == L'_' || c == L'.';
        if (!plain) return false;
    }
    *commandLine += L" --" + name;
    if (!value.empty()) *commandLine += L"=" + QuoteArgument(value);
    return true;
}

namespace {

// "PORT\n/devtools/browser/ID\n", written by the browser once it listens.
bool ReadActivePort(const std::wstring& profileDir, INTERNET_PORT* port) {
    std::string content;
    if (!ReadWholeFile(WithSeparator(profileDir) + L"DevToolsActivePort", &content, nullptr)) return false;
    size_t end = content.find('\n');
    if (end == std::string::npos) return false;  // still being written
    unsigned long value = std::strtoul(content.substr(0, end).c_str(), nullptr, 10);
    if (value == 0 || value > 65535) return false;
    *port = static_cast<INTERNET_PORT>(value);
    return true;
}

// Under Wine, a Linux browser (an ELF program) can be named too: it reads paths the Unix way.
bool IsLinuxProgram(const std::wstring& path) {
    std::string head;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char magic[4] = {};
    DWORD read = 0;
    bool elf = ReadFile(file, magic, sizeof magic, &read, nullptr) && read == 4 && std::memcmp(magic, "\x7F" "ELF", 4) == 0;
    CloseHandle(file);
    return elf;
}

// The Unix path of a Windows path through Wine's own export; empty outside Wine.
std::wstring WineUnixPath(const std::wstring& path) {
    using ToUnix = char*(CDECL*)(const wchar_t*);
    auto toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* unixPath = toUnix ? toUnix(path.c_str()) : nullptr;
    if (!unixPath) return L"";
    std::wstring result = Widen(unixPath);
    HeapFree(GetProcessHeap(), 0, unixPath);
    return result;
}

// True once nothing accepts connections on the port any more (or the limit passed).
bool WaitUntilPortCloses(const std::string& webSocketUrl, unsigned limitMs) {
    WebSocketAddress address;
    std::string error;
    if (!ParseLoopbackWebSocketUrl(webSocketUrl, &address, &error)) return true;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    do {
        WebSocket probe;
        if (!probe.Connect(address, 200, &error) && error.rfind("cannot connect", 0) == 0) return true;
        Sleep(PollMs);
    } while (RemainingMs(deadline) > 0);
    return false;
}

// A job that ends the browser and all its processes when the engine's last handle closes,
// also when the game ends without shutting the engine down.
HANDLE NewKillOnCloseJob() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return job;
}

// Asks the browser to quit through its protocol: without a reader thread, so this works at
// process exit as well.
void AskBrowserToClose(const std::string& webSocketUrl) {
    WebSocketAddress address;
    std::string error;
    if (!ParseLoopbackWebSocketUrl(webSocketUrl, &address, &error)) return;
    WebSocket socket;
    if (socket.Connect(address, 1000, &error)) socket.SendText("{\"id\":1,\"method\":\"Browser.close\",\"params\":{}}");
    socket.Shutdown();
}

DWORD ExitCodeOf(HANDLE process) {
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return code;
}

// A launched browser with no pipe: a Linux program under Wine.
bool StartPlain(const std::wstring& browser, std::wstring* commandLine, PROCESS_INFORMATION* started) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    return CreateProcessW(browser.c_str(), &(*commandLine)[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW | CREATE_SUSPENDED,
                          nullptr, nullptr, &startup, started) != FALSE;
}

// Whether a Windows program runs as 64-bit code, from its PE header; the C runtime's table of
// inherited descriptors holds handles as wide as the child's pointers, whatever the engine's are.
bool ProgramIs64Bit(const std::wstring& path) {
    bool wide = sizeof(void*) == 8;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return wide;
    IMAGE_DOS_HEADER dos = {};
    DWORD read = 0;
    DWORD signature = 0;
    IMAGE_FILE_HEADER header = {};
    if (ReadFile(file, &dos, sizeof dos, &read, nullptr) && read == sizeof dos && dos.e_magic == IMAGE_DOS_SIGNATURE &&
        SetFilePointer(file, dos.e_lfanew, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
        ReadFile(file, &signature, sizeof signature, &read, nullptr) && read == sizeof signature &&
        signature == IMAGE_NT_SIGNATURE && ReadFile(file, &header, sizeof header, &read, nullptr) && read == sizeof header)
        wide = header.Machine == IMAGE_FILE_MACHINE_AMD64 || header.Machine == IMAGE_FILE_MACHINE_ARM64 ||
               header.Machine == IMAGE_FILE_MACHINE_IA64;
    CloseHandle(file);
    return wide;
}

// The C runtime's inherited descriptors, as STARTUPINFO's lpReserved2 carries them:
// {int count; unsigned char flags[count]; HANDLE handles[count]}. Descriptors 0-2 stay closed;
// 3 (read) and 4 (write) are the browser's ends of the pipe.
std::vector<unsigned char> InheritedDescriptors(const PipeTransport::ChildEnds& ends, bool child64Bit) {
    const int count = 5;
    const unsigned char Open = 0x01, Pipe = 0x08;
    const size_t slot = child64Bit ? 8 : 4;
    const HANDLE handles[count] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, ends.read, ends.write};
    std::vector<unsigned char> block(sizeof(int) + count * (1 + slot), 0);
    std::memcpy(&block[0], &count, sizeof count);
    for (int fd = 0; fd < count; ++fd) {
        block[sizeof(int) + fd] = fd >= 3 ? Open | Pipe : 0;
        // Sign-extended (INVALID_HANDLE_VALUE stays -1) and little-endian: the low bytes first.
        long long value = static_cast<long long>(reinterpret_cast<intptr_t>(handles[fd]));
        std::memcpy(&block[sizeof(int) + count + fd * slot], &value, slot);
    }
    return block;
}

// Starts the browser with its pipe ends as descriptors 3 and 4, inheriting those two handles
// and nothing else of the game's. The inheritable copies exist only around this CreateProcess.
bool StartWithPipe(const std::wstring& browser, std::wstring* commandLine, const PipeTransport::ChildEnds& privateEnds,
                   PROCESS_INFORMATION* started) {
    PipeTransport::ChildEnds ends;
    ends.read = InheritableCopy(privateEnds.read);
    ends.write = InheritableCopy(privateEnds.write);
    struct CloseCopies {
        PipeTransport::ChildEnds& ends;
        ~CloseCopies() {
            if (ends.read) CloseHandle(ends.read);
            if (ends.write) CloseHandle(ends.write);
        }
    } closeCopies{ends};
    if (!ends.read || !ends.write) return false;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    HANDLE inherited[2] = {ends.read, ends.write};
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return false;
    bool ok = UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                        nullptr, nullptr) != FALSE;
    std::vector<unsigned char> descriptors = InheritedDescriptors(ends, ProgramIs64Bit(browser));
    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.cbReserved2 = static_cast<WORD>(descriptors.size());
    startup.StartupInfo.lpReserved2 = descriptors.data();
    startup.lpAttributeList = attributes;
    DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT;
    ok = ok && CreateProcessW(browser.c_str(), &(*commandLine)[0], nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                              &startup.StartupInfo, started);
    DWORD code = GetLastError();
    DeleteProcThreadAttributeList(attributes);
    SetLastError(code);
    return ok;
}

// The answer to the start-up query, by its id.
bool AnswersStartQuery(const std::string& message) {
    json_t* root = json_loadb(message.data(), message.size(), 0, nullptr);
    bool answers = json_integer_value(json_object_get(root, "id")) == StartQueryId && json_object_get(root, "result");
    json_decref(root);
    return answers;
}

}  // namespace

bool ReadBrowserSettings(const std::wstring& runtimeDir, BrowserSettings* settings, std::string* error) {
    *settings = BrowserSettings();
    std::wstring path = WithSeparator(runtimeDir) + L"devtools.json";
    std::string bytes;
    bool missing = false;
    if (!ReadWholeFile(path, &bytes, &missing)) {
        if (missing) return true;
        *error = "cannot read " + Narrow(path);
        return false;
    }
    json_error_t parseError;
    json_t* root = json_loadb(bytes.data(), bytes.size(), 0, &parseError);
    if (!json_is_object(root)) {
        *error = Narrow(path) + " is not a JSON object" + (root ? std::string() : std::string(": ") + parseError.text);
        json_decref(root);
        return false;
    }
    bool ok = true;
    auto readString = [&](const char* key, std::string* out) {
        json_t* value = json_object_get(root, key);
        if (!value) return;
        if (!json_is_string(value)) {
            *error = std::string("\"") + key + "\" in " + Narrow(path) + " must be a string";
            ok = false;
            return;
        }
        *out = json_string_value(value);
    };
    std::string browser, extra;
    readString("attach", &settings->attach);
    readString("browser", &browser);
    readString("extra-arguments", &extra);
    json_decref(root);
    if (!ok) return false;
    settings->browserPath = Widen(browser);
    settings->extraArguments = Widen(extra);
    if (!settings->attach.empty()) {
        std::string host;
        INTERNET_PORT port;
        if (!ParseAttachAddress(settings->attach, &host, &port, error)) return false;
    }
    return true;
}

BrowserProcess::~BrowserProcess() {
    if (!ProcessEnding()) Stop();  // at process exit the job ends the browser
}

bool BrowserProcess::Start(const BrowserSettings& settings, const std::wstring& profileDir, unsigned timeoutMs,
                           std::string* error) {
    std::string ignored;
    if (!error) error = &ignored;
    Stop();
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!settings.attach.empty()) {
        std::string host;
        INTERNET_PORT port;
        return ParseAttachAddress(settings.attach, &host, &port, error) &&
               WaitForWebSocketUrl(host, port, nullptr, deadline, &webSocketUrl_, error);
    }

    std::wstring browser = settings.browserPath.empty() ? FindInstalledBrowser() : settings.browserPath;
    if (browser.empty()) {
        *error = "neither Microsoft Edge nor Google Chrome is installed; name a browser in devtools.json";
        return false;
    }
    if (!FileExists(browser)) {
        *error = "the browser " + Narrow(browser) + " does not exist";
        return false;
    }
    std::wstring profile = WithoutSeparator(profileDir);
    int created = SHCreateDirectoryExW(nullptr, profile.c_str(), nullptr);
    if (created != ERROR_SUCCESS && created != ERROR_ALREADY_EXISTS) {
        *error = "cannot create the browser profile " + Narrow(profile);
        return false;
    }
    // A port file left by an earlier run would name a port nobody listens on any more.
    DeleteFileW((WithSeparator(profile) + L"DevToolsActivePort").c_str());

    // Wine cannot hand a Linux program the pipe's handles: it keeps the loopback port.
    bool linuxProgram = IsLinuxProgram(browser);
    std::wstring profileArgument = profile;
    if (linuxProgram) {
        profileArgument = WineUnixPath(profile);
        if (profileArgument.empty()) {
            *error = "the browser " + Narrow(browser) + " is not a Windows program";
            return false;
        }
    }
    std::wstring commandLine = QuoteArgument(browser) + L" --headless " +
                               (linuxProgram ? L"--remote-debugging-port=0" : L"--remote-debugging-pipe") +
                               L" --user-data-dir=" + QuoteArgument(profileArgument) + L" --no-first-run --no-default-browser-check";
    commandLine += L" " + WithoutAutomationFlag(settings.extraArguments);
    commandLine += L" about:blank";

    PipeTransport::ChildEnds childEnds;
    std::unique_ptr<PipeTransport> pipe;
    if (!linuxProgram && !(pipe = PipeTransport::Create(&childEnds, error))) return false;
    PROCESS_INFORMATION started = {};
    bool startedOk = pipe ? StartWithPipe(browser, &commandLine, childEnds, &started)
                          : StartPlain(browser, &commandLine, &started);
    DWORD startError = GetLastError();
    // The browser holds its own copies now: the pipe ends when it does.
    if (childEnds.read) CloseHandle(childEnds.read);
    if (childEnds.write) CloseHandle(childEnds.write);
    if (!startedOk) {
        *error = "the browser " + Narrow(browser) + " could not start (error " + std::to_string(startError) + ")";
        return false;
    }
    launched_ = true;
    process_ = started.hProcess;
    // Wine starts a Linux program at once and hands out no process (nor a usable thread handle):
    // it is ended through its protocol alone.
    if (process_) {
        job_ = NewKillOnCloseJob();
        if (job_ && !AssignProcessToJobObject(job_, process_)) {
            CloseHandle(job_);  // e.g. a browser that is in a job of its own: ended by Stop alone
            job_ = nullptr;
        }
        ResumeThread(started.hThread);
        CloseHandle(started.hThread);
    }
    if (pipe) {
        pipe_ = std::move(pipe);
        overPipe_ = true;
        if (WaitForPipeAnswer(browser, deadline, error)) return true;
        Stop();
        return false;
    }

    INTERNET_PORT port = 0;
    while (!ReadActivePort(profile, &port)) {
        if (process_ && WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) {
            *error = "the browser " + Narrow(browser) + " ended at start (exit code " + std::to_string(ExitCodeOf(process_)) + ")";
            Stop();
            return false;
        }
        if (RemainingMs(deadline) == 0) {
            *error = "the browser " + Narrow(browser) + " did not open its DevTools port in time";
            Stop();
            return false;
        }
        Sleep(PollMs);
    }
    if (!WaitForWebSocketUrl("127.0.0.1", port, process_, deadline, &webSocketUrl_, error)) {
        Stop();
        return false;
    }
    return true;
}

// Asks for the browser's version over the pipe and waits for the answer: the browser has
// started and speaks the protocol. Events before it are passed over.
bool BrowserProcess::WaitForPipeAnswer(const std::wstring& browser, Clock::time_point deadline, std::string* error) {
    if (!pipe_->SendText(std::string("{\"id\":") + std::to_string(StartQueryId) +
                         ",\"method\":\"Browser.getVersion\",\"params\":{}}")) {
        *error = "the browser " + Narrow(browser) + " does not read its DevTools pipe";
        return false;
    }
    for (;;) {
        std::string message, reason;
        bool dropped = false, timedOut = false;
        if (pipe_->ReadMessageWithin(std::min(RemainingMs(deadline), 500u), &message, &dropped, &reason, &timedOut)) {
            if (!dropped && AnswersStartQuery(message)) return true;
            continue;
        }
        if (!timedOut) {
            if (process_ && WaitForSingleObject(process_, 1000) == WAIT_OBJECT_0) {
                *error = "the browser " + Narrow(browser) + " ended at start (exit code " +
                         std::to_string(ExitCodeOf(process_)) + ")";
            } else {
                *error = "the browser " + Narrow(browser) + " closed its DevTools pipe before it answered";
            }
            return false;
        }
        if (RemainingMs(deadline) == 0) {
            *error = "the browser " + Narrow(browser) + " did not answer over its DevTools pipe in time";
            return false;
        }
    }
}

std::unique_ptr<MessageTransport> BrowserProcess::TakePipe() { return std::move(pipe_); }

void BrowserProcess::Stop() {
    bool running = launched_ && (!process_ || WaitForSingleObject(process_, 0) == WAIT_TIMEOUT);
    // The end of its pipe asks the browser to quit: here, or where the connection that took it
    // was closed.
    pipe_.reset();
    if (running && overPipe_ && process_) WaitForSingleObject(process_, PipeQuitWaitMs);
    if (running && !webSocketUrl_.empty()) {
        // Asked first, so the browser leaves its profile in order.
        AskBrowserToClose(webSocketUrl_);
        if (process_) WaitForSingleObject(process_, 2000);
        else WaitUntilPortCloses(webSocketUrl_, 5000);
    }
    if (process_) {
        TerminateProcess(process_, 0);  // fails harmlessly when it already ended
        WaitForSingleObject(process_, 5000);
        CloseHandle(process_);
        process_ = nullptr;
    }
    launched_ = false;
    overPipe_ = false;
    if (job_) {
        CloseHandle(job_);  // ends whatever the browser left running
        job_ = nullptr;
    }
    webSocketUrl_.clear();
}

}  // namespace devtools
