#pragma once
// Executable slots for trampolines and relays. On x86-64 they come from blocks placed within
// reach of the hooked code, so that the 5-byte jump at the target and the re-based RIP-relative
// operands of the trampoline both fit in 32-bit displacements. Not thread-safe: the hook
// engine calls these under its lock.
#include <cstddef>
#include <cstdint>

constexpr size_t kCodeSlotSize = 128;
// Largest distance between a target and its slot on x86-64.
constexpr uint64_t kCodeSlotReach = 0x40000000;  // 1 GB

// A slot of kCodeSlotSize executable, writable bytes within reach of `target`; null when
// none can be had.
uint8_t* AllocateCodeSlot(const void* target);
void FreeCodeSlot(uint8_t* slot);
// Releases every block, whatever is still in use.
void FreeAllCodeSlots();
