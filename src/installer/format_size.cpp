#include "installer/format_size.h"

#include <cstdio>

std::string FormatSize(uint64_t bytes) {
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    constexpr int lastUnit = 4;
    // Single precision throughout, so that e.g. 1048575 stays "1024.0 KB" (the quotient is
    // below 1024 and only rounds up when printed).
    float value = static_cast<float>(static_cast<double>(bytes));
    int unit = 0;
    float next = value * 0.0009765625f;
    while (next >= 1.0f && unit < lastUnit) {
        value = next;
        ++unit;
        next *= 0.0009765625f;
    }
    char text[32];
    snprintf(text, sizeof text, "%0.1f %s", static_cast<double>(value), units[unit]);
    return text;
}
