/*
 * Shared helpers for tests that run under Wine. They turn the build's Unix paths (ORV_BIN_DIR,
 * ORV_SOURCE_DIR) into Z: paths and give per-process scratch folders. They also read and write
 * whole files, remove trees, run a process with a time limit and poll a condition. The file server
 * is driven through a shell control script: it reports through a "<command>.done" file, and its
 * URL is passed on through the ORV_SERVER_URL environment variable, which StartFileServer sets and
 * FileServerUrl reads.
 */
#include "test_support.h"

#include <shellapi.h>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace testsupport {
namespace {

std::wstring UnixToWindows(const char* unixPath) {
    std::wstring out = L"Z:";
    // Widens one byte at a time and swaps separators: "/b/x" becomes "Z:\b\x\".
    for (const char* p = unixPath; *p; ++p) out += (*p == '/') ? L'\\' : static_cast<wchar_t>(*p);
    // Always ends in a separator, so callers can append file names directly.
    if (out.back() != L'\\') out += L'\\';
    return out;
}

}  // namespace

std::wstring BinDir() { return UnixToWindows(ORV_BIN_DIR); }
std::wstring SourceDir() { return UnixToWindows(ORV_SOURCE_DIR); }

std::wstring ArtifactsDir() {
    std::wstring dir = BinDir() + L"artifacts\\";
    // CreateDirectoryW fails harmlessly when the folder exists, so each call can create it.
    CreateDirectoryW(dir.c_str(), nullptr);
    return dir;
}

ScratchDir::ScratchDir(const std::wstring& name) {
    std::wstring root = BinDir() + L"scratch\\";
    CreateDirectoryW(root.c_str(), nullptr);
    // The process id in the name keeps test processes that run at the same time apart. The tree is
    // removed first so leftovers from an earlier run are gone.
    path_ = root + name + L"-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
    RemoveTreeForTests(path_);
    CreateDirectoryW(path_.c_str(), nullptr);
}

ScratchDir::~ScratchDir() { RemoveTreeForTests(path_); }

bool ReadFileBytes(const std::wstring& path, std::string& out) {
    out.clear();
    // FILE_SHARE_WRITE lets this read a file that another process still has open for writing.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char buffer[65536];
    DWORD got = 0;
    bool ok = true;
    while ((ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr)) && got > 0) out.append(buffer, got);
    CloseHandle(file);
    return ok;
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    // CREATE_ALWAYS truncates an existing file. Empty bytes skip WriteFile and leave an empty
    // file.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = bytes.empty() || (WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                                written == bytes.size());
    CloseHandle(file);
    return ok;
}

bool FileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void RemoveTreeForTests(const std::wstring& path) {
    std::wstring dir = path;
    while (!dir.empty() && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = data.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring child = dir + L"\\" + name;
            // Clears read-only and similar attributes, which would otherwise stop the delete.
            SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
            // Directory reparse points are removed without going into them, so a link never leads
            // the removal outside the tree. Failures are ignored throughout.
            if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                RemoveTreeForTests(child);
            else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveDirectoryW(child.c_str());
            else
                DeleteFileW(child.c_str());
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    RemoveDirectoryW(dir.c_str());
}

int RunProcess(const std::wstring& exe, const std::wstring& args, const std::wstring& workDir, uint32_t timeoutMs) {
    std::wstring commandLine = L"\"" + exe + L"\" " + args;
    // CreateProcessW may write into its command line, so the line is copied into a writable
    // buffer.
    std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back(0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(exe.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        workDir.empty() ? nullptr : workDir.c_str(), &startup, &process))
        return -1;
    CloseHandle(process.hThread);
    DWORD code = static_cast<DWORD>(-1);
    // On timeout the process is killed with exit code 1, given up to 5 s to end, and -1 is
    // returned, the same as when it fails to start.
    if (WaitForSingleObject(process.hProcess, timeoutMs) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, 5000);
        CloseHandle(process.hProcess);
        return -1;
    }
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

bool WaitUntil(const std::function<bool()>& condition, unsigned limitMs, unsigned pollMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    // The condition is checked before the deadline, so it is always tried at least once, and a
    // success found after the deadline still counts.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
    return true;
}

bool ReadDevToolsActivePort(const std::wstring& profileDir, std::string* port, std::string* path) {
    std::string text;
    if (!ReadFileBytes(profileDir + L"DevToolsActivePort", text)) return false;
    // The file holds the port on its first line and the path on its second; a CR is removed only
    // from the path line.
    size_t line = text.find('\n');
    if (line == std::string::npos) return false;
    *port = text.substr(0, line);
    size_t end = text.find_first_of("\r\n", line + 1);
    *path = text.substr(line + 1, end == std::string::npos ? std::string::npos : end - line - 1);
    return !port->empty() && !path->empty();
}

std::string UnixPath(const std::wstring& windowsPath) {
    // Expects a path on the Z: drive, since the first two characters are dropped unchecked.
    std::string path = Narrow(windowsPath.substr(2));  // drop "Z:"
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return path;
}

bool StartUnixProgram(const std::wstring& program, const std::wstring& commandLine) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    std::wstring line = commandLine;
    // The handles Wine returns for a Unix program are not ours to close: closing them closed
    // whatever handle of this process had taken the same value (HKEY_LOCAL_MACHINE's, say).
    return CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
}

bool RunControlScript(const std::wstring& dir, const std::wstring& script, const std::wstring& command) {
    std::wstring done = dir + command + L".done";
    // Removed first so that a .done file left by an earlier command cannot count as this command's
    // answer.
    DeleteFileW(done.c_str());
    if (!StartUnixProgram(L"Z:\\bin\\sh", L"sh " + Widen(UnixPath(dir + script)) + L" " + command)) return false;
    std::string status;
    // Polls every 20 ms for up to 60 s until the .done file can be read, and succeeds only if it
    // holds exactly "ok\n".
    return WaitUntil([&] { return ReadFileBytes(done, status); }, 60000, 20) && status == "ok\n";
}

std::wstring FileServerDir() { return BinDir() + L"testbed\\server\\"; }

bool ReadFileServerUrl(std::string& url) {
    if (!ReadFileBytes(FileServerDir() + L"server-url", url) || url.compare(0, 7, "http://") != 0) return false;
    while (!url.empty() && (url.back() == '\n' || url.back() == '\r')) url.pop_back();
    return true;
}

bool StartFileServer() {
    std::string url;
    // Set in this process's environment, so FileServerUrl and any child process started afterwards
    // see the URL.
    return RunControlScript(FileServerDir(), L"server-ctl.sh", L"start") && ReadFileServerUrl(url) &&
           SetEnvironmentVariableA("ORV_SERVER_URL", url.c_str()) != FALSE;
}

bool StopFileServer() { return RunControlScript(FileServerDir(), L"server-ctl.sh", L"stop"); }

std::string FileServerUrl() {
    char url[256];
    DWORD length = GetEnvironmentVariableA("ORV_SERVER_URL", url, sizeof url);
    // GetEnvironmentVariableA returns 0 when the variable is unset and the size it needs when the
    // buffer is too small, so a URL of 256 bytes or more also gives an empty string.
    return length > 0 && length < sizeof url ? std::string(url, length) : std::string();
}

}  // namespace testsupport
