// Trampoline construction as data: chosen code bytes at chosen addresses, for both instruction
// sets (the shipping 32-bit rules are checked here, since 32-bit code cannot run on this rig).
#include <gtest/gtest.h>

#include <vector>

#include "hooking/trampoline.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t kCode32 = 0x00401000;
constexpr uint64_t kTrampoline32 = 0x10000000;
constexpr uint64_t kCode64 = 0x00007FF600001000;
constexpr uint64_t kNear64 = kCode64 - 0x10000000;   // trampoline in reach of the code
constexpr uint64_t kFar64 = kCode64 + 0x100000000;   // 4 GB away: rel32 cannot reach

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}
Bytes Le32(uint32_t value) { return {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)}; }
Bytes Le64(uint64_t value) { return Cat({Le32(uint32_t(value)), Le32(uint32_t(value >> 32))}); }
// rel32 of an instruction of `length` bytes placed at offset `at` of the trampoline at `base`.
Bytes Rel(uint64_t base, size_t at, size_t length, uint64_t dest) { return Le32(uint32_t(dest - (base + at + length))); }
Bytes FarJump(uint64_t dest) { return Cat({{0xFF, 0x25, 0, 0, 0, 0}, Le64(dest)}); }

struct Built {
    bool ok;
    Trampoline trampoline;
    Bytes Code() const { return Bytes(trampoline.code, trampoline.code + trampoline.size); }
};

Built Build(CpuMode mode, const Bytes& code, uint64_t codeAddress, uint64_t trampolineAddress) {
    Built built;
    built.ok = BuildTrampoline(code.data(), code.size(), uintptr_t(codeAddress), uintptr_t(trampolineAddress), mode,
                               built.trampoline);
    return built;
}

TEST(Trampoline, CopiesOrdinaryPrologueAndJumpsBack) {
    // push ebp; mov ebp, esp; sub esp, 16 | mov eax, [ebp+8]
    Built b = Build(CpuMode::X86, {0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x10, 0x8B, 0x45, 0x08}, kCode32, kTrampoline32);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.Code(), Cat({{0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x10, 0xE9}, Rel(kTrampoline32, 6, 5, kCode32 + 6)}));
    EXPECT_EQ(b.trampoline.movedLength, 6u);
    ASSERT_EQ(b.trampoline.instructionCount, 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(b.trampoline.targetOffsets[i], Bytes({0, 1, 3})[i]);
        EXPECT_EQ(b.trampoline.trampolineOffsets[i], Bytes({0, 1, 3})[i]);
    }
}

TEST(Trampoline, RetargetsRelativeBranchesOnX86) {
    struct Case {
        const char* name;
        Bytes code;
        Bytes expected;
        size_t movedLength;
    };
    const uint64_t t = kTrampoline32;
    const Case cases[] = {
        {"call rel32", Cat({{0xE8}, Le32(0xFFB), {0x90}}),
         Cat({{0xE8}, Rel(t, 0, 5, 0x402000), {0xE9}, Rel(t, 5, 5, kCode32 + 5)}), 5},
        {"jcc rel8 becomes jcc rel32", {0x85, 0xC9, 0x74, 0x10, 0x8B, 0x01},
         Cat({{0x85, 0xC9, 0x0F, 0x84}, Rel(t, 2, 6, kCode32 + 4 + 0x10), {0x8B, 0x01, 0xE9}, Rel(t, 10, 5, kCode32 + 6)}), 6},
        {"jcc rel32 backwards", Cat({{0x0F, 0x8C}, Le32(uint32_t(-0x100)), {0x90}}),
         Cat({{0x0F, 0x8C}, Rel(t, 0, 6, kCode32 + 6 - 0x100), {0xE9}, Rel(t, 6, 5, kCode32 + 6)}), 6},
        {"jmp rel32 of an earlier hook", Cat({{0xE9}, Le32(0x100)}), Cat({{0xE9}, Rel(t, 0, 5, kCode32 + 5 + 0x100)}), 5},
        {"jmp rel8 before padding", {0xEB, 0x10, 0xCC, 0xCC, 0xCC}, Cat({{0xE9}, Rel(t, 0, 5, kCode32 + 2 + 0x10)}), 2},
        {"ret before padding", {0xC3, 0x90, 0x90, 0x90, 0x90}, {0xC3}, 1},
        {"jmp [abs32] of an import thunk", {0xFF, 0x25, 0x00, 0x20, 0x40, 0x00}, {0xFF, 0x25, 0x00, 0x20, 0x40, 0x00}, 6},
    };
    for (const Case& c : cases) {
        Built b = Build(CpuMode::X86, c.code, kCode32, kTrampoline32);
        ASSERT_TRUE(b.ok) << c.name;
        EXPECT_EQ(b.Code(), c.expected) << c.name;
        EXPECT_EQ(b.trampoline.movedLength, c.movedLength) << c.name;
    }
}

TEST(Trampoline, BranchesBetweenMovedInstructionsLandOnTheirCopies) {
    // inc eax; jnz back to the inc; nop; nop: the loop runs inside the trampoline.
    Built loop = Build(CpuMode::X86, {0x40, 0x75, 0xFD, 0x90, 0x90, 0xC3}, kCode32, kTrampoline32);
    ASSERT_TRUE(loop.ok);
    EXPECT_EQ(loop.Code(), Cat({{0x40, 0x0F, 0x85}, Le32(uint32_t(0 - 7)), {0x90, 0x90, 0xE9}, Rel(kTrampoline32, 9, 5, kCode32 + 5)}));

    // jmp over one nop to the next: the code after the jump is moved too.
    Built skip = Build(CpuMode::X86, {0xEB, 0x01, 0x90, 0x90, 0x90, 0xC3}, kCode32, kTrampoline32);
    ASSERT_TRUE(skip.ok);
    EXPECT_EQ(skip.Code(), Cat({{0xE9}, Le32(1), {0x90, 0x90, 0x90, 0xE9}, Rel(kTrampoline32, 8, 5, kCode32 + 5)}));
    EXPECT_EQ(skip.trampoline.instructionCount, 4u);
}

TEST(Trampoline, RefusesCodeThatCannotMove) {
    struct Case {
        const char* name;
        CpuMode mode;
        Bytes code;
    };
    const Case cases[] = {
        {"loop", CpuMode::X86, {0xE2, 0xFE, 0x90, 0x90, 0x90, 0x90}},
        {"jecxz", CpuMode::X86, {0xE3, 0x02, 0x90, 0x90, 0x90, 0x90}},
        {"16-bit jmp", CpuMode::X86, {0x66, 0xE9, 0x10, 0x00, 0x90, 0x90}},
        {"ret before code", CpuMode::X86, {0xC3, 0x8B, 0xFF, 0x55, 0x8B, 0xEC}},
        {"jmp before code", CpuMode::X64, {0xEB, 0x10, 0x48, 0x89, 0xC8, 0xC3}},
        {"jmp into a moved instruction", CpuMode::X86, {0xEB, 0x01, 0xB8, 0x01, 0x00, 0x00, 0x00}},
        {"call to the next instruction", CpuMode::X86, {0xE8, 0, 0, 0, 0, 0x58}},
        {"unknown opcode", CpuMode::X86, {0x0F, 0x04, 0x90, 0x90, 0x90, 0x90}},
        {"not on x86-64", CpuMode::X64, {0x06, 0x90, 0x90, 0x90, 0x90, 0x90}},
        {"code ends before the patch", CpuMode::X86, {0x55, 0x8B, 0xEC}},
    };
    for (const Case& c : cases) {
        uint64_t code = c.mode == CpuMode::X86 ? kCode32 : kCode64;
        uint64_t trampoline = c.mode == CpuMode::X86 ? kTrampoline32 : kNear64;
        Built b = Build(c.mode, c.code, code, trampoline);
        EXPECT_FALSE(b.ok) << c.name;
        EXPECT_EQ(b.trampoline.size, 0u) << c.name;
    }
}

TEST(Trampoline, RebasesRipRelativeOperands) {
    // push rbx; cmp byte [rip-0x10], 0: the immediate after the displacement counts in the
    // instruction's end, from which the displacement is taken.
    Bytes code = {0x40, 0x53, 0x80, 0x3D, 0xF0, 0xFF, 0xFF, 0xFF, 0x00, 0xC3};
    uint64_t operand = kCode64 + 9 - 0x10;
    Built near = Build(CpuMode::X64, code, kCode64, kNear64);
    ASSERT_TRUE(near.ok);
    EXPECT_EQ(near.Code(), Cat({{0x40, 0x53, 0x80, 0x3D}, Rel(kNear64, 2, 7, operand), {0x00, 0xE9}, Rel(kNear64, 9, 5, kCode64 + 9)}));

    // The same code with its trampoline 4 GB away: the operand is out of reach.
    EXPECT_FALSE(Build(CpuMode::X64, code, kCode64, kFar64).ok);
}

TEST(Trampoline, UsesAbsoluteFormsForFarBranchesOnX64) {
    // test ecx, ecx; je +0x10; mov rax, [rcx]
    Built jcc = Build(CpuMode::X64, {0x85, 0xC9, 0x74, 0x10, 0x48, 0x8B, 0x01}, kCode64, kFar64);
    ASSERT_TRUE(jcc.ok);
    EXPECT_EQ(jcc.Code(), Cat({{0x85, 0xC9, 0x75, 0x0E}, FarJump(kCode64 + 4 + 0x10), {0x48, 0x8B, 0x01}, FarJump(kCode64 + 7)}));
    EXPECT_EQ(jcc.trampoline.trampolineOffsets[2], 18);

    // call rel32: call [rip+2]; jmp over the address.
    Bytes call = Cat({{0xE8}, Le32(0x20), {0x90}});
    Built far = Build(CpuMode::X64, call, kCode64, kFar64);
    ASSERT_TRUE(far.ok);
    EXPECT_EQ(far.Code(), Cat({{0xFF, 0x15, 2, 0, 0, 0, 0xEB, 8}, Le64(kCode64 + 5 + 0x20), FarJump(kCode64 + 5)}));

    Built near = Build(CpuMode::X64, call, kCode64, kNear64);
    ASSERT_TRUE(near.ok);
    EXPECT_EQ(near.Code(), Cat({{0xE8}, Rel(kNear64, 0, 5, kCode64 + 5 + 0x20), {0xE9}, Rel(kNear64, 5, 5, kCode64 + 5)}));
}

}  // namespace
