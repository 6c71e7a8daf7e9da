#include "installer/download.h"

#include <winhttp.h>

#include <algorithm>
#include <cwchar>
#include <memory>

#include "core/overlay.h"
#include "core/server_address.h"

std::wstring FileServerBase;
DownloadProgressRecord DownloadProgress;
DWORD DownloadStallTimeout = 30000;

std::wstring FileServerAddress() {
    return FileServerBase.empty() ? WidenUtf8(ServerUrl() + "/orvelane/files/") : FileServerBase;
}

namespace {

// Bodies are gathered into blocks this large before they are written and hashed.
constexpr DWORD BlockSize = 1 << 20;
// A body that trickles in counts as stalled: less than this in a whole stall period.
constexpr uint64_t MinimumBytesPerStallPeriod = 4096;

void CountReceived(DownloadProgressRecord& progress, DWORD length) {
    uint64_t done = progress.doneBytes.fetch_add(length, std::memory_order_relaxed) + length;
    uint64_t total = progress.totalBytes.load(std::memory_order_relaxed);
    progress.fraction.store(total ? static_cast<float>(done) / static_cast<float>(total) : 0.0f,
                            std::memory_order_relaxed);
    progress.textDirty.store(true, std::memory_order_release);
}

bool DownloadFailed(DownloadProgressRecord& progress) {
    progress.currentIndex = 0;
    progress.totalBytes = 0;
    progress.fileCount = 0;
    progress.doneBytes = 0;
    progress.fraction = 0.0f;
    progress.textDirty.store(true, std::memory_order_release);
    return false;
}

DWORD ResponseStatus(HINTERNET request, DWORD& status) {
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return GetLastError();
    return 0;
}

// The announced length of the body, if the response has one.
bool ContentLength(HINTERNET request, uint64_t& length) {
    wchar_t text[32];
    DWORD size = sizeof text;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                             WINHTTP_NO_HEADER_INDEX))
        return false;
    wchar_t* end = nullptr;
    length = wcstoull(text, &end, 10);
    return end != text && *end == L'\0';
}

// WinHTTP's receive time-out ends a body that stops; this ends one that trickles, a byte now and
// then, which would hold the worker for ever.
class StallWatch {
public:
    // ERROR_WINHTTP_TIMEOUT when a stall period ended with too little received in it.
    DWORD Count(DWORD bytes) {
        bytes_ += bytes;
        ULONGLONG now = GetTickCount64();
        if (now - start_ < DownloadStallTimeout) return 0;
        if (bytes_ < MinimumBytesPerStallPeriod) return ERROR_WINHTTP_TIMEOUT;
        start_ = now;
        bytes_ = 0;
        return 0;
    }
private:
    ULONGLONG start_ = GetTickCount64();
    uint64_t bytes_ = 0;
};

// Streams the body of an answered request into the sink. A body longer than the sink's limit is
// refused before the excess is written: a server (or anyone between) cannot fill the disk.
DWORD ReceiveBody(HINTERNET request, DownloadSink& sink) {
    uint64_t announced = 0;
    bool hasLength = ContentLength(request, announced);
    if (hasLength && announced > sink.byteLimit) return ERROR_FILE_TOO_LARGE;

    std::unique_ptr<char[]> block(new (std::nothrow) char[BlockSize]);
    if (!block) return ERROR_NOT_ENOUGH_MEMORY;
    DWORD filled = 0;
    uint64_t received = 0;
    StallWatch periods;
    for (;;) {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request, &available)) return GetLastError();
        if (available == 0) break;  // the body is complete
        // One byte beyond the limit is enough to know the body is too long.
        uint64_t room = sink.byteLimit - received;  // received never passes the limit
        if (room < UINT64_MAX) ++room;
        uint64_t wanted = std::min<uint64_t>(std::min(available, BlockSize - filled), room);
        DWORD got = 0;
        if (!WinHttpReadData(request, block.get() + filled, static_cast<DWORD>(wanted), &got)) return GetLastError();
        if (received + got > sink.byteLimit) return ERROR_FILE_TOO_LARGE;
        filled += got;
        received += got;
        CountReceived(*sink.progress, got);
        if (DWORD error = periods.Count(got)) return error;
        if (filled == BlockSize) {
            if (DWORD error = WriteChunk(block.get(), filled, sink)) return error;
            filled = 0;
        }
    }
    if (DWORD error = WriteChunk(block.get(), filled, sink)) return error;

    // A connection closed early can look like the end of the body (Wine's WinHTTP reports it
    // so); the announced length tells the two apart.
    if (hasLength && announced != received) return ERROR_WINHTTP_CONNECTION_ERROR;
    return 0;
}

// Fetches one entry into its .part file and moves it to its name once its digest matched.
// Whatever fails leaves neither file behind.
bool FetchEntry(const DownloadEntry& entry, DownloadProgressRecord& progress) {
    std::wstring target = entry.directory + WidenUtf8(entry.fileName);
    std::wstring partial = target + PartialFileSuffix;
    // The file under the name was queued as missing or damaged; with checking off it would be
    // loaded as it is, so it goes before the transfer. A link there is removed, not followed.
    if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) RemoveFileNotFollowing(target);
    if (GetFileAttributesW(partial.c_str()) != INVALID_FILE_ATTRIBUTES) RemoveFileNotFollowing(partial);
    HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;

    DownloadSink sink{file, &progress, {}, entry.byteSize};
    DWORD result = HttpGetToFile(FileServerAddress() + WidenUtf8(entry.digest), sink);
    // Nothing that was fetched is kept unless it is exactly the file the manifest names.
    if (result == 0 && sink.digest.HexDigest() != entry.digest) result = ERROR_CRC;
    if (result == 0 && !SetFileTime(file, nullptr, nullptr, &entry.lastWriteTime)) result = GetLastError();
    if (result == 0 && !FlushFileBuffers(file)) result = GetLastError();
    if (!CloseHandle(file) && result == 0) result = GetLastError();
    if (result == 0 && MoveFileExW(partial.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    DeleteFileW(partial.c_str());
    return false;
}

}  // namespace

void DownloadProgressRecord::SetCurrentName(const std::string& name) {
    std::lock_guard<std::mutex> hold(nameLock_);
    currentName_ = name;
}

std::string DownloadProgressRecord::CurrentName() const {
    std::lock_guard<std::mutex> hold(nameLock_);
    return currentName_;
}

bool DownloadAll(const std::vector<DownloadEntry>& list) {
    DownloadProgressRecord& progress = DownloadProgress;
    uint64_t total = 0;
    for (const DownloadEntry& entry : list) total += entry.byteSize;
    progress.fileCount = static_cast<int32_t>(list.size());
    progress.totalBytes = total;
    progress.currentIndex = 0;
    progress.doneBytes = 0;
    progress.fraction = 0.0f;

    for (const DownloadEntry& entry : list) {
        progress.SetCurrentName(entry.fileName);
        progress.currentIndex.fetch_add(1);
        progress.textDirty.store(true, std::memory_order_release);
        if (!FetchEntry(entry, progress)) return DownloadFailed(progress);
    }
    return true;
}

DWORD HttpGetToFile(const std::wstring& address, DownloadSink& sink) {
    URL_COMPONENTS parts = {};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(address.c_str(), static_cast<DWORD>(address.size()), 0, &parts)) return GetLastError();
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.dwExtraInfoLength) path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;

    // The same agent as the engine's pages.
    static const std::wstring userAgent = WidenUtf8(Overlay().userAgent);
    HINTERNET session = WinHttpOpen(userAgent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session) return GetLastError();
    // WinHTTP's defaults, except that a body that stops arriving ends the transfer in bounded time.
    WinHttpSetTimeouts(session, 0, 60000, 30000, static_cast<int>(DownloadStallTimeout));
    // nPort is the port written in the address, or the scheme's own.
    HINTERNET connection = WinHttpConnect(session, host.c_str(), parts.nPort, 0);
    if (!connection) {
        DWORD error = GetLastError();
        WinHttpCloseHandle(session);
        return error;
    }

    DWORD result = 0;
    HINTERNET request = WinHttpOpenRequest(connection, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                           WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0);
    DWORD status = 0;
    if (!request || !WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(request, nullptr)) {
        result = GetLastError();
    } else if ((result = ResponseStatus(request, status)) == 0) {
        // An error page is not the file.
        result = status >= 200 && status < 300 ? ReceiveBody(request, sink) : ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    }

    if (request) WinHttpCloseHandle(request);
    WinHttpCloseHandle(connection);
    WinHttpCloseHandle(session);
    return result;
}

DWORD WriteChunk(const char* data, DWORD length, DownloadSink& sink) {
    if (length == 0) return 0;
    DWORD written = 0;
    if (!WriteFile(sink.file, data, length, &written, nullptr)) return GetLastError();
    if (written != length) return ERROR_WRITE_FAULT;
    sink.digest.Update(data, length);
    return 0;
}
