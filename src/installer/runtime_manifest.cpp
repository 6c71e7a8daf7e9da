#include "installer/runtime_manifest.h"

#include <memory>

#include "installer/md5.h"

std::vector<DownloadEntry> DownloadList;

namespace {

constexpr DWORD ReadBlockSize = 1 << 20;

bool IsDirectory(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
bool IsLink(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// The listing's entry for a manifest name, ignoring letter case as the file system does.
const DirectoryEntry* FindEntry(const std::vector<DirectoryEntry>& entries, const std::wstring& name) {
    for (const DirectoryEntry& entry : entries) {
        if (CompareStringOrdinal(entry.name.c_str(), -1, name.c_str(), -1, TRUE) == CSTR_EQUAL) return &entry;
    }
    return nullptr;
}

// A subdirectory of the manifest: whatever stands in its place that is not a plain directory
// (a file, or a link that would lead out of the runtime) is replaced by one. True when a plain
// directory is there afterwards.
bool PrepareSubdirectory(const DirectoryEntry* match, const std::wstring& fullPath) {
    if (match && !IsDirectory(match->attributes)) {
        DeleteFileW(fullPath.c_str());
    } else if (match && IsLink(match->attributes)) {
        RemoveDirectoryW(fullPath.c_str());
    }
    CreateDirectoryW(fullPath.c_str(), nullptr);
    DWORD attributes = GetFileAttributesW(fullPath.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && IsDirectory(attributes) && !IsLink(attributes);
}

// True when a file of the manifest has to be fetched.
bool FileNeedsDownload(const DirectoryEntry* match, const std::wstring& fullPath, const char* digest,
                       uint64_t size) {
    if (!match) return true;
    if (IsDirectory(match->attributes)) {
        RemoveTree(fullPath);
        return true;
    }
    // Only a file of the right size is read: missing and truncated files cost no I/O.
    if (match->size != size) return true;
    return FileDigest(fullPath) != digest;
}

// The manifest's "date" (seconds since 1970-01-01 UTC, low 32 bits) as a FILETIME.
FILETIME ManifestDateToFileTime(json_int_t date) {
    constexpr uint64_t TicksPerSecond = 10000000;
    constexpr uint64_t UnixEpochTicks = 116444736000000000;  // 1970-01-01 in FILETIME ticks
    uint64_t ticks = static_cast<uint64_t>(static_cast<uint32_t>(date)) * TicksPerSecond + UnixEpochTicks;
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(ticks);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return time;
}

}  // namespace

std::wstring WidenUtf8(const std::string& text) {
    int size = static_cast<int>(text.size());
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (length <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, &wide[0], length);
    return wide;
}

void VerifyRuntime(const json_t* value, const std::wstring& path, std::vector<DownloadEntry>& list) {
    if (!value) return;
    if (json_is_array(value)) value = json_array_get(value, 0);
    if (!json_is_object(value)) return;

    std::vector<DirectoryEntry> entries;
    if (!ListDirectory(path, entries)) return;

    // jansson's iteration keeps the members in the order of the text.
    json_t* object = const_cast<json_t*>(value);
    for (void* it = json_object_iter(object); it; it = json_object_iter_next(object, it)) {
        const char* name = json_object_iter_key(it);
        const json_t* member = json_object_iter_value(it);
        std::wstring wideName = WidenUtf8(name);
        if (wideName.empty()) continue;
        const DirectoryEntry* match = FindEntry(entries, wideName);
        std::wstring fullPath = path + wideName;

        if (json_is_array(member)) {
            if (PrepareSubdirectory(match, fullPath)) VerifyRuntime(member, fullPath + L"\\", list);
            continue;
        }
        if (!json_is_object(member)) continue;

        const json_t* hash = json_object_get(member, "hash");
        const json_t* size = json_object_get(member, "size");
        const json_t* date = json_object_get(member, "date");
        if (!json_is_string(hash) || !json_is_integer(size) || !json_is_integer(date)) continue;

        uint64_t byteSize = static_cast<uint64_t>(json_integer_value(size));
        if (FileNeedsDownload(match, fullPath, json_string_value(hash), byteSize)) {
            list.push_back({json_string_value(hash), path, name, byteSize,
                            ManifestDateToFileTime(json_integer_value(date))});
        }
    }
}

bool ListDirectory(const std::wstring& path, std::vector<DirectoryEntry>& entries) {
    entries.clear();
    CreateDirectoryW(path.c_str(), nullptr);
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileExW((path + L"*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;  // empty
    do {
        if (wcscmp(data.cFileName, L".") == 0 || wcscmp(data.cFileName, L"..") == 0) continue;
        entries.push_back({data.cFileName, data.dwFileAttributes,
                           (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow});
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return true;
}

void RemoveTree(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if (IsLink(attributes)) {
        RemoveDirectoryW(path.c_str());  // the link only, not what it points to
        return;
    }
    std::vector<DirectoryEntry> entries;
    ListDirectory(path + L"\\", entries);
    for (const DirectoryEntry& entry : entries) {
        std::wstring child = path + L"\\" + entry.name;
        if (IsDirectory(entry.attributes) && IsLink(entry.attributes)) {
            RemoveDirectoryW(child.c_str());
        } else if (IsDirectory(entry.attributes)) {
            RemoveTree(child);
        } else {
            DeleteFileW(child.c_str());
        }
    }
    RemoveDirectoryW(path.c_str());
}

std::string FileDigest(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::string();

    std::unique_ptr<char[]> buffer(new (std::nothrow) char[ReadBlockSize]);
    Md5 md5;
    bool complete = false;
    while (buffer) {
        DWORD got = 0;
        if (!ReadFile(file, buffer.get(), ReadBlockSize, &got, nullptr)) break;  // counts as different
        if (got == 0) {
            complete = true;
            break;
        }
        md5.Update(buffer.get(), got);
    }
    CloseHandle(file);
    return complete ? md5.HexDigest() : std::string();
}
