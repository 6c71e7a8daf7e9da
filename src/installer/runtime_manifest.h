#pragma once
// The manifest of the engine's runtime files (resource 103) and their verification on disk:
// what is missing or damaged is queued in DownloadList for the download.
#include <windows.h>
#include <jansson.h>
#include <cstdint>
#include <string>
#include <vector>

// One runtime file to fetch.
struct DownloadEntry {
    std::string digest;     // the manifest's "hash"; also the file's name on the file server
    std::wstring directory; // where the file goes, with a trailing separator
    std::string fileName;   // UTF-8, as in the manifest
    uint64_t byteSize = 0;
    FILETIME lastWriteTime = {};
};

// The suffix of a runtime file while the download writes it.
extern const wchar_t PartialFileSuffix[];

// Files to fetch, in manifest order. Filled by VerifyRuntime, emptied by the install flow.
extern std::vector<DownloadEntry> DownloadList;

// Walks a directory object of the manifest (or an array holding one) against the directory
// `path` (trailing separator): repairs the directory structure and appends every file that is
// missing or differs to `list`. Files the manifest does not name are never touched, except the
// partial download of a manifest file (name + ".part"), which an interrupted download left and
// which is removed. A link in a manifest file's place is removed, never followed. Members whose
// names are not plain names are skipped: nothing outside `path` is touched.
void VerifyRuntime(const json_t* value, const std::wstring& path, std::vector<DownloadEntry>& list);

// True when a directory object of the manifest and everything below it is well formed: every
// name is a plain name (IsPlainName), every file object has a "hash" of 32 lower-case
// hexadecimal digits, a non-negative integer "size" and an integer "date", and every
// subdirectory is an array whose first element is a directory object.
bool ManifestIsValid(const json_t* directory);

// True for a name (UTF-8) that means one entry directly inside its directory on Windows: not
// empty, not "." or "..", no separator, drive or stream syntax, wildcard or control character,
// no trailing dot or space, not a reserved device name (CON, NUL, COM1, ... with any extension).
bool IsPlainName(const char* name);

struct DirectoryEntry {
    std::wstring name;
    DWORD attributes = 0;
    uint64_t size = 0;
};

// Creates the directory (trailing separator) if it is missing, then lists it without "." and
// "..". False when the listing cannot be started.
bool ListDirectory(const std::wstring& path, std::vector<DirectoryEntry>& entries);

// Removes a directory (no trailing separator) with everything below it. A directory link
// (junction or symbolic link), at the top or anywhere below, is removed itself and never
// entered: nothing outside the tree is touched. Single failures are ignored.
void RemoveTree(const std::wstring& path);

// Removes the file at a path, or the file link there, never what a link points to: an empty file
// of our own is moved over the name first and then deleted (Wine's DeleteFileW removes the
// target of a Unix link, not the link). False when nothing could be moved there (a directory,
// a file in use) and the path was left as it was.
bool RemoveFileNotFollowing(const std::wstring& path);

// A UTF-8 text of the manifest (a name, a digest) as UTF-16 for paths and addresses; "" for
// text that is not UTF-8.
std::wstring WidenUtf8(const std::string& text);

// MD5 of a file's content as 32 lower-case hexadecimal digits; "" when the file cannot be
// opened or read to its end.
std::string FileDigest(const std::wstring& path);
