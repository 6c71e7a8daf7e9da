/*
 * Returns the product server address, taken from the environment first in builds that define
 * ORV_SERVER_URL_FROM_ENVIRONMENT.
 */
#include "server_address.h"

#include <windows.h>

std::string ServerUrl() {
#ifdef ORV_SERVER_URL_FROM_ENVIRONMENT
    char url[256];
    DWORD length = GetEnvironmentVariableA("ORV_SERVER_URL", url, sizeof url);
    // Zero means unset or empty; a value that does not fit makes the call return the size it needs
    // (256 or more), so the built-in address is used.
    if (length > 0 && length < sizeof url) return std::string(url, length);
#endif
    return ORV_SERVER_URL;
}
