#pragma once
// Helpers shared by the test suites: paths between the build tree and Windows, scratch
// directories, files and child processes.
#include <windows.h>
#include <cstdint>
#include <functional>
#include <string>

#include "core/wide_text.h"

namespace testsupport {

// The build tree as a Windows path ("Z:\...\build\x64\"), with a trailing separator.
std::wstring BinDir();
// The source tree as a Windows path, with a trailing separator.
std::wstring SourceDir();
// Folder for screenshots and other files kept after the run; created on demand.
std::wstring ArtifactsDir();

// A fresh, empty directory under the build tree, removed when the object goes away.
class ScratchDir {
public:
    explicit ScratchDir(const std::wstring& name);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::wstring& Path() const { return path_; }  // ends with a separator
    std::wstring operator/(const std::wstring& name) const { return path_ + name; }
private:
    std::wstring path_;
};

bool ReadFileBytes(const std::wstring& path, std::string& out);
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);
bool FileExists(const std::wstring& path);
void RemoveTreeForTests(const std::wstring& path);

// Runs a program with a command line in a directory and waits up to timeoutMs.
// Returns the exit code, or -1 on failure to start / timeout (the process is then killed).
int RunProcess(const std::wstring& exe, const std::wstring& args, const std::wstring& workDir,
               uint32_t timeoutMs = 60000);

// A browser profile's DevToolsActivePort ("PORT\n/devtools/browser/ID\n", written once the
// browser listens): its port and WebSocket path; false while it is missing or incomplete.
bool ReadDevToolsActivePort(const std::wstring& profileDir, std::string* port, std::string* path);

// A Windows path below the build tree ("Z:\\...") as Unix programs see it.
std::string UnixPath(const std::wstring& windowsPath);
// Starts a Unix program (wine runs it, but cannot wait for it).
bool StartUnixProgram(const std::wstring& program, const std::wstring& commandLine);
// Runs a control script of the test bed ("sh <dir>SCRIPT COMMAND") and waits up to a minute for
// the result it writes to <dir>COMMAND.done; true when that is "ok".
bool RunControlScript(const std::wstring& dir, const std::wstring& script, const std::wstring& command);

// The test bed's file server (testbed/server: nginx and its fault upstream), on free loopback
// ports chosen at every start. Once it runs, its address ("http://127.0.0.1:PORT") is the
// environment variable ORV_SERVER_URL of this process and of every process started after it,
// which a test build of the module reads in place of its built-in server.
bool StartFileServer();
bool StopFileServer();
std::string FileServerUrl();  // empty before the first start
// The file server's folder in the build tree (server-ctl.sh, what it serves, its logs), with a
// separator.
std::wstring FileServerDir();
// The address the file server wrote at its start (its file server-url), without the line break;
// false when there is none.
bool ReadFileServerUrl(std::string& url);

// Polls the condition every pollMs until it holds or limitMs pass; true when it held. A hang
// guard, not a measurement.
bool WaitUntil(const std::function<bool()>& condition, unsigned limitMs = 30000, unsigned pollMs = 10);

using ::Narrow;
using ::Widen;

}  // namespace testsupport
