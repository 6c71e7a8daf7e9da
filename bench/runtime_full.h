#pragma once
// The test runtime at its real sizes (target test_runtime_full): its folder, its manifest and
// the reference throughput handed over on the command line.
#include <jansson.h>

#include <cstdint>
#include <string>

namespace bench {

constexpr uint64_t RuntimeFullBytes = 166538171;

std::wstring RuntimeFullDir();  // trailing separator
// The manifest's "orvelane" object, or null (the target test_runtime_full was not built).
json_t* LoadRuntimeFullManifest();

// "--reference-mbps N" on the command line, or 0 when not given.
double ReferenceMBps();

double MBps(uint64_t bytes, double seconds);

}  // namespace bench
