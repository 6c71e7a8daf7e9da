/*
 * Reads key=value settings from a standin.txt file kept beside the module that contains this code,
 * and holds a user agent string that threads share under a mutex. Variant opens and reads the
 * whole file again on every call and returns the value of the first matching line. DownloadChunk
 * turns one such value into a number, with a fallback.
 */
#include "standin_config.h"

#include <windows.h>

#include <cstdlib>
#include <sstream>
#include <mutex>

namespace standin {
namespace {

std::mutex AgentMutex;
std::wstring Agent;

std::wstring OwnDirectory() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&OwnDirectory), &self);
    wchar_t path[MAX_PATH] = {};
    DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
    std::wstring directory(path, length);
    // The result keeps the trailing separator. With no separator, npos plus one wraps to zero,
    // giving an empty directory.
    return directory.substr(0, directory.find_last_of(L"\\/") + 1);
}

std::string ReadVariantFile() {
    std::wstring path = OwnDirectory() + L"standin.txt";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A missing or unopenable file reads as empty text, so every key then yields an empty string.
    if (file == INVALID_HANDLE_VALUE) return std::string();
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    CloseHandle(file);
    return text;
}

}  // namespace

std::string Variant(const char* key) {
    std::istringstream file(ReadVariantFile());
    std::string line, prefix = std::string(key) + "=";
    while (std::getline(file, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.compare(0, prefix.size(), prefix) == 0) return line.substr(prefix.size());
    }
    return std::string();
}

size_t DownloadChunk() {
    long chunk = std::atol(Variant("download_chunk").c_str());
    // An absent, non-numeric, zero or negative value (for example "download_chunk=abc" gives 0)
    // falls back to 16.
    return chunk > 0 ? static_cast<size_t>(chunk) : 16;
}

void SetUserAgent(const std::wstring& agent) {
    std::lock_guard<std::mutex> lock(AgentMutex);
    Agent = agent;
}

std::wstring UserAgent() {
    std::lock_guard<std::mutex> lock(AgentMutex);
    // An empty agent counts as unset, so SetUserAgent with an empty string restores the default.
    return Agent.empty() ? std::wstring(L"Orvelane engine stand-in") : Agent;
}

}  // namespace standin
