#pragma once
// Finding the browser the engine drives, as the engine's settings file ("devtools.json" in the
// runtime directory, beside libcef.dll) chooses:
//   {"attach": "127.0.0.1:9222"}        a browser already listening on that loopback port
//   {"browser": "C:\\path\\to\\msedge.exe"}  launch this one
//   {"extra-arguments": "--lang=ru"}     appended to a launched browser's command line
//   {} or no file                        launch Microsoft Edge or Google Chrome from their
//                                         standard install locations
// A launched browser runs headless with its own profile under <root_cache_path or runtime
// dir>\Userdata and is ended with the engine. A Windows browser is driven over a pipe pair
// (--remote-debugging-pipe): no port is opened that other local programs could reach. A Linux
// browser under Wine cannot take the pipe: it picks its DevTools port itself
// (--remote-debugging-port=0) and writes it into the profile's DevToolsActivePort file, which
// is read back.
#include <windows.h>

#include <chrono>
#include <memory>
#include <string>

#include "pipe_transport.h"

namespace devtools {

// One command-line argument quoted for CommandLineToArgvW, which the browsers parse by:
// backslashes double before a quote and at the end, and only there.
std::wstring QuoteArgument(const std::wstring& argument);
// The extra arguments with AutomationControlled added to the Blink features they disable (or a
// switch that disables it), so that pages do not see a browser under remote control.
std::wstring WithoutAutomationFlag(const std::wstring& arguments);
// Appends " --name" or " --name=VALUE" (the value quoted by QuoteArgument) to a command line.
// False, and nothing appended, for a name that is not a plain switch name (letters, digits,
// '-', '_' and '.', not starting with '-').
bool AppendSwitch(std::wstring* commandLine, const std::wstring& name, const std::wstring& value);

struct BrowserSettings {
    std::string attach;           // "host:port", loopback only; empty: launch
    std::wstring browserPath;     // empty: the standard locations
    std::wstring extraArguments;  // appended to the launch command line
};

// Reads <runtimeDir>\devtools.json. A missing file gives the defaults; a malformed one is an
// error (false, reason in *error), never a silent launch of something else.
bool ReadBrowserSettings(const std::wstring& runtimeDir, BrowserSettings* settings, std::string* error);

class BrowserProcess {
public:
    ~BrowserProcess();  // Stop()

    // Attaches or launches as the settings say. Over a port it asks http://host:port/json/version
    // for the browser's WebSocket URL; over a pipe it asks the browser its version. False with a
    // clear reason when no browser is found, it cannot start, or it does not answer within
    // timeoutMs.
    bool Start(const BrowserSettings& settings, const std::wstring& profileDir, unsigned timeoutMs,
               std::string* error);
    // Empty for a browser driven over its pipe.
    const std::string& WebSocketUrl() const { return webSocketUrl_; }
    bool OverPipe() const { return overPipe_; }
    // Started by this object, not attached to: its profile is the engine's own.
    bool Launched() const { return launched_; }
    // The started browser's pipe, for the connection to open; null over a port.
    std::unique_ptr<MessageTransport> TakePipe();
    // Ends a browser this object launched (an attached one is left running).
    void Stop();

private:
    bool WaitForPipeAnswer(const std::wstring& browser, std::chrono::steady_clock::time_point deadline,
                           std::string* error);

    bool launched_ = false;
    bool overPipe_ = false;
    std::unique_ptr<PipeTransport> pipe_;  // until the connection takes it
    HANDLE process_ = nullptr;  // null also for a Linux browser under Wine, which gives no handle
    HANDLE job_ = nullptr;  // ends the browser's processes with the engine, even after a crash
    std::string webSocketUrl_;
};

}  // namespace devtools
