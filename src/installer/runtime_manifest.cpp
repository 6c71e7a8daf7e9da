/*
 * Turns the runtime manifest into work for the download and keeps the runtime directory in the
 * shape the manifest describes. VerifyRuntime walks a manifest directory object and the matching
 * disk listing side by side. It replaces whatever blocks a subdirectory, removes stray
 * directories, links and partial downloads, and compares each file by size and then by MD5. Every
 * missing or differing file is appended to a list in manifest order. ManifestIsValid and
 * IsPlainName vet names, so nothing the manifest names can reach outside the given path.
 */
#include "installer/runtime_manifest.h"

#include <cstring>
#include <cwchar>
#include <memory>

#include "installer/md5.h"

std::vector<DownloadEntry> DownloadList;
const wchar_t PartialFileSuffix[] = L".part";

namespace {

// Files are hashed in blocks of 1 MiB, so memory use stays flat however large a runtime file is.
constexpr DWORD ReadBlockSize = 1 << 20;

bool IsDirectory(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
bool IsLink(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// The listing's entry for a manifest name, ignoring letter case as the file system does.
const DirectoryEntry* FindEntry(const std::vector<DirectoryEntry>& entries, const std::wstring& name) {
    for (const DirectoryEntry& entry : entries) {
        // CompareStringOrdinal with TRUE ignores case, so "Lib.dll" on disk matches "lib.dll" in
        // the manifest; the first matching entry wins.
        if (CompareStringOrdinal(entry.name.c_str(), -1, name.c_str(), -1, TRUE) == CSTR_EQUAL) return &entry;
    }
    return nullptr;
}

// A subdirectory of the manifest: whatever stands in its place that is not a plain directory
// (a file, or a link that would lead out of the runtime) is replaced by one. True when a plain
// directory is there afterwards.
bool PrepareSubdirectory(const DirectoryEntry* match, const std::wstring& fullPath) {
    // A file in the directory's place is deleted, and a directory link is removed itself, never
    // entered. CreateDirectoryW then fails harmlessly when a plain directory is already there, so
    // the attributes are read again to learn the outcome.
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
        // A directory standing where the manifest has a file is removed with everything below it
        // so the download can write the file.
        RemoveTree(fullPath);
        return true;
    }
    if (IsLink(match->attributes)) {  // a file link: whatever it points to is not the runtime's
        RemoveFileNotFollowing(fullPath);
        return true;
    }
    // Only a file of the right size is read: missing and truncated files cost no I/O.
    if (match->size != size) return true;
    // An unreadable file gives "" from FileDigest, which differs from any non-empty digest, so the
    // file is fetched again.
    return FileDigest(fullPath) != digest;
}

// Device names the system resolves in every directory, whatever the extension.
bool IsReservedDeviceName(const std::wstring& name) {
    // The base is the text before the first dot with trailing spaces dropped. For example, "nul
    // .txt" gives "nul ", then "nul", which matches NUL.
    std::wstring base = name.substr(0, name.find(L'.'));
    while (!base.empty() && base.back() == L' ') base.pop_back();
    static const wchar_t* const Reserved[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$", L"CLOCK$"};
    for (const wchar_t* reserved : Reserved) {
        if (CompareStringOrdinal(base.c_str(), -1, reserved, -1, TRUE) == CSTR_EQUAL) return true;
    }
    // COM1..COM9 and LPT1..LPT9, also with the superscript digits 1, 2 and 3.
    if (base.size() != 4) return false;
    std::wstring prefix = base.substr(0, 3);
    bool port = CompareStringOrdinal(prefix.c_str(), -1, L"COM", -1, TRUE) == CSTR_EQUAL ||
                CompareStringOrdinal(prefix.c_str(), -1, L"LPT", -1, TRUE) == CSTR_EQUAL;
    wchar_t digit = base[3];
    // Example: "com1.log" gives base "com1", prefix "com" and digit '1', so it is reserved, while
    // "COM0" is not, since '0' is outside 1..9.
    return port && ((digit >= L'1' && digit <= L'9') || digit == 0x00B9 || digit == 0x00B2 || digit == 0x00B3);
}

bool IsLowerHexDigest(const json_t* hash) {
    if (!json_is_string(hash) || json_string_length(hash) != 32) return false;
    const char* text = json_string_value(hash);
    for (size_t i = 0; i < 32; ++i) {
        if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f'))) return false;
    }
    return true;
}

// A file object needs a 32-digit lower-case hash, a non-negative integer size and an integer date.
// Other members are not looked at.
bool IsFileObject(const json_t* member) {
    const json_t* size = json_object_get(member, "size");
    return IsLowerHexDigest(json_object_get(member, "hash")) && json_is_integer(size) &&
           json_integer_value(size) >= 0 && json_is_integer(json_object_get(member, "date"));
}

// The listing's entry of a file that is neither a directory nor a link, or null.
const DirectoryEntry* FindPlainFile(const std::vector<DirectoryEntry>& entries, const std::wstring& name) {
    const DirectoryEntry* match = FindEntry(entries, name);
    return match && !IsDirectory(match->attributes) && !IsLink(match->attributes) ? match : nullptr;
}

// The manifest's "date" (seconds since 1970-01-01 UTC, low 32 bits) as a FILETIME.
FILETIME ManifestDateToFileTime(json_int_t date) {
    constexpr uint64_t TicksPerSecond = 10000000;
    constexpr uint64_t UnixEpochTicks = 116444736000000000;  // 1970-01-01 in FILETIME ticks
    // Only the low 32 bits of date are used, and each second is 10,000,000 ticks of 100 ns. For
    // example, date 86400 gives 864,000,000,000 plus the epoch ticks, which is one day after
    // 1970-01-01.
    uint64_t ticks = static_cast<uint64_t>(static_cast<uint32_t>(date)) * TicksPerSecond + UnixEpochTicks;
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(ticks);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return time;
}

}  // namespace

std::wstring WidenUtf8(const std::string& text) {
    int size = static_cast<int>(text.size());
    // MB_ERR_INVALID_CHARS makes a malformed sequence fail with 0 instead of inserting replacement
    // characters. An empty text also yields 0, and both return "".
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (length <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, &wide[0], length);
    return wide;
}

void VerifyRuntime(const json_t* value, const std::wstring& path, std::vector<DownloadEntry>& list) {
    if (!value) return;
    // A subdirectory is written as an array whose first element is its directory object, and the
    // same form is accepted at the top level.
    if (json_is_array(value)) value = json_array_get(value, 0);
    if (!json_is_object(value)) return;

    std::vector<DirectoryEntry> entries;
    // ListDirectory also creates the directory when it is missing, so a fresh install starts from
    // an empty listing.
    if (!ListDirectory(path, entries)) return;

    // jansson's iteration keeps the members in the order of the text.
    json_t* object = const_cast<json_t*>(value);
    for (void* it = json_object_iter(object); it; it = json_object_iter_next(object, it)) {
        const char* name = json_object_iter_key(it);
        const json_t* member = json_object_iter_value(it);
        // A name that is not plain is skipped before it is joined to the path, which keeps every
        // path below `path`.
        if (!IsPlainName(name)) continue;
        std::wstring wideName = WidenUtf8(name);
        const DirectoryEntry* match = FindEntry(entries, wideName);
        std::wstring fullPath = path + wideName;

        if (json_is_array(member)) {
            // Recursion passes the subdirectory with a trailing separator, the form ListDirectory
            // and the path joins expect.
            if (PrepareSubdirectory(match, fullPath)) VerifyRuntime(member, fullPath + L"\\", list);
            continue;
        }
        if (!json_is_object(member)) continue;

        // What an interrupted download left is never used: the file is fetched whole again.
        if (FindPlainFile(entries, wideName + PartialFileSuffix)) RemoveFileNotFollowing(fullPath + PartialFileSuffix);

        const json_t* hash = json_object_get(member, "hash");
        const json_t* size = json_object_get(member, "size");
        const json_t* date = json_object_get(member, "date");
        // These types are checked again here, so a member that fails the check is skipped rather
        // than read.
        if (!json_is_string(hash) || !json_is_integer(size) || !json_is_integer(date)) continue;

        uint64_t byteSize = static_cast<uint64_t>(json_integer_value(size));
        if (FileNeedsDownload(match, fullPath, json_string_value(hash), byteSize)) {
            // The entry keeps the manifest's UTF-8 name and the directory with its trailing
            // separator. The file's date becomes its FILETIME.
            list.push_back({json_string_value(hash), path, name, byteSize,
                            ManifestDateToFileTime(json_integer_value(date))});
        }
    }
}

bool IsPlainName(const char* name) {
    std::wstring wide = WidenUtf8(name ? name : "");
    // The limit counts UTF-16 units. WidenUtf8 returns "" for text that is not UTF-8, so that text
    // is rejected by the empty check.
    if (wide.empty() || wide.size() > 255) return false;  // empty, not UTF-8 or too long
    for (wchar_t c : wide) {
        // A code below 0x20 is a control character. The listed characters are separators, drive
        // and stream syntax, and wildcards.
        if (c < 0x20 || wcschr(L"<>:\"/\\|?*", c)) return false;
    }
    if (wide.back() == L'.' || wide.back() == L' ') return false;  // also "." and ".."
    return !IsReservedDeviceName(wide);
}

bool ManifestIsValid(const json_t* directory) {
    if (!json_is_object(directory)) return false;
    json_t* object = const_cast<json_t*>(directory);
    for (void* it = json_object_iter(object); it; it = json_object_iter_next(object, it)) {
        const json_t* member = json_object_iter_value(it);
        const char* name = json_object_iter_key(it);
        // A key whose strlen is shorter than jansson's key length holds an embedded NUL, and the
        // whole manifest is rejected.
        if (strlen(name) != json_object_iter_key_len(it) || !IsPlainName(name)) return false;
        bool valid = json_is_array(member) ? ManifestIsValid(json_array_get(member, 0))
                                           : json_is_object(member) && IsFileObject(member);
        if (!valid) return false;
    }
    return true;
}

bool RemoveFileNotFollowing(const std::wstring& path) {
    size_t separator = path.find_last_of(L'\\');
    if (separator == std::wstring::npos) return false;
    wchar_t standIn[MAX_PATH];
    // GetTempFileNameW with 0 creates an empty, uniquely named file in the same directory as the
    // target, so the move is a rename within one directory.
    if (!GetTempFileNameW(path.substr(0, separator + 1).c_str(), L"orv", 0, standIn)) return false;
    // Replacing the existing name swaps out the link itself. If that fails, the empty file is
    // deleted and the path is left as it was.
    if (!MoveFileExW(standIn, path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileW(standIn);
        return false;
    }
    return DeleteFileW(path.c_str()) != FALSE;
}

bool ListDirectory(const std::wstring& path, std::vector<DirectoryEntry>& entries) {
    entries.clear();
    CreateDirectoryW(path.c_str(), nullptr);
    WIN32_FIND_DATAW data;
    // The pattern is the path followed by "*", which is why the path must end in a separator.
    HANDLE find = FindFirstFileExW((path + L"*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
    // ERROR_FILE_NOT_FOUND means no match, which counts as an empty listing. Any other error is a
    // failure.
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
        // A directory link is removed with RemoveDirectoryW and never entered. A plain directory
        // is emptied by recursion, and a file or file link is deleted.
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
    // FILE_SHARE_READ alone makes the open fail while another handle writes the file, which yields
    // "".
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::string();

    std::unique_ptr<char[]> buffer(new (std::nothrow) char[ReadBlockSize]);
    Md5 md5;
    bool complete = false;
    // If the buffer could not be allocated, the loop never runs and complete stays false, so the
    // result is "".
    while (buffer) {
        DWORD got = 0;
        if (!ReadFile(file, buffer.get(), ReadBlockSize, &got, nullptr)) break;  // counts as different
        // ReadFile reports the end of the file as success with zero bytes, and only that marks the
        // digest as complete.
        if (got == 0) {
            complete = true;
            break;
        }
        md5.Update(buffer.get(), got);
    }
    CloseHandle(file);
    return complete ? md5.HexDigest() : std::string();
}
