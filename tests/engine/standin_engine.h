#pragma once
// Test access to the engine stand-in: installs it as the plugin folder + "cef\libcef.dll" in a scratch
// folder, and reaches its record and drive exports (testbed/engine/standin_control.h) once the
// module's loader has loaded it.
#include <windows.h>

#include <sstream>
#include <string>
#include <vector>

#include "../../testbed/engine/standin_control.h"
#include "engine/engine_library.h"
#include "test_support.h"

namespace standin_test {

// Copies the built library ("standin" or "missing_export") to <folder>cef\libcef.dll.
// The stand-in's threads keep its library mapped until they have ended; a test that installs
// a fresh copy at the same path waits for that after unloading (up to 20 s).
inline bool WaitUntilEngineUnmapped() {
    for (int i = 0; i < 2000 && GetModuleHandleW(L"libcef.dll"); ++i) Sleep(10);
    return GetModuleHandleW(L"libcef.dll") == nullptr;
}

inline bool InstallEngine(const std::wstring& folder, const wchar_t* variant = L"standin") {
    std::wstring cef = folder + L"cef\\";
    CreateDirectoryW(cef.c_str(), nullptr);
    std::wstring built = testsupport::BinDir() + L"testbed\\engine\\" + variant + L"\\libcef.dll";
    return CopyFileW(built.c_str(), (cef + L"libcef.dll").c_str(), FALSE) != FALSE;
}

// The stand-in's extra exports, from the loaded engine library.
class StandIn {
public:
    bool Bind() {
        HMODULE engine = EngineLibraryModule();
        if (!engine) return false;
        records_ = reinterpret_cast<StandInGetRecordsFunction>(GetProcAddress(engine, "StandIn_GetRecords"));
        clear_ = reinterpret_cast<StandInClearRecordsFunction>(GetProcAddress(engine, "StandIn_ClearRecords"));
        drive_ = reinterpret_cast<StandInDriveFunction>(GetProcAddress(engine, "StandIn_Drive"));
        query_ = reinterpret_cast<StandInQueryFunction>(GetProcAddress(engine, "StandIn_Query"));
        color_ = reinterpret_cast<StandInPageColorFunction>(GetProcAddress(engine, "StandIn_PageColor"));
        return records_ && clear_ && drive_ && query_ && color_;
    }

    std::string Records() const { return Copy([this](char* b, size_t n) { return records_(b, n); }); }
    // The record lines that start with prefix.
    std::vector<std::string> Lines(const std::string& prefix) const {
        std::vector<std::string> lines;
        std::istringstream in(Records());
        for (std::string line; std::getline(in, line);)
            if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
        return lines;
    }
    void ClearRecords() const { clear_(); }
    bool Drive(const std::string& command) const { return drive_(command.c_str()) == 1; }
    std::string Query(const std::string& question) const {
        return Copy([&](char* b, size_t n) { return query_(question.c_str(), b, n); });
    }
    uint32_t PageColor(const std::string& url) const { return color_(url.c_str()); }

private:
    template <typename Read>
    static std::string Copy(Read read) {
        size_t length = read(nullptr, 0);
        std::string text(length + 1, '\0');
        read(&text[0], text.size());
        text.resize(length);
        return text;
    }

    StandInGetRecordsFunction records_ = nullptr;
    StandInClearRecordsFunction clear_ = nullptr;
    StandInDriveFunction drive_ = nullptr;
    StandInQueryFunction query_ = nullptr;
    StandInPageColorFunction color_ = nullptr;
};

}  // namespace standin_test
