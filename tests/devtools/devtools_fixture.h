#pragma once
// What the DevTools engine's tests share: the test bed's headless chromium, the page server
// with the test pages (testbed/pages), game folders with the DevTools engine, the system
// clipboard, and waiting without timed assertions (testsupport::WaitUntil).
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"

namespace testsupport {
class GameScenario;
}  // namespace testsupport
namespace devtools {
class ProtocolConnection;
}  // namespace devtools

namespace devtoolstest {

using testsupport::WaitUntil;

// Starts the test bed's chromium (once per test program; it is stopped when the program
// ends). Fails the current test when it does not start.
void RequireChromium();
// "127.0.0.1:PORT": the settings file's "attach" value for that chromium (its own choice of
// port, read from its profile).
std::string ChromiumAttachAddress();
// Its folder in the build tree (chromium-ctl.sh, its profile and logs), with a separator.
std::wstring ChromiumDir();
// The chromium program itself as a Windows path (Z:\...), for launching it from Windows.
std::wstring ChromiumProgram();

// Starts the test bed's nginx that serves the test pages (once per test program).
void RequirePageServer();
// http://127.0.0.1:PORT/pages/<name>, e.g. TestPageUrl("index.html").
std::string TestPageUrl(const std::string& name);

// The pids of the Unix processes whose command line holds the text (e.g. a profile folder).
std::vector<std::string> UnixProcessesNaming(const std::string& text);
// The TCP sockets those processes listen on ("127.0.0.1:PORT"), as ss reports them; empty when
// there is none. False in *ok when ss gave no answer.
std::vector<std::string> ListeningSocketsOf(const std::vector<std::string>& pids, bool* ok);
// Unix processes seen through Wine's Z:\proc: those whose command line contains the text (a
// browser profile's Unix path, say) and every process descended from them.
std::vector<int> UnixProcessTree(const std::string& commandLinePart);
// The state letter of a Unix process ('T': stopped by a signal), 0 when it is gone.
char UnixProcessState(int pid);
// Sends the signal ("STOP", "CONT", "KILL") to the processes with /bin/kill, which Wine starts
// but cannot wait for: the caller watches the states.
bool SignalUnixProcesses(const std::vector<int>& pids, const std::string& signal);

// A player's game folder for the game stand-in: the game, the module, the DevTools engine in
// its cef folder, attached to the test bed's chromium, and the module's settings file
// "orvelane.json" with `settings`. Fails the current test when the engine cannot be copied.
void InstallDevToolsGame(testsupport::GameScenario& game, const std::string& settings);

// Opens a blank page in the browser on the other end of the connection, evaluates the
// expression there and closes the page: the value as JSON, or "" when a step failed.
std::string EvaluateInNewPage(devtools::ProtocolConnection& connection, const std::string& expression);

// The Windows clipboard's text as another program reads and writes it (waiting briefly while
// one holds it); writing fails the current test when the clipboard cannot be opened.
std::wstring ReadSystemClipboard();
void WriteSystemClipboard(const std::wstring& text);

}  // namespace devtoolstest
