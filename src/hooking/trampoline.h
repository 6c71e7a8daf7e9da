#pragma once
// The trampoline of a hook: the instructions that the jump written at the target replaces,
// copied and fixed up to run from another address, followed by a jump back to the rest of the
// target. Pure computation over bytes and addresses, so the 32-bit rules can be checked from a
// 64-bit test as well.
#include <cstddef>
#include <cstdint>

#include "hooking/instruction_length.h"

constexpr size_t kPatchSize = 5;  // jmp rel32 written over the target's first bytes
// Up to five instructions start inside the patch; each grows to at most 16 bytes when moved,
// and the jump back takes 14 more.
constexpr size_t kTrampolineCapacity = 112;
constexpr size_t kMaxMovedInstructions = kPatchSize;

struct Trampoline {
    uint8_t code[kTrampolineCapacity];
    size_t size = 0;
    // Bytes of the target the trampoline stands for: it resumes there. Less than kPatchSize
    // only when the function ends early and padding fills the rest of the patch.
    size_t movedLength = 0;
    // Where each moved instruction starts, in the target and in the trampoline; used to move
    // a thread's instruction pointer between the two.
    size_t instructionCount = 0;
    uint8_t targetOffsets[kMaxMovedInstructions];
    uint8_t trampolineOffsets[kMaxMovedInstructions];
};

// Builds the trampoline for the code at `codeAddress` (its bytes in `code`, `available` of them
// readable) to run at `trampolineAddress`. False when the code cannot be moved: an instruction
// the decoder does not know, a function too short for the patch, loop/jecxz, a branch into the
// middle of a moved instruction, a call to the next instruction, or (on x86-64) a RIP-relative
// operand out of reach of the trampoline.
bool BuildTrampoline(const uint8_t* code, size_t available, uintptr_t codeAddress,
                     uintptr_t trampolineAddress, CpuMode mode, Trampoline& out);
