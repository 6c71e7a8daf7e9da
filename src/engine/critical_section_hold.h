#pragma once
// Holds a critical section for the life of a scope.
#include <windows.h>

class CriticalSectionHold {
public:
    explicit CriticalSectionHold(CRITICAL_SECTION* section) : section_(section) { EnterCriticalSection(section_); }
    ~CriticalSectionHold() { LeaveCriticalSection(section_); }
    CriticalSectionHold(const CriticalSectionHold&) = delete;
    CriticalSectionHold& operator=(const CriticalSectionHold&) = delete;

private:
    CRITICAL_SECTION* section_;
};
