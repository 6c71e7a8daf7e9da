#pragma once
// Finding the browser the engine drives, as the engine's settings file ("devtools.json" in the
// runtime directory, beside libcef.dll) chooses:
//   {"attach": "127.0.0.1:9222"}        a browser already listening on that loopback port
//   {"browser": "C:\\path\\to\\msedge.exe"}  launch this one
//   {"extra-arguments": "--lang=ru"}     appended to a launched browser's command line
//   {} or no file                        launch Microsoft Edge or Google Chrome from their
//                                         standard install locations
// A launched browser runs headless with its own profile under <root_cache_path or runtime
// dir>\Userdata, picks its DevTools port itself (--remote-debugging-port=0) and writes it into
// the profile's DevToolsActivePort file, which is read back; it is ended with the engine.
#include <windows.h>

#include <string>

namespace devtools {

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

    // Attaches or launches as the settings say, then asks http://host:port/json/version for
    // the browser's WebSocket URL. False with a clear reason when no browser is found, it
    // cannot start, or it does not answer within timeoutMs.
    bool Start(const BrowserSettings& settings, const std::wstring& profileDir, unsigned timeoutMs,
               std::string* error);
    const std::string& WebSocketUrl() const { return webSocketUrl_; }
    // Ends a browser this object launched (an attached one is left running).
    void Stop();

private:
    bool launched_ = false;
    HANDLE process_ = nullptr;  // null also for a Linux browser under Wine, which gives no handle
    HANDLE job_ = nullptr;  // ends the browser's processes with the engine, even after a crash
    std::string webSocketUrl_;
};

}  // namespace devtools
