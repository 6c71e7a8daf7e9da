#pragma once
// Fetching the queued runtime files from the product's file server over HTTP (WinHTTP), with
// the progress the installer window shows.
#include <windows.h>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "installer/md5.h"
#include "installer/runtime_manifest.h"

// Where the runtime files live: the product server (ServerUrl()) + "/orvelane/files/"; a
// file's address is this followed by its digest. FileServerBase, when set, is used instead.
extern std::wstring FileServerBase;
std::wstring FileServerAddress();

// Written by the download on the worker thread, read by the installer window on the render
// thread. Each number is read on its own; a momentary mix of old and new values only shows
// for one frame.
struct DownloadProgressRecord {
    std::atomic<int32_t> currentIndex{0};  // from 1; 0 before the first file
    std::atomic<uint64_t> totalBytes{0};
    std::atomic<int32_t> fileCount{0};
    std::atomic<uint64_t> doneBytes{0};    // received so far, over all files
    std::atomic<float> fraction{0.0f};     // doneBytes / totalBytes
    char progressText[2048] = {};          // the window's text; render thread only
    std::atomic<bool> textDirty{false};    // the values changed since progressText was made

    // The name of the file being fetched. Replaced by the worker while the window copies it,
    // so both go through a lock.
    void SetCurrentName(const std::string& name);
    std::string CurrentName() const;

private:
    mutable std::mutex nameLock_;
    std::string currentName_;
};

extern DownloadProgressRecord DownloadProgress;

// Where one transfer's body goes, and what it advances.
struct DownloadSink {
    HANDLE file;
    DownloadProgressRecord* progress;
    Md5 digest;  // of everything written to the file
    uint64_t byteLimit = UINT64_MAX;  // a longer body is refused as soon as it shows
};

// How long a transfer may receive nothing (or less than 4 KiB) before it fails, in
// milliseconds. Tests shorten it.
extern DWORD DownloadStallTimeout;

// Fetches every entry, front to back. Each body arrives in directory + fileName + ".part", is
// refused once it grows beyond the entry's byteSize, and is moved to directory + fileName, dated
// with lastWriteTime, only after it matched the entry's digest; a file that stood under that name
// before is removed first, since it was queued as missing or damaged. False at the first
// failure: the counters are reset and neither the partial file nor one under the final name is
// left. True for an empty list.
bool DownloadAll(const std::vector<DownloadEntry>& list);

// GET of an address into the sink. 0 when the whole body of a success response was written,
// otherwise a Win32 error code: the failing call's, ERROR_WINHTTP_INVALID_SERVER_RESPONSE for
// a status other than 2xx, ERROR_WINHTTP_CONNECTION_ERROR for a body cut short,
// ERROR_WINHTTP_TIMEOUT for one that stalls or trickles, ERROR_FILE_TOO_LARGE for one longer than the
// sink's byteLimit, or ERROR_NOT_ENOUGH_MEMORY.
DWORD HttpGetToFile(const std::wstring& address, DownloadSink& sink);

// Appends a block of the body to the sink's file and digest; 0 or WriteFile's error code.
DWORD WriteChunk(const char* data, DWORD length, DownloadSink& sink);
