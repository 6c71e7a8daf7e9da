/*
 * Hands out fixed-size executable slots carved from page-sized blocks. Each block keeps its free
 * slots as a list threaded through the slots' own first bytes, plus a count of slots in use.
 * AllocateCodeSlot reuses the first block that has a free slot and lies within reach of the
 * target. Otherwise it asks the system for a new block near the target, searching downwards first
 * and then upwards in allocation-granularity steps. FreeCodeSlot returns a slot to its block and
 * releases the block when its count reaches zero, while FreeAllCodeSlots drops every block at
 * once.
 */
#include "hooking/code_memory.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "hooking/instruction_length.h"

namespace {

constexpr size_t kBlockSize = 0x1000;  // one page: 32 slots

struct CodeBlock {
    uint8_t* base;
    uint8_t* freeSlots;  // free slots, linked through their first bytes
    // Slots handed out and not yet freed; FreeCodeSlot releases the whole block when this falls
    // back to zero.
    size_t used;
};

std::vector<CodeBlock> Blocks;

uint8_t* NextFree(uint8_t* slot) {
    uint8_t* next;
    std::memcpy(&next, slot, sizeof next);
    return next;
}

void PushFree(CodeBlock& block, uint8_t* slot) {
    std::memcpy(slot, &block.freeSlots, sizeof block.freeSlots);
    block.freeSlots = slot;
}

// Measures to the block's far end, so every slot in it is within reach: a target above the block
// is measured from base, one below it from base + kBlockSize. On x86 a rel32 jump reaches any
// address, so every block qualifies.
bool BlockInReach(const uint8_t* base, const void* target) {
    if (NativeCpuMode() == CpuMode::X86) return true;
    uintptr_t lo = reinterpret_cast<uintptr_t>(base), at = reinterpret_cast<uintptr_t>(target);
    uint64_t distance = at > lo ? at - lo : lo + kBlockSize - at;
    return distance <= kCodeSlotReach;
}

uint8_t* TryAllocateAt(uintptr_t address) {
    return static_cast<uint8_t*>(VirtualAlloc(reinterpret_cast<void*>(address), kBlockSize,
                                              MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
}

// Walks the address space from `from` downwards, allocation by allocation, to the first free
// granule at or above `lowest`.
uint8_t* AllocateBelow(uintptr_t from, uintptr_t lowest, uintptr_t granularity) {
    // Aligns down and steps one granule lower, since VirtualAlloc places blocks on granularity
    // boundaries. Example: granularity 0x10000 and from 0x7FF612345678 give a first candidate of
    // 0x7FF612330000. The at < from test ends the walk if the subtraction wraps below zero.
    uintptr_t at = from - from % granularity - granularity;
    while (at >= lowest && at < from) {
        MEMORY_BASIC_INFORMATION info;
        if (!VirtualQuery(reinterpret_cast<void*>(at), &info, sizeof info)) break;
        if (info.State == MEM_FREE) {
            // A free granule that still fails to allocate is skipped, one granule at a time.
            if (uint8_t* block = TryAllocateAt(at)) return block;
            at -= granularity;
            continue;
        }
        uintptr_t allocation = reinterpret_cast<uintptr_t>(info.AllocationBase);
        // Stops when the granule below this allocation would fall under lowest; otherwise jumps
        // straight past the whole allocation.
        if (allocation < lowest + granularity) break;
        at = allocation - allocation % granularity - granularity;
    }
    return nullptr;
}

uint8_t* AllocateAbove(uintptr_t from, uintptr_t highest, uintptr_t granularity) {
    uintptr_t at = from - from % granularity + granularity;
    while (at <= highest && at > from) {
        MEMORY_BASIC_INFORMATION info;
        if (!VirtualQuery(reinterpret_cast<void*>(at), &info, sizeof info)) break;
        if (info.State == MEM_FREE) {
            if (uint8_t* block = TryAllocateAt(at)) return block;
            at += granularity;
            continue;
        }
        uintptr_t end = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
        // Resumes at the first granule boundary at or after the occupied region's end; at > from
        // ends the walk if that rounding wraps.
        at = (end + granularity - 1) / granularity * granularity;
    }
    return nullptr;
}

uint8_t* AllocateBlockNear(const void* target) {
    // Address zero lets the system choose where to place the block.
    if (NativeCpuMode() == CpuMode::X86) return TryAllocateAt(0);
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    uintptr_t granularity = system.dwAllocationGranularity;
    uintptr_t at = reinterpret_cast<uintptr_t>(target);
    uintptr_t minApp = reinterpret_cast<uintptr_t>(system.lpMinimumApplicationAddress);
    uintptr_t maxApp = reinterpret_cast<uintptr_t>(system.lpMaximumApplicationAddress);
    // Both bounds are clamped to the application address range, and highest leaves room for the
    // whole block so its last byte is still within kCodeSlotReach of the target.
    uintptr_t lowest = at > minApp + kCodeSlotReach ? at - kCodeSlotReach : minApp;
    uintptr_t highest = at < maxApp - kCodeSlotReach ? at + kCodeSlotReach - kBlockSize : maxApp - kBlockSize;
    if (uint8_t* block = AllocateBelow(at, lowest, granularity)) return block;
    return AllocateAbove(at, highest, granularity);
}

}  // namespace

uint8_t* AllocateCodeSlot(const void* target) {
    CodeBlock* chosen = nullptr;
    for (CodeBlock& block : Blocks)
        if (block.freeSlots && BlockInReach(block.base, target)) {
            chosen = &block;
            break;
        }
    if (!chosen) {
        uint8_t* base = AllocateBlockNear(target);
        if (!base) return nullptr;
        Blocks.push_back(CodeBlock{base, nullptr, 0});
        chosen = &Blocks.back();
        // Pushes slots from the top of the block down, so the list head ends at base and slots are
        // handed out in address order.
        for (size_t offset = kBlockSize; offset >= kCodeSlotSize; offset -= kCodeSlotSize)
            PushFree(*chosen, base + offset - kCodeSlotSize);
    }
    uint8_t* slot = chosen->freeSlots;
    chosen->freeSlots = NextFree(slot);
    ++chosen->used;
    // 0xCC is int3, so bytes the caller leaves unwritten trap instead of running stale code.
    std::memset(slot, 0xCC, kCodeSlotSize);
    return slot;
}

void FreeCodeSlot(uint8_t* slot) {
    for (size_t i = 0; i < Blocks.size(); ++i) {
        CodeBlock& block = Blocks[i];
        // A slot outside every block is ignored.
        if (slot < block.base || slot >= block.base + kBlockSize) continue;
        PushFree(block, slot);
        if (--block.used == 0) {
            VirtualFree(block.base, 0, MEM_RELEASE);
            Blocks.erase(Blocks.begin() + static_cast<ptrdiff_t>(i));
        }
        return;
    }
}

void FreeAllCodeSlots() {
    for (const CodeBlock& block : Blocks) VirtualFree(block.base, 0, MEM_RELEASE);
    Blocks.clear();
    Blocks.shrink_to_fit();
}
