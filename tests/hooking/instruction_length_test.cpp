#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hooking/instruction_length.h"

namespace {

struct LengthCase {
    CpuMode mode;
    std::vector<uint8_t> bytes;  // the instruction, then a few bytes that must not be counted
    size_t length;               // 0: not decodable
    bool ripRelative;
};

constexpr CpuMode X86 = CpuMode::X86;
constexpr CpuMode X64 = CpuMode::X64;

std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
        text += ' ';
    }
    return text;
}

const LengthCase kCases[] = {
    // x86 prologues and common forms
    {X86, {0x55, 0x8B}, 1, false},                                      // push ebp
    {X86, {0x8B, 0xEC, 0x90}, 2, false},                                // mov ebp, esp
    {X86, {0x8B, 0xFF, 0x55}, 2, false},                                // mov edi, edi (hot-patch)
    {X86, {0x83, 0xEC, 0x10, 0x90}, 3, false},                          // sub esp, 16
    {X86, {0x81, 0xEC, 0x00, 0x01, 0x00, 0x00, 0x90}, 6, false},        // sub esp, 256
    {X86, {0x6A, 0xFF, 0x68}, 2, false},                                // push -1
    {X86, {0x68, 1, 2, 3, 4, 0x90}, 5, false},                          // push imm32
    {X86, {0x66, 0x68, 1, 2, 0x90, 0x90}, 4, false},                    // push imm16
    {X86, {0x64, 0xA1, 0, 0, 0, 0, 0x90}, 6, false},                    // mov eax, fs:[0]
    {X86, {0x67, 0xA1, 0x10, 0x00, 0x90, 0x90}, 4, false},              // mov eax, [moffs16]
    {X86, {0x8B, 0x44, 0x24, 0x04, 0x90}, 4, false},                    // mov eax, [esp+4]
    {X86, {0x8B, 0x04, 0x25, 1, 2, 3, 4, 0x90}, 7, false},              // SIB without base
    {X86, {0x8B, 0x84, 0x24, 1, 2, 3, 4, 0x90}, 7, false},              // [esp+disp32]
    {X86, {0x8B, 0x05, 1, 2, 3, 4, 0x90}, 6, false},                    // absolute on x86
    {X86, {0x8B, 0x85, 0xF8, 0xFE, 0xFF, 0xFF, 0x90}, 6, false},        // [ebp-0x108]
    {X86, {0x67, 0x8B, 0x46, 0x02, 0x90}, 4, false},                    // 16-bit [bp+2]
    {X86, {0x67, 0x8B, 0x06, 0x34, 0x12, 0x90}, 5, false},              // 16-bit [disp16]
    {X86, {0x0F, 0xB6, 0x45, 0x08, 0x90}, 4, false},                    // movzx eax, byte [ebp+8]
    {X86, {0x0F, 0x84, 1, 2, 3, 4, 0x90}, 6, false},                    // je rel32
    {X86, {0x66, 0x0F, 0x84, 1, 2, 0x90}, 5, false},                    // je rel16
    {X86, {0xE8, 1, 2, 3, 4, 0x90}, 5, false},                          // call rel32
    {X86, {0x66, 0xE9, 1, 2, 0x90}, 4, false},                          // jmp rel16
    {X86, {0x74, 0x05, 0x90}, 2, false},                                // je rel8
    {X86, {0x2E, 0x74, 0x05, 0x90}, 3, false},                          // hinted je
    {X86, {0xE3, 0x05, 0x90}, 2, false},                                // jecxz
    {X86, {0xF6, 0x45, 0x08, 0x01, 0x90}, 4, false},                    // test byte [ebp+8], 1
    {X86, {0xF6, 0xD0, 0x90}, 2, false},                                // not al: no immediate
    {X86, {0xF7, 0xC1, 1, 2, 3, 4, 0x90}, 6, false},                    // test ecx, imm32
    {X86, {0x66, 0xF7, 0xC1, 1, 2, 0x90}, 5, false},                    // test cx, imm16
    {X86, {0xC2, 0x08, 0x00, 0x90}, 3, false},                          // ret 8
    {X86, {0xC8, 0x10, 0x00, 0x00, 0x90}, 4, false},                    // enter 16, 0
    {X86, {0x9A, 1, 2, 3, 4, 5, 6, 0x90}, 7, false},                    // call far ptr16:32
    {X86, {0x69, 0xC0, 1, 2, 3, 4, 0x90}, 6, false},                    // imul eax, eax, imm32
    {X86, {0x6B, 0xC0, 0x08, 0x90}, 3, false},                          // imul eax, eax, 8
    {X86, {0xC7, 0x45, 0xFC, 1, 2, 3, 4, 0x90}, 7, false},              // mov dword [ebp-4], imm32
    {X86, {0x66, 0xC7, 0x45, 0xFC, 1, 2, 0x90}, 6, false},              // mov word [ebp-4], imm16
    {X86, {0xD9, 0x45, 0x08, 0x90}, 3, false},                          // fld dword [ebp+8]
    {X86, {0xF3, 0x0F, 0x10, 0x45, 0x08, 0x90}, 5, false},              // movss xmm0, [ebp+8]
    {X86, {0x66, 0x0F, 0x38, 0x00, 0xC1, 0x90}, 5, false},              // pshufb
    {X86, {0x66, 0x0F, 0x3A, 0x0F, 0xC1, 0x08, 0x90}, 6, false},        // palignr
    {X86, {0x0F, 0x0F, 0xC1, 0xB4, 0x90}, 4, false},                    // 3DNow! pfmul
    {X86, {0xF0, 0x0F, 0xB1, 0x0A, 0x90}, 4, false},                    // lock cmpxchg [edx], ecx
    {X86, {0x0F, 0xBA, 0xE0, 0x03, 0x90}, 4, false},                    // bt eax, 3
    {X86, {0xD4, 0x0A, 0x90}, 2, false},                                // aam
    {X86, {0x40, 0x90}, 1, false},                                      // inc eax
    {X86, {0xC5, 0xF8, 0x77, 0x90}, 3, false},                          // vzeroupper
    {X86, {0xC5, 0x45, 0x08, 0x90}, 3, false},                          // lds eax, [ebp+8]
    {X86, {0xC4, 0xE2, 0x79, 0x18, 0x45, 0x08, 0x90}, 6, false},        // vbroadcastss xmm0, [ebp+8]
    {X86, {0x62, 0x45, 0x08, 0x90}, 3, false},                          // bound eax, [ebp+8]
    {X86, {0x0F, 0x04}, 0, false},                                      // no such opcode
    {X86, {0xE8, 1, 2}, 0, false},                                      // cut short
    {X86, {0x66, 0x66, 0x66}, 0, false},                                // prefixes only

    // x86-64 prologues and common forms
    {X64, {0x48, 0x89, 0x5C, 0x24, 0x08, 0x90}, 5, false},              // mov [rsp+8], rbx
    {X64, {0x48, 0x83, 0xEC, 0x28, 0x90}, 4, false},                    // sub rsp, 40
    {X64, {0x40, 0x53, 0x90}, 2, false},                                // push rbx (REX)
    {X64, {0x41, 0x57, 0x90}, 2, false},                                // push r15
    {X64, {0x48, 0x8B, 0x05, 1, 2, 3, 4, 0x90}, 7, true},               // mov rax, [rip+d]
    {X64, {0x4C, 0x8D, 0x0D, 1, 2, 3, 4, 0x90}, 7, true},               // lea r9, [rip+d]
    {X64, {0x80, 0x3D, 1, 2, 3, 4, 0x00, 0x90}, 7, true},               // cmp byte [rip+d], 0
    {X64, {0xC7, 0x05, 1, 2, 3, 4, 5, 6, 7, 8, 0x90}, 10, true},        // mov dword [rip+d], imm32
    {X64, {0xF0, 0xFF, 0x05, 1, 2, 3, 4, 0x90}, 7, true},               // lock inc dword [rip+d]
    {X64, {0xFF, 0x25, 1, 2, 3, 4, 0x90}, 6, true},                     // jmp [rip+d]
    {X64, {0xFF, 0x15, 1, 2, 3, 4, 0x90}, 6, true},                     // call [rip+d]
    {X64, {0x8B, 0x04, 0x25, 1, 2, 3, 4, 0x90}, 7, false},              // [disp32] via SIB: absolute
    {X64, {0x41, 0x8B, 0x45, 0x08, 0x90}, 4, false},                    // mov eax, [r13+8]
    {X64, {0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8, 0x90}, 10, false},       // mov rax, imm64
    {X64, {0xB8, 1, 2, 3, 4, 0x90}, 5, false},                          // mov eax, imm32
    {X64, {0x66, 0xB8, 1, 2, 0x90}, 4, false},                          // mov ax, imm16
    {X64, {0x66, 0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8}, 11, false},       // REX.W beats 66
    {X64, {0x48, 0x66, 0xB8, 1, 2, 0x90}, 5, false},                    // REX not last: ignored
    {X64, {0x48, 0xC7, 0xC0, 1, 2, 3, 4, 0x90}, 7, false},              // mov rax, imm32
    {X64, {0x48, 0xA1, 1, 2, 3, 4, 5, 6, 7, 8, 0x90}, 10, false},       // mov rax, [moffs64]
    {X64, {0x67, 0xA1, 1, 2, 3, 4, 0x90}, 6, false},                    // mov eax, [moffs32]
    {X64, {0x48, 0x69, 0xC0, 1, 2, 3, 4, 0x90}, 7, false},              // imul rax, rax, imm32
    {X64, {0x48, 0xF7, 0xC1, 1, 2, 3, 4, 0x90}, 7, false},              // test rcx, imm32
    {X64, {0x66, 0x41, 0xC7, 0x00, 1, 2, 0x90}, 6, false},              // mov word [r8], imm16
    {X64, {0xF3, 0x48, 0xAB, 0x90}, 3, false},                          // rep stosq
    {X64, {0x0F, 0x05, 0x90}, 2, false},                                // syscall
    {X64, {0xE8, 1, 2, 3, 4, 0x90}, 5, false},                          // call rel32
    {X64, {0xE3, 0x05, 0x90}, 2, false},                                // jrcxz
    {X64, {0xC5, 0xF8, 0x77, 0x90}, 3, false},                          // vzeroupper
    {X64, {0xC5, 0xFA, 0x10, 0x05, 1, 2, 3, 4, 0x90}, 8, true},         // vmovss xmm0, [rip+d]
    {X64, {0xC4, 0xE3, 0x71, 0x0F, 0xC2, 0x08, 0x90}, 6, false},        // vpalignr
    {X64, {0x62, 0xF1, 0x7C, 0x48, 0x10, 0x45, 0x01, 0x90}, 7, false},  // vmovups zmm0, [rbp+64]
    {X64, {0x06}, 0, false},                                            // push es: gone on x86-64
    {X64, {0xD4, 0x0A}, 0, false},                                      // aam: gone on x86-64
    {X64, {0x48}, 0, false},                                            // REX alone
    {X64, {0x48, 0x8B, 0x05, 1, 2}, 0, false},                          // cut short
};

TEST(InstructionLength, DecodesTableOfInstructions) {
    for (const LengthCase& c : kCases) {
        InstructionLayout layout;
        bool decoded = DecodeInstruction(c.bytes.data(), c.bytes.size(), c.mode, layout);
        const char* mode = c.mode == X86 ? "x86" : "x64";
        EXPECT_EQ(decoded, c.length != 0) << mode << ": " << Hex(c.bytes);
        EXPECT_EQ(layout.length, c.length) << mode << ": " << Hex(c.bytes);
        EXPECT_EQ(layout.ripRelative, c.ripRelative) << mode << ": " << Hex(c.bytes);
        EXPECT_EQ(InstructionLength(c.bytes.data(), c.bytes.size(), c.mode), c.length);
    }
}

TEST(InstructionLength, FindsDisplacementAndImmediateFields) {
    // mov dword [rip+0x04030201], 0x08070605: the displacement comes before the immediate.
    const uint8_t store[] = {0xC7, 0x05, 1, 2, 3, 4, 5, 6, 7, 8};
    InstructionLayout layout;
    ASSERT_TRUE(DecodeInstruction(store, sizeof store, X64, layout));
    EXPECT_EQ(layout.dispOffset, 2);
    EXPECT_EQ(layout.dispSize, 4);
    EXPECT_EQ(layout.immOffset, 6);
    EXPECT_EQ(layout.immSize, 4);

    // hinted jne rel32: the branch offset is the immediate, after the prefix and the 0F map.
    const uint8_t branch[] = {0x3E, 0x0F, 0x85, 1, 2, 3, 4};
    ASSERT_TRUE(DecodeInstruction(branch, sizeof branch, X86, layout));
    EXPECT_EQ(layout.opcodeMap, 1);
    EXPECT_EQ(layout.opcode, 0x85);
    EXPECT_EQ(layout.immOffset, 3);
    EXPECT_EQ(layout.immSize, 4);

    // 15 bytes is the architectural limit, whatever the prefixes.
    std::vector<uint8_t> tooLong(17, 0x66);  // 14 prefixes, mov ax, imm16
    tooLong[14] = 0xB8;
    EXPECT_EQ(InstructionLength(tooLong.data(), tooLong.size(), X86), 0u);
}

}  // namespace
