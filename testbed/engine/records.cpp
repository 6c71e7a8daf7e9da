/*
 * Keeps one process-wide text log. Each Record call appends its line plus a newline under
 * RecordMutex, so lines from different threads never interleave. AllRecords hands back a copy of
 * the log.
 */
#include "records.h"

#include <cstdio>
#include <mutex>

namespace standin {
namespace {

std::mutex RecordMutex;
std::string Records;

}  // namespace

void Record(const std::string& line) {
    std::lock_guard<std::mutex> lock(RecordMutex);
    Records += line;
    Records += '\n';
}

std::string AllRecords() {
    std::lock_guard<std::mutex> lock(RecordMutex);
    return Records;
}

void ClearRecords() {
    std::lock_guard<std::mutex> lock(RecordMutex);
    Records.clear();
}

std::string Field(const char* name, const std::string& value) { return std::string(" ") + name + "=" + value; }

std::string Field(const char* name, long long value) { return Field(name, std::to_string(value)); }

std::string HexField(const char* name, uint64_t value) {
    char text[32];
    // %llx gives lowercase hex with no 0x prefix and no padding, e.g. 255 gives " name=ff".
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    return Field(name, std::string(text));
}

}  // namespace standin
