#pragma once
// The C++ interface other plug-ins in the game process use: the export Orvelane_Get, returning
// the module's single COrvelane object. (The plain C interface, for every compiler, is
// host/orvelane_c.h with the export Orvelane_GetApi, declared at the end.) The object is valid from the module's load to its
// unload, the same pointer on every call, also before the browser engine is ready.
//
// Binary contract (the module is built with mingw-w64 GCC, Itanium C++ ABI):
// - Orvelane_Get: undecorated name, no arguments, __cdecl; returns the object pointer.
// - The object is a pointer to a table of nine function pointers, in the slot order below.
//   There is no destructor slot and no data behind the table pointer; never free the object.
// - i686: every slot is __thiscall: the object pointer in ECX, the other arguments on the
//   stack from right to left, removed by the callee. x86_64: the Windows x64 convention,
//   the object pointer as the first argument.
// - bool results are one byte (AL); only the low byte of the register is defined.
// - CreateView's client is a CefRefPtr passed by value. It is not trivially copyable, so it
//   travels by invisible reference: the caller makes the copy, passes its address, and
//   destroys (releases) it after the call returns. A C caller passes the address of a
//   variable that holds its CefClient pointer and keeps its own reference; the module takes
//   references of its own for as long as it needs the client.
// - CreateView's address is a CefString by const reference: the address of a
//   { UTF-16 characters, count of UTF-16 units } pair. The module only reads it and copies
//   what it keeps; the characters may live anywhere (a literal will do).
// - The client itself must be an object of the engine interface (engine/cef/cef_client.h)
//   as GCC lays it out: its interfaces derive virtually from CefBaseRefCounted. A plug-in
//   written in C makes its client in a small C++ file built with the same compiler.
//
// Every operation may be called on any thread and takes no lock of its own. OpenUrl and
// CreateView are meant for use once IsEngineReady returned true; before that OpenUrl does
// nothing and CreateView returns false.
#include "core/call_conv.h"

#ifdef __cplusplus

#include <cstdint>

#include "engine/cef/cef.h"

class COrvelane {
public:
    constexpr COrvelane() = default;
    COrvelane(const COrvelane&) = delete;
    COrvelane& operator=(const COrvelane&) = delete;

    // 0: always 0x0103090A.
    virtual uint32_t ORV_THISCALL GetVersionCode();
    // 1: always 0x0003090A.
    virtual uint32_t ORV_THISCALL GetVersionNumber();
    // 2: ProductVersion, "3.9-alpha", static.
    virtual const char* ORV_THISCALL GetVersionString();
    // 3: true once the browser manager exists.
    virtual bool ORV_THISCALL IsEngineReady();
    // 4: the overlay's state is anything but Hidden.
    virtual bool ORV_THISCALL IsOverlayVisible();
    // 5: the overlay's current state.
    virtual int32_t ORV_THISCALL GetState();
    // 6: stores the value as the overlay's state and nothing else: no host notification, no
    // opening step, no configuration save, no check of the value.
    virtual void ORV_THISCALL SetState(int32_t state);
    // 7: opens a new tab for the UTF-8 address (null: an empty address) and makes it active.
    virtual void ORV_THISCALL OpenUrl(const char* address);
    // 8: starts an off-screen browser for the caller's own client; it is not a tab. The
    // result tells whether the engine started creating it; OnAfterCreated of the client's
    // life-span handler announces it on the engine's thread.
    virtual bool ORV_THISCALL CreateView(CefRefPtr<CefClient> client, const CefString& address, int frameRate,
                                         uint32_t background);
};

extern "C" COrvelane* ORV_CDECL Orvelane_Get();

#include "host/orvelane_c.h"

// The plain C interface's table of that version, or null for 0 or a version this module does
// not know.
extern "C" const OrvelaneApi* ORVELANE_CALL Orvelane_GetApi(uint32_t version);

#else  // C

// The same object as a C plug-in sees it.
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

typedef struct COrvelane COrvelane;

// CefString's layout: UTF-16 units and their count.
typedef struct OrvelaneString {
    const wchar_t* str;
    size_t length;
} OrvelaneString;

typedef struct COrvelaneVtbl {
    uint32_t(ORV_THISCALL* GetVersionCode)(COrvelane* self);
    uint32_t(ORV_THISCALL* GetVersionNumber)(COrvelane* self);
    const char*(ORV_THISCALL* GetVersionString)(COrvelane* self);
    bool(ORV_THISCALL* IsEngineReady)(COrvelane* self);
    bool(ORV_THISCALL* IsOverlayVisible)(COrvelane* self);
    int32_t(ORV_THISCALL* GetState)(COrvelane* self);
    void(ORV_THISCALL* SetState)(COrvelane* self, int32_t state);
    void(ORV_THISCALL* OpenUrl)(COrvelane* self, const char* address);
    // client: the address of a variable holding the CefClient pointer (never null itself);
    // the caller's reference stays the caller's.
    bool(ORV_THISCALL* CreateView)(COrvelane* self, void* const* client, const OrvelaneString* address,
                                   int32_t frameRate, uint32_t background);
} COrvelaneVtbl;

struct COrvelane {
    const COrvelaneVtbl* vtbl;
};

typedef COrvelane*(ORV_CDECL* OrvelaneGetFunction)(void);

#endif
