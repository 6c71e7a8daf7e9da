// A Windows stand-in for Microsoft Edge and Google Chrome: started with a browser's command
// line, it starts Debian's chromium with the same arguments (the profile path made a Unix path,
// plus the switches this machine's chromium needs) and stays alive exactly as long as chromium
// runs, so the engine holds a real Windows process in its job. If this program is ended first
// (its job closed, TerminateProcess), a watcher beside chromium ends chromium.
//
// Started with --remote-debugging-pipe, it gets the engine's pipe as its C runtime descriptors 3
// and 4, which Wine cannot hand to a Linux program: chromium gets two FIFOs in the profile
// folder as its descriptors 3 and 4 instead, and two threads here copy the bytes both ways.
// The engine's end of the pipe closing closes chromium's descriptor 3, and chromium quits.
//
// It writes into the profile folder: launched-by.txt (its own path, to tell Edge from Chrome),
// chromium.pid, chromium.log and the FIFOs devtools-in and devtools-out.
#include <windows.h>
#include <shellapi.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/wide_text.h"
#include "inherited_pipe.h"

namespace {

const wchar_t ProfileSwitch[] = L"--user-data-dir=";
const wchar_t PipeSwitch[] = L"--remote-debugging-pipe";

// Wine's own translation; empty outside Wine.
std::string UnixPath(const std::wstring& path) {
    using ToUnix = char*(CDECL*)(const wchar_t*);
    auto toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* unixPath = toUnix ? toUnix(path.c_str()) : nullptr;
    if (!unixPath) return "";
    std::string result = unixPath;
    HeapFree(GetProcessHeap(), 0, unixPath);
    return result;
}

// A Unix path as a Windows one, through Wine's Z: drive.
std::wstring WindowsPath(const std::string& unixPath) {
    std::wstring path = L"Z:" + Widen(unixPath);
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    return path;
}

bool ReadAll(const std::wstring& path, std::string* out) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char chunk[512];
    DWORD read = 0;
    out->clear();
    while (ReadFile(file, chunk, sizeof chunk, &read, nullptr) && read > 0 && out->size() < 65536) out->append(chunk, read);
    CloseHandle(file);
    return true;
}

void WriteAll(const std::wstring& path, const std::string& text) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

// The Unix process id of this program. Wine opens files in its server, so /proc/self would be
// the server's; this process is the one whose command line (Wine shows the Windows one) holds
// our own profile argument.
std::string OwnUnixPid(const std::string& ownArgument) {
    std::string found;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(L"Z:\\proc\\*", &entry);
    if (search == INVALID_HANDLE_VALUE) return "";
    do {
        if (entry.cFileName[0] < L'0' || entry.cFileName[0] > L'9') continue;
        std::string line;
        if (!ReadAll(std::wstring(L"Z:\\proc\\") + entry.cFileName + L"\\cmdline", &line)) continue;
        if (line.find(ownArgument) == std::string::npos) continue;
        if (!found.empty()) return "";  // not ours alone
        found = Narrow(entry.cFileName);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return found;
}

bool UnixProcessAlive(const std::string& pid) {
    return GetFileAttributesW((L"Z:\\proc\\" + Widen(pid)).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string ShellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// One argument quoted as the Windows command line (and Wine's argv for a Unix program) reads it.
std::wstring Quote(const std::wstring& argument) {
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

struct Copy {
    HANDLE from;
    HANDLE to;
};

// Copies until the source ends, then closes the destination so that its reader sees the end.
DWORD WINAPI CopyBytes(void* parameter) {
    Copy* copy = static_cast<Copy*>(parameter);
    std::vector<char> chunk(64 * 1024);
    DWORD got = 0;
    while (ReadFile(copy->from, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) && got > 0) {
        DWORD put = 0;
        for (DWORD done = 0; done < got; done += put)
            if (!WriteFile(copy->to, chunk.data() + done, got - done, &put, nullptr) || put == 0) return 0;
    }
    CloseHandle(copy->to);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::string profile;
    std::string profileArgument;
    std::string arguments;
    bool pipeAsked = false;
    for (int i = 1; i < argc; ++i) {
        std::wstring argument = argv[i];
        if (argument == PipeSwitch) pipeAsked = true;
        if (argument.rfind(ProfileSwitch, 0) == 0) {
            profileArgument = Narrow(argument);
            profile = UnixPath(argument.substr(wcslen(ProfileSwitch)));
            if (profile.empty()) return 2;
            argument = ProfileSwitch + Widen(profile);
        }
        arguments += " " + ShellQuote(Narrow(argument));
    }
    std::string launcher = OwnUnixPid(profileArgument);
    if (profile.empty() || launcher.empty()) return 2;
    HANDLE engineRead = nullptr, engineWrite = nullptr;  // chromium's descriptors 3 and 4 as the engine made them
    if (pipeAsked && !InheritedPipe(&engineRead, &engineWrite)) return 5;
    std::string fifoIn = profile + "/devtools-in", fifoOut = profile + "/devtools-out";

    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring profileDir = WindowsPath(profile) + L"\\";
    WriteAll(profileDir + L"launched-by.txt", Narrow(self));
    std::wstring pidFile = profileDir + L"chromium.pid";
    DeleteFileW(pidFile.c_str());

    // The shell names its pid, starts the watcher and becomes chromium. Running as root here,
    // chromium needs --no-sandbox; the background services stay off on a machine without network.
    std::string fifos = pipeAsked ? "rm -f " + ShellQuote(fifoIn) + " " + ShellQuote(fifoOut) + " && mkfifo -m 600 " +
                                        ShellQuote(fifoIn) + " " + ShellQuote(fifoOut) + " && "
                                  : "";
    std::string pipeDescriptors = pipeAsked ? " 3<" + ShellQuote(fifoIn) + " 4>" + ShellQuote(fifoOut) : "";
    std::string script =
        fifos + "echo $$ >" + ShellQuote(profile + "/chromium.pid.part") + " && mv " + ShellQuote(profile + "/chromium.pid.part") +
        " " + ShellQuote(profile + "/chromium.pid") + "; (while kill -0 " + launcher +
        " 2>/dev/null; do sleep 0.2; done; kill $$ 2>/dev/null) & exec /usr/bin/chromium --no-sandbox"
        " --disable-background-networking --disable-component-update --disable-sync --disable-breakpad --mute-audio" +
        arguments + " >>" + ShellQuote(profile + "/chromium.log") + " 2>&1 </dev/null" + pipeDescriptors;
    std::wstring commandLine = Quote(L"Z:\\bin\\sh") + L" -c " + Quote(Widen(script));
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessW(L"Z:\\bin\\sh", &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
        return 3;
    if (started.hProcess) CloseHandle(started.hProcess);
    if (started.hThread) CloseHandle(started.hThread);

    std::string pid;
    for (int waited = 0; waited < 300 && !ReadAll(pidFile, &pid); ++waited) Sleep(100);
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == '\r')) pid.pop_back();
    if (pid.empty()) return 4;
    if (pipeAsked) {
        // Opened for reading and writing, a FIFO opens at once whoever is at its other end;
        // chromium's shell waits in its own opens until these are made.
        HANDLE toChromium = CreateFileW(WindowsPath(fifoIn).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        HANDLE fromChromium = CreateFileW(WindowsPath(fifoOut).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (toChromium == INVALID_HANDLE_VALUE || fromChromium == INVALID_HANDLE_VALUE) return 6;
        static Copy commands = {engineRead, toChromium}, replies = {fromChromium, engineWrite};
        CloseHandle(CreateThread(nullptr, 0, CopyBytes, &commands, 0, nullptr));
        CloseHandle(CreateThread(nullptr, 0, CopyBytes, &replies, 0, nullptr));
    }
    while (UnixProcessAlive(pid)) Sleep(100);
    return 0;
}
