#pragma once
// The record of every call the stand-in receives (format: standin_control.h).
#include <cstdint>
#include <string>

namespace standin {

void Record(const std::string& line);
std::string AllRecords();
void ClearRecords();

// " name=value", for building record lines.
std::string Field(const char* name, const std::string& value);
std::string Field(const char* name, long long value);
std::string HexField(const char* name, uint64_t value);

}  // namespace standin
