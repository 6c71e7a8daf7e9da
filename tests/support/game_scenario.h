#pragma once
// Runs the game stand-in with the module in a folder of its own, as a player's game folder,
// and reads back the report the stand-in wrote.
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace testsupport {

class GameScenario {
public:
    explicit GameScenario(const std::wstring& name);

    // Copies the game stand-in; sizeChange adds (or with a negative value removes) bytes at
    // the end of the file. `variant` names another build of the stand-in ("game_rebased").
    void InstallGame(long sizeChange = 0, const std::wstring& variant = L"game");
    // Copies the module under the given file name.
    void InstallModule(const std::wstring& fileName = L"orvelane.asi");
    // Copies an engine's library (a path below the build tree) to the game folder's cef\.
    bool InstallEngine(const std::wstring& libcefBelowBin);
    void WriteFile(const std::wstring& name, const std::string& bytes) const;
    std::string ReadFile(const std::wstring& name) const;
    bool HasFile(const std::wstring& name) const;
    std::wstring Path(const std::wstring& name = L"") const { return dir_ / name; }

    // Runs the game with its command-line options; returns its exit code (-1: did not end).
    int Run(const std::wstring& options, uint32_t timeoutMs = 60000);

    // Writes the stand-in's script.txt and runs the game with it; fails the test unless the game
    // ended with 0, every wait of the script ended, no script line was wrong and the exit was clean.
    void RunScript(const std::string& script, const std::wstring& options, uint32_t timeoutMs);
    // Fails the test unless the script saved the screenshot NAME.png; keeps it as an artifact.
    void KeepScreenshot(const std::wstring& name);

    // Values the stand-in reported under a key, in order; "" / 0 when absent.
    std::vector<std::string> Values(const std::string& key) const;
    std::string Value(const std::string& key) const;
    long long Number(const std::string& key) const;

private:
    ScratchDir dir_;
    std::multimap<std::string, std::string> report_;
    std::vector<std::pair<std::string, std::string>> ordered_;
};

}  // namespace testsupport
