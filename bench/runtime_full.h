#pragma once
// The test runtime at its real sizes (target test_runtime_full): its folder, its manifest and
// its files.
#include <jansson.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

constexpr uint64_t RuntimeFullBytes = 166538171;

std::wstring RuntimeFullDir();  // trailing separator
// The manifest's "orvelane" object, or null (the target test_runtime_full was not built).
json_t* LoadRuntimeFullManifest();

// The fifteen files' paths relative to the runtime folder ("Resources/locales/en-US.pak"),
// and their digests, in manifest order.
struct RuntimeFile {
    std::string path, digest;
};
std::vector<RuntimeFile> RuntimeFullFiles(const json_t* manifest);

double MBps(uint64_t bytes, double seconds);

}  // namespace bench
