#pragma once
// The stand-in's variants ("standin.txt" beside the DLL, see standin_control.h) and the settings
// it was started with.
#include <cstddef>
#include <string>

namespace standin {

// The value of a key of "standin.txt", read now; empty when absent.
std::string Variant(const char* key);
size_t DownloadChunk();

// The user agent of the running engine (settings.user_agent).
void SetUserAgent(const std::wstring& agent);
std::wstring UserAgent();

}  // namespace standin
