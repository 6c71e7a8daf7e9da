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

// Files to fetch, in manifest order. Filled by VerifyRuntime, emptied by the install flow.
extern std::vector<DownloadEntry> DownloadList;

// Walks a directory object of the manifest (or an array holding one) against the directory
// `path` (trailing separator): repairs the directory structure and appends every file that is
// missing or differs to `list`. Files the manifest does not name are never touched.
void VerifyRuntime(const json_t* value, const std::wstring& path, std::vector<DownloadEntry>& list);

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

// A UTF-8 text of the manifest (a name, a digest) as UTF-16 for paths and addresses; "" for
// text that is not UTF-8.
std::wstring WidenUtf8(const std::string& text);

// MD5 of a file's content as 32 lower-case hexadecimal digits; "" when the file cannot be
// opened or read to its end.
std::string FileDigest(const std::wstring& path);
