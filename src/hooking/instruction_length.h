#pragma once
// Length and layout of one x86 or x86-64 instruction: enough to copy whole instructions out of
// a function's first bytes and to find the fields that need fixing when the copy runs elsewhere.
// Decoding is pure data, so either instruction set can be decoded in either build.
#include <cstddef>
#include <cstdint>

enum class CpuMode { X86, X64 };

// The instruction set this module runs on.
constexpr CpuMode NativeCpuMode() {
#if defined(__x86_64__) || defined(_M_X64)
    return CpuMode::X64;
#else
    return CpuMode::X86;
#endif
}

struct InstructionLayout {
    uint8_t length = 0;        // whole instruction, prefixes included
    uint8_t opcodeMap = 0;     // 0: one-byte map, 1: 0F, 2: 0F 38, 3: 0F 3A
    uint8_t opcode = 0;        // the opcode byte within its map
    bool hasModRm = false;
    uint8_t modRm = 0;
    uint8_t dispOffset = 0;    // offset and size of the address displacement (0 = none)
    uint8_t dispSize = 0;
    uint8_t immOffset = 0;     // offset and size of the immediate, branch offsets included
    uint8_t immSize = 0;
    bool operandSize16 = false;  // 66 prefix in force (not overridden by REX.W)
    bool ripRelative = false;    // x86-64 [rip + disp32] operand

    uint8_t ModRmReg() const { return (modRm >> 3) & 7; }
};

// Decodes the instruction at `code`, reading at most `available` bytes. False when the bytes are
// not a complete instruction that this decoder knows.
bool DecodeInstruction(const uint8_t* code, size_t available, CpuMode mode, InstructionLayout& out);

// Length of the instruction at `code`, 0 when it cannot be decoded.
size_t InstructionLength(const uint8_t* code, size_t available, CpuMode mode);
