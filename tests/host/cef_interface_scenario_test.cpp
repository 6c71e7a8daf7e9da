// A "cef\libcef.dll" with every export of the engine interface but another binary interface
// (another engine's runtime left there by another program; the test library answers with the
// original engine's API hash and traps in every other entry point). With assets checking off the
// interface version refuses it with the existing message, nothing else of it is called, and the
// game goes on; with assets checking on the manifest's digest refuses it first, and the download
// puts the runtime's own library in its place.
#include <gtest/gtest.h>

#include <cstdlib>

#include "dialogs_seen.h"
#include "game_scenario.h"

using testsupport::ArtifactsDir;
using testsupport::BinDir;
using testsupport::GameScenario;
using namespace hosttest;

namespace {

const char TitleColor[] = "D1D1D1";  // light theme: dialog title bars and buttons
const int Frames = 60;

void CopyTree(const std::wstring& from, const std::wstring& to) {
    CreateDirectoryW(to.c_str(), nullptr);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((from + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) CopyTree(from + name + L"\\", to + name + L"\\");
        else CopyFileW((from + name).c_str(), (to + name).c_str(), FALSE);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

const std::wstring ForeignLibrary() { return BinDir() + L"testbed\\engine\\foreign_interface\\libcef.dll"; }

// The first dialog drawn, then the hot key pressed with nothing else on screen.
const char RefusalScript[] = "1 move 10 10\n1 waitdialog D1D1D1 1\n2 png refused\n2 boxes D1D1D1\n"
                             "2 click-box D1D1D1 73 77 18 22 0 0\n"  // the message's "Закрыть"
                             "4 waitstate 0\n5 keydown 160\n6 key 9\n8 keyup 160\n15 notifycalls\n"
                             "15 png after-hot-key\n";

// Runs the game with assets checking off, cef\libcef.dll being `library` (none: no cef
// folder) and the stand-in's variant file `variant`; returns the one message it showed.
DialogShape RefusedWith(const std::wstring& name, const std::wstring& library, const std::string& variant = "") {
    GameScenario game(name);
    game.InstallGame();
    game.InstallModule();
    game.WriteFile(L"orvelane.json", "{\"config\": {\"assets-checking\": false}}");
    game.WriteFile(L"script.txt", RefusalScript);
    if (!library.empty()) {
        CreateDirectoryW(game.Path(L"cef").c_str(), nullptr);
        EXPECT_TRUE(CopyFileW(library.c_str(), game.Path(L"cef\\libcef.dll").c_str(), FALSE));
        if (!variant.empty()) game.WriteFile(L"cef\\standin.txt", variant);
    }
    EXPECT_EQ(game.Run(L"--device-frame 1 --frames " + std::to_wstring(Frames)), 0) << "no crash";
    CopyFileW(game.Path(L"refused.png").c_str(), (ArtifactsDir() + name + L"-refused.png").c_str(), FALSE);
    EXPECT_EQ(game.Value("exit"), "clean");
    EXPECT_EQ(game.Value("wait_timeout"), "") << "the message was shown and closed";
    EXPECT_GE(game.Number("frame_body_calls"), Frames) << "the game went on";
    EXPECT_EQ(game.Value("notify_calls_now"), "0") << "the hot key opens nothing without an engine";
    std::vector<DialogShape> dialogs = DialogsSeen(game);
    EXPECT_EQ(dialogs.size(), 1u);
    return dialogs.empty() ? DialogShape() : dialogs[0];
}

TEST(ForeignEngineScenario, WithAssetsCheckingOffItsInterfaceVersionRefusesItWithTheMessageAndTheGameGoesOn) {
    DialogShape foreign = RefusedWith(L"foreign-engine", ForeignLibrary());
    // References for the message's text, which sets the dialog's width: the stand-in answering
    // another version shows "This version "libcef.dll" is not supported." (the engine suite
    // reads that text); no library at all shows "Could not load "libcef.dll".".
    DialogShape otherVersion =
        RefusedWith(L"foreign-engine-reference", BinDir() + L"testbed\\engine\\standin\\libcef.dll",
                    "hash=0123456789012345678901234567890123456789");
    DialogShape missing = RefusedWith(L"foreign-engine-missing", L"");
    EXPECT_EQ(foreign.buttons.size(), 1u) << "a message";
    EXPECT_EQ(foreign.title.width, otherVersion.title.width) << "the version message";
    EXPECT_NE(foreign.title.width, missing.title.width) << "not the load failure";
}

// Starts the test bed's file server for one test and stops it at the end.
class FileServer {
public:
    FileServer() { running_ = testsupport::StartFileServer(); }
    ~FileServer() {
        if (running_) {
            EXPECT_TRUE(testsupport::StopFileServer()) << "the file server did not stop";
        }
    }
    bool running() const { return running_; }

private:
    bool running_ = false;
};

TEST(ForeignEngineScenario, WithAssetsCheckingOnTheManifestDigestRefusesItFirstAndTheDownloadReplacesIt) {
    FileServer server;
    ASSERT_TRUE(server.running());
    GameScenario game(L"foreign-engine-repaired");
    game.InstallGame();
    game.InstallModule();
    const std::wstring runtime = BinDir() + L"testbed\\server\\runtime\\";
    CopyTree(runtime, game.Path(L"cef\\"));
    ASSERT_TRUE(CopyFileW(ForeignLibrary().c_str(), game.Path(L"cef\\libcef.dll").c_str(), FALSE));
    game.WriteFile(L"script.txt", "1 move 10 10\n1 waitdialog D1D1D1 2\n2 png prompt\n2 boxes D1D1D1\n"
                                  "2 click-box D1D1D1 73 77 18 22 0 0\n"  // "Обновить", on the left
                                  "4 waitengine\n5 waitstate 0\n7 png engine-started\n7 boxes D1D1D1\n");
    ASSERT_EQ(game.Run(L"--device-frame 1 --frames 40"), 0) << "no crash";
    CopyFileW(game.Path(L"prompt.png").c_str(), (ArtifactsDir() + L"foreign-engine-prompt.png").c_str(), FALSE);
    EXPECT_EQ(game.Value("wait_timeout"), "") << "the engine started";
    std::vector<DialogShape> dialogs = DialogsSeen(game);
    ASSERT_EQ(dialogs.size(), 1u) << "the download prompt, and no message after it";
    EXPECT_EQ(dialogs[0].buttons.size(), 2u) << "a question, not the version message";
    EXPECT_EQ(game.ReadFile(L"cef\\libcef.dll"), [&] {
        std::string bytes;
        testsupport::ReadFileBytes(runtime + L"libcef.dll", bytes);
        return bytes;
    }()) << "the runtime's own library replaced it";
    EXPECT_EQ(game.Value("exit"), "clean");
}

}  // namespace
