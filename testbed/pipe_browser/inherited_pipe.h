#pragma once
// The DevTools pipe a browser is given as C-runtime descriptors 3 (commands in) and 4 (answers
// out), read from the runtime's table in STARTUPINFO:
// {int count; unsigned char flags[count]; HANDLE handles[count]}.
#include <windows.h>

#include <cstring>

inline bool InheritedPipe(HANDLE* read, HANDLE* write) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    int count = 0;
    if (!startup.lpReserved2 || startup.cbReserved2 < sizeof count) return false;
    std::memcpy(&count, startup.lpReserved2, sizeof count);
    if (count < 5 || count > 2048 || sizeof count + static_cast<size_t>(count) * (1 + sizeof(HANDLE)) > startup.cbReserved2)
        return false;
    const unsigned char* flags = startup.lpReserved2 + sizeof count;
    const unsigned char* handles = flags + count;
    const unsigned char Open = 0x01;
    std::memcpy(read, handles + 3 * sizeof(HANDLE), sizeof(HANDLE));
    std::memcpy(write, handles + 4 * sizeof(HANDLE), sizeof(HANDLE));
    return (flags[3] & Open) && (flags[4] & Open) && *read != INVALID_HANDLE_VALUE && *write != INVALID_HANDLE_VALUE;
}
