#pragma once
// Calling conventions that matter on i686 (the host, the multiplayer client, other plug-ins).
// On x86_64 there is one convention, and these expand to nothing.
#if defined(__i386__)
#define ORV_THISCALL __thiscall
#define ORV_CDECL __cdecl
#define ORV_STDCALL __stdcall
#else
#define ORV_THISCALL
#define ORV_CDECL
#define ORV_STDCALL
#endif
