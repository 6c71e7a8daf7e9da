/*
 * Sets up a throwaway game folder and runs game.exe in it. GameScenario owns a ScratchDir that
 * plays the game folder, and the Install methods copy build outputs into it. Run starts game.exe
 * with that folder as its working directory, then parses the report.txt it wrote into key/value
 * pairs. Value, Values and Number read only what the latest Run left, so calls must come in this
 * order: install, run, read.
 */
#include "game_scenario.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace testsupport {

GameScenario::GameScenario(const std::wstring& name) : dir_(name) {}

void GameScenario::InstallGame(long sizeChange, const std::wstring& variant) {
    std::string bytes;
    ReadFileBytes(BinDir() + L"testbed\\game\\" + variant + L".exe", bytes);
    if (sizeChange > 0) bytes.append(static_cast<size_t>(sizeChange), '\0');
    // A negative change trims from the end: -16 on a 4096-byte file writes 4080 bytes.
    if (sizeChange < 0) bytes.resize(bytes.size() - static_cast<size_t>(-sizeChange));
    WriteFileBytes(dir_ / L"game.exe", bytes);
}

void GameScenario::InstallModule(const std::wstring& fileName) {
    CopyFileW((BinDir() + L"src\\orvelane.asi").c_str(), (dir_ / fileName).c_str(), FALSE);
}

bool GameScenario::InstallEngine(const std::wstring& libcefBelowBin) {
    std::wstring cef = dir_ / L"cef\\";
    CreateDirectoryW(cef.c_str(), nullptr);
    // CreateDirectoryW's result is ignored, so an existing cef folder is reused; only the copy
    // decides the result.
    return CopyFileW((BinDir() + libcefBelowBin).c_str(), (cef + L"libcef.dll").c_str(), FALSE) != FALSE;
}

void GameScenario::WriteFile(const std::wstring& name, const std::string& bytes) const {
    WriteFileBytes(dir_ / name, bytes);
}

std::string GameScenario::ReadFile(const std::wstring& name) const {
    std::string bytes;
    ReadFileBytes(dir_ / name, bytes);
    return bytes;
}

bool GameScenario::HasFile(const std::wstring& name) const { return FileExists(dir_ / name); }

int GameScenario::Run(const std::wstring& options, uint32_t timeoutMs) {
    // Removed first so a run that writes no report cannot show the previous run's values.
    DeleteFileW((dir_ / L"report.txt").c_str());
    int code = RunProcess(dir_ / L"game.exe", options, dir_.Path(), timeoutMs);
    report_.clear();
    ordered_.clear();
    std::string text = ReadFile(L"report.txt");
    size_t start = 0;
    // Splits at each newline, and the last line may lack one. Each line is split at its first '=',
    // so "a=b=c" gives key "a" and value "b=c". Lines with no '=' are skipped, and a CR before the
    // newline stays in the value.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        size_t equals = line.find('=');
        if (equals != std::string::npos) {
            report_.emplace(line.substr(0, equals), line.substr(equals + 1));
            ordered_.emplace_back(line.substr(0, equals), line.substr(equals + 1));
        }
        start = end + 1;
    }
    return code;
}

void GameScenario::RunScript(const std::string& script, const std::wstring& options, uint32_t timeoutMs) {
    WriteFile(L"script.txt", script);
    // An ASSERT here returns from RunScript only, so the report checks below are skipped when the
    // exit code is wrong.
    ASSERT_EQ(Run(options, timeoutMs), 0);
    EXPECT_EQ(Value("wait_timeout"), "") << "a wait of the script never ended";
    EXPECT_EQ(Value("script_error"), "");
    EXPECT_EQ(Value("exit"), "clean");
}

void GameScenario::KeepScreenshot(const std::wstring& name) {
    EXPECT_EQ(Value("png_" + Narrow(name)), "1") << Narrow(name);
    // The copy is made even when the expectation above failed.
    CopyFileW((dir_ / name + L".png").c_str(), (ArtifactsDir() + name + L".png").c_str(), FALSE);
}

std::vector<std::string> GameScenario::Values(const std::string& key) const {
    std::vector<std::string> values;
    for (const auto& entry : ordered_)
        if (entry.first == key) values.push_back(entry.second);
    return values;
}

std::string GameScenario::Value(const std::string& key) const {
    auto it = report_.find(key);
    // With a repeated key, find returns one of its values; Values gives all of them in report
    // order.
    return it == report_.end() ? std::string() : it->second;
}

// Gives 0 both for an absent key and for a value that is not a number.
long long GameScenario::Number(const std::string& key) const { return std::atoll(Value(key).c_str()); }

}  // namespace testsupport
