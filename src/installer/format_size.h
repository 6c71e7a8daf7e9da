#pragma once
// Byte counts as the installer shows them: "158.8 MB".
#include <cstdint>
#include <string>

// One decimal and the largest unit (B, KB, MB, GB, TB; steps of 1024) that keeps the number
// at 1 or more; counts beyond 1024 TB stay in TB. At most 31 bytes.
std::string FormatSize(uint64_t bytes);
