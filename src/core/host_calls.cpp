/*
 * Calls routines at the host's fixed addresses. Each address is cast to a function-pointer type
 * whose calling convention comes from call_conv.h, so on i686 the host's code receives its
 * arguments and this pointer the way it expects.
 */
#include "core/host_calls.h"

#include "core/call_conv.h"
#include "core/host_interface.h"

namespace {
using NotifyObjectGetter = void*(ORV_CDECL*)(int);
using NotifyMethodFn = void(ORV_THISCALL*)(void* self, int, int);
using NoArgumentsType = void(ORV_CDECL*)();
using IntArgumentType = void(ORV_CDECL*)(int);
}  // namespace

void NotifyHost() {
    void* object = reinterpret_cast<NotifyObjectGetter>(host::NotifyGetObject)(0);
    reinterpret_cast<NotifyMethodFn>(host::NotifyMethod)(object, 1, 1);
}

void ResetHostCursor() {
    host::At<uint32_t>(host::CursorFields + 0xC) = 0;
    host::At<uint32_t>(host::CursorFields + 0x10) = 0;
    reinterpret_cast<NoArgumentsType>(host::CursorCallFirst)();
    reinterpret_cast<NoArgumentsType>(host::CursorCallSecond)();
}

void ReportTextureFailure() { reinterpret_cast<IntArgumentType>(host::TextureFailure)(1); }
