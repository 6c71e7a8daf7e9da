#include "bench_support.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace bench {
namespace {

std::wstring UnixToWindows(const char* unixPath) {
    std::wstring out = L"Z:";
    for (const char* p = unixPath; *p; ++p) out += (*p == '/') ? L'\\' : static_cast<wchar_t>(*p);
    if (out.back() != L'\\') out += L'\\';
    return out;
}

}  // namespace

double Now() {
    static const double ticksPerSecond = [] {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return static_cast<double>(frequency.QuadPart);
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / ticksPerSecond;
}

std::vector<double> TimeRuns(int count, const std::function<void()>& run) {
    std::vector<double> samples;
    for (int i = 0; i < count; ++i) {
        double start = Now();
        run();
        samples.push_back(Now() - start);
    }
    return samples;
}

double Best(std::vector<double> samples) { return *std::min_element(samples.begin(), samples.end()); }

double Median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    size_t n = samples.size();
    return n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
}

std::wstring BinDir() { return UnixToWindows(ORV_BIN_DIR); }
std::wstring SourceDir() { return UnixToWindows(ORV_SOURCE_DIR); }

std::string UnixBinDir() { return std::string(ORV_BIN_DIR) + "/"; }

double TimeUnixCommand(const std::string& command) {
    static int count = 0;
    std::wstring dir = BinDir() + L"bench-scratch\\";
    CreateDirectoryW(dir.c_str(), nullptr);
    std::string name = "unix-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++count);
    std::string unixDir = UnixBinDir() + "bench-scratch/";
    std::wstring result = dir + Widen(name) + L".result";
    std::string script =
        "PATH=/usr/sbin:/usr/bin:/sbin:/bin\n"
        "start=$(date +%s%N)\n"
        "( " + command + " ) >/dev/null 2>&1 </dev/null\n"
        "status=$?\n"
        "end=$(date +%s%N)\n"
        "echo \"$status $((end - start))\" >" + unixDir + name + ".part && mv " + unixDir + name + ".part " +
        unixDir + name + ".result\n";
    std::wstring scriptPath = dir + Widen(name) + L".sh";
    if (!WriteFileText(scriptPath, script)) return -1;
    std::wstring line = L"sh " + Widen(unixDir + name + ".sh");
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(L"Z:\\bin\\sh", &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return -1;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    std::string text;
    double waited = Now();
    while (!ReadFileText(result, text)) {
        if (Now() - waited > 60) return -1;
        Sleep(2);
    }
    DeleteFileW(result.c_str());
    DeleteFileW(scriptPath.c_str());
    int status = -1;
    long long nanoseconds = 0;
    if (sscanf(text.c_str(), "%d %lld", &status, &nanoseconds) != 2 || status != 0) return -1;
    return nanoseconds / 1e9;
}

ScratchDir::ScratchDir(const std::wstring& name) {
    std::wstring root = BinDir() + L"bench-scratch\\";
    CreateDirectoryW(root.c_str(), nullptr);
    path_ = root + name + L"\\";
    RemoveTree(path_);
    CreateDirectoryW(path_.c_str(), nullptr);
}

ScratchDir::~ScratchDir() { RemoveTree(path_); }

void RemoveTree(const std::wstring& path) {
    std::wstring dir = path;
    while (!dir.empty() && dir.back() == L'\\') dir.pop_back();
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = data.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring child = dir + L"\\" + name;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) RemoveTree(child);
            else DeleteFileW(child.c_str());
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    RemoveDirectoryW(dir.c_str());
}

bool ReadFileText(const std::wstring& path, std::string& text) {
    text.clear();
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char buffer[65536];
    DWORD got = 0;
    bool ok;
    while ((ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr)) && got > 0) text.append(buffer, got);
    CloseHandle(file);
    return ok;
}

bool WriteFileText(const std::wstring& path, const std::string& text) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = text.empty() ||
              (WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size());
    CloseHandle(file);
    return ok;
}

std::wstring Widen(const std::string& utf8) {
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], n);
    return out;
}

std::string Narrow(const std::wstring& wide) {
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &out[0], n, nullptr, nullptr);
    return out;
}

void Say(const char* bench, const char* format, ...) {
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    printf("%s: %s\n", bench, text);
    fflush(stdout);
}

void Verdict(const char* bench, const std::string& target, bool met) {
    Say(bench, "target %s: %s", target.c_str(), met ? "met" : "MISSED");
}

void Fail(const char* bench, const std::string& why) {
    Say(bench, "cannot run: %s", why.c_str());
    exit(2);
}

IDirect3DDevice9* CreateWindowedDevice(HWND window, UINT width, UINT height) {
    IDirect3D9* direct3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!direct3d) return nullptr;
    D3DPRESENT_PARAMETERS parameters = {};
    parameters.BackBufferWidth = width;
    parameters.BackBufferHeight = height;
    parameters.BackBufferFormat = D3DFMT_X8R8G8B8;
    parameters.BackBufferCount = 1;
    parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    parameters.hDeviceWindow = window;
    parameters.Windowed = TRUE;
    parameters.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    IDirect3DDevice9* device = nullptr;
    direct3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &parameters,
                           &device);
    direct3d->Release();
    return device;
}

}  // namespace bench
