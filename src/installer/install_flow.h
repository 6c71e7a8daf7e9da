#pragma once
// The install flow of the engine's runtime, run first by the worker thread: verify the files
// against the module's manifest, ask the user, make sure the disk has room, download what is
// missing while the installer window shows the progress, and report a failed download.
#include <atomic>
#include <cstdint>
#include <string>

// True when the engine may be loaded: verification is off, nothing had to be fetched, or every
// file was fetched and matched its digest. False when the manifest cannot be read, the user
// declined or cancelled, or the download failed. Worker thread only: it blocks while its
// questions are open and while the download runs.
bool InstallRuntime();

// The bytes the user may still write on the volume of a directory; false when they cannot be
// learned. The flow asks through this pointer, so that tests can stand in for the disk.
extern bool (*QueryFreeSpace)(const std::wstring& directory, uint64_t& freeBytes);
