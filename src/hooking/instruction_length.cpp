#include "hooking/instruction_length.h"

namespace {

constexpr size_t kMaxInstructionLength = 15;

// What follows an opcode byte.
enum OperandFlags : uint16_t {
    kModRm = 1 << 0,
    kImm8 = 1 << 1,
    kImm16 = 1 << 2,
    kImmZ = 1 << 3,     // 16 or 32 bits by operand size
    kImmV = 1 << 4,     // 16, 32 or 64 bits by operand size (mov reg, imm)
    kRelZ = 1 << 5,     // near branch offset: 32 bits (16 with 66 on x86)
    kMoffs = 1 << 6,    // address-sized memory offset (mov eax, [moffs])
    kFarPtr = 1 << 7,   // segment:offset pointer
    kInvalid = 1 << 8,  // not decodable (prefixes and escapes never reach the tables)
    kNot64 = 1 << 9,    // no such instruction in 64-bit mode
};

// Two-letter names keep the tables in a 16 x 16 grid.
constexpr uint16_t __ = 0;
constexpr uint16_t M_ = kModRm;
constexpr uint16_t MB = kModRm | kImm8;
constexpr uint16_t MZ = kModRm | kImmZ;
constexpr uint16_t IB = kImm8;
constexpr uint16_t IW = kImm16;
constexpr uint16_t IZ = kImmZ;
constexpr uint16_t IV = kImmV;
constexpr uint16_t JZ = kRelZ;
constexpr uint16_t MO = kMoffs;
constexpr uint16_t EN = kImm16 | kImm8;  // enter
constexpr uint16_t XX = kInvalid;
constexpr uint16_t N6 = kNot64;
constexpr uint16_t M6 = kModRm | kNot64;
constexpr uint16_t B6 = kImm8 | kNot64;
constexpr uint16_t AP = kFarPtr | kNot64;

constexpr uint16_t kOneByteMap[256] = {
    //0   1   2   3   4   5   6   7   8   9   A   B   C   D   E   F
    M_, M_, M_, M_, IB, IZ, N6, N6, M_, M_, M_, M_, IB, IZ, N6, XX,  // 0
    M_, M_, M_, M_, IB, IZ, N6, N6, M_, M_, M_, M_, IB, IZ, N6, N6,  // 1
    M_, M_, M_, M_, IB, IZ, XX, N6, M_, M_, M_, M_, IB, IZ, XX, N6,  // 2
    M_, M_, M_, M_, IB, IZ, XX, N6, M_, M_, M_, M_, IB, IZ, XX, N6,  // 3
    __, __, __, __, __, __, __, __, __, __, __, __, __, __, __, __,  // 4 (REX on x64)
    __, __, __, __, __, __, __, __, __, __, __, __, __, __, __, __,  // 5
    N6, N6, M6, M_, XX, XX, XX, XX, IZ, MZ, IB, MB, __, __, __, __,  // 6
    IB, IB, IB, IB, IB, IB, IB, IB, IB, IB, IB, IB, IB, IB, IB, IB,  // 7 jcc rel8
    MB, MZ, MB | N6, MB, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_,  // 8
    __, __, __, __, __, __, __, __, __, __, AP, __, __, __, __, __,  // 9
    MO, MO, MO, MO, __, __, __, __, IB, IZ, __, __, __, __, __, __,  // A
    IB, IB, IB, IB, IB, IB, IB, IB, IV, IV, IV, IV, IV, IV, IV, IV,  // B
    MB, MB, IW, __, M6, M6, MB, MZ, EN, __, IW, __, __, IB, N6, __,  // C
    M_, M_, M_, M_, B6, B6, N6, __, M_, M_, M_, M_, M_, M_, M_, M_,  // D
    IB, IB, IB, IB, IB, IB, IB, IB, JZ, JZ, AP, IB, __, __, __, __,  // E
    XX, __, XX, XX, __, __, M_, M_, __, __, __, __, __, __, M_, M_,  // F (F6/F7 see below)
};

constexpr uint16_t kTwoByteMap[256] = {
    //0   1   2   3   4   5   6   7   8   9   A   B   C   D   E   F
    M_, M_, M_, M_, XX, __, __, __, __, __, XX, __, XX, M_, __, MB,  // 0 (0F 0F: 3DNow!)
    M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_,  // 1
    M_, M_, M_, M_, XX, XX, XX, XX, M_, M_, M_, M_, M_, M_, M_, M_,  // 2
    __, __, __, __, __, __, XX, __, XX, XX, XX, XX, XX, XX, XX, XX,  // 3 (38, 3A: escapes)
    M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_,  // 4
    M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_,  // 5
    M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_,  // 6
    MB, MB, MB, MB, M_, M_, M_, __, M_, M_, XX, XX, M_, M_, M_, M_,  // 7
    JZ, JZ, JZ, JZ, JZ, JZ, JZ, JZ, JZ, JZ, JZ, JZ, JZ, JZ, JZ, JZ,  // 8 jcc rel32
    M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_,  // 9
    __, __, __, M_, MB, M_, XX, XX, __, __, __, M_, MB, M_, M_, M_,  // A
    M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, MB, M_, M_, M_, M_, M_,  // B
    M_, M_, MB, M_, MB, MB, MB, M_, __, __, __, __, __, __, __, __,  // C
    M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_,  // D
    M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_,  // E
    M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_,  // F
};

// The three-byte maps are regular: 0F 38 xx takes a ModRM, 0F 3A xx a ModRM and an imm8.
uint16_t OperandFlagsOf(uint8_t map, uint8_t opcode) {
    switch (map) {
    case 0: return kOneByteMap[opcode];
    case 1: return kTwoByteMap[opcode];
    case 2: return M_;
    case 3: return MB;
    default: return XX;
    }
}

bool IsLegacyPrefix(uint8_t b) {
    switch (b) {
    case 0xF0: case 0xF2: case 0xF3:                        // lock, repne, rep
    case 0x2E: case 0x36: case 0x3E: case 0x26: case 0x64: case 0x65:  // segments
    case 0x66: case 0x67:                                   // operand and address size
        return true;
    default:
        return false;
    }
}

class Decoder {
public:
    Decoder(const uint8_t* code, size_t available, CpuMode mode)
        : code_(code), available_(available < kMaxInstructionLength ? available : kMaxInstructionLength),
          x64_(mode == CpuMode::X64) {}

    bool Decode(InstructionLayout& out) {
        if (!ReadPrefixes() || !ReadOpcode(out)) return false;
        out.operandSize16 = opSize16_ && !rexW_;
        uint16_t flags = OperandFlagsOf(out.opcodeMap, out.opcode);
        if ((flags & kInvalid) || (x64_ && (flags & kNot64))) return false;
        if ((flags & kModRm) && !ReadModRm(out)) return false;
        out.immOffset = static_cast<uint8_t>(pos_);
        out.immSize = static_cast<uint8_t>(ImmediateSize(flags, out));
        pos_ += out.immSize;
        if (pos_ > available_) return false;
        out.length = static_cast<uint8_t>(pos_);
        return true;
    }

private:
    bool Next(uint8_t& b) {
        if (pos_ >= available_) return false;
        b = code_[pos_++];
        return true;
    }
    bool Peek(size_t ahead, uint8_t& b) const {
        if (pos_ + ahead >= available_) return false;
        b = code_[pos_ + ahead];
        return true;
    }

    // Legacy prefixes in any order; on x86-64 a REX byte counts only right before the opcode.
    bool ReadPrefixes() {
        uint8_t b;
        while (Peek(0, b)) {
            if (IsLegacyPrefix(b)) {
                if (b == 0x66) opSize16_ = true;
                if (b == 0x67) addrSize_ = true;
                rexW_ = false;
            } else if (x64_ && (b & 0xF0) == 0x40) {
                rexW_ = (b & 0x08) != 0;
            } else {
                return true;
            }
            ++pos_;
        }
        return false;
    }

    bool ReadOpcode(InstructionLayout& out) {
        uint8_t b, next;
        if (!Next(b)) return false;
        // VEX (C4, C5) and EVEX (62) reuse opcodes that on x86 are LES, LDS and BOUND; there they
        // are prefixes only when the following byte looks like a register-form ModRM.
        bool extended = (b == 0xC4 || b == 0xC5 || b == 0x62) && Peek(0, next) &&
                        (x64_ || (next & 0xC0) == 0xC0);
        if (extended) return ReadExtendedPrefix(b, out);
        if (b != 0x0F) {
            out.opcodeMap = 0;
            out.opcode = b;
            return true;
        }
        if (!Next(b)) return false;
        out.opcodeMap = 1;
        if (b == 0x38 || b == 0x3A) {
            out.opcodeMap = b == 0x38 ? 2 : 3;
            if (!Next(b)) return false;
        }
        out.opcode = b;
        return true;
    }

    // The map comes from the prefix's payload; the opcode byte follows it directly.
    bool ReadExtendedPrefix(uint8_t kind, InstructionLayout& out) {
        uint8_t payload;
        if (!Next(payload)) return false;
        if (kind == 0xC5) {
            out.opcodeMap = 1;
        } else if (kind == 0xC4) {
            out.opcodeMap = payload & 0x1F;
            if (!Next(payload)) return false;
        } else {
            out.opcodeMap = payload & 0x03;
            if (!Next(payload) || !Next(payload)) return false;
        }
        if (out.opcodeMap < 1 || out.opcodeMap > 3) return false;
        return Next(out.opcode);
    }

    bool ReadModRm(InstructionLayout& out) {
        out.hasModRm = true;
        if (!Next(out.modRm)) return false;
        uint8_t mod = out.modRm >> 6, rm = out.modRm & 7;
        size_t disp = 0;
        if (mod == 3) {
            disp = 0;
        } else if (addrSize_ && !x64_) {  // 16-bit addressing: no SIB
            disp = mod == 1 ? 1 : (mod == 2 || (mod == 0 && rm == 6)) ? 2 : 0;
        } else {
            if (rm == 4) {
                uint8_t sib;
                if (!Next(sib)) return false;
                if (mod == 0 && (sib & 7) == 5) disp = 4;
            }
            if (mod == 0 && rm == 5) {
                disp = 4;
                out.ripRelative = x64_;
            }
            if (mod == 1) disp = 1;
            if (mod == 2) disp = 4;
        }
        out.dispOffset = static_cast<uint8_t>(disp ? pos_ : 0);
        out.dispSize = static_cast<uint8_t>(disp);
        pos_ += disp;
        return true;
    }

    size_t ImmediateSize(uint16_t flags, const InstructionLayout& out) const {
        size_t opSize = out.operandSize16 ? 2 : 4;
        size_t size = 0;
        if (flags & kImm8) size += 1;
        if (flags & kImm16) size += 2;
        if (flags & kImmZ) size += opSize;
        if (flags & kImmV) size += rexW_ ? 8 : opSize;
        if (flags & kRelZ) size += x64_ ? 4 : opSize;
        if (flags & kMoffs) size += x64_ ? (addrSize_ ? 4 : 8) : (addrSize_ ? 2 : 4);
        if (flags & kFarPtr) size += opSize + 2;
        // test r/m, imm is the only member of groups F6 and F7 with an immediate.
        if (out.opcodeMap == 0 && (out.opcode == 0xF6 || out.opcode == 0xF7) && out.ModRmReg() < 2)
            size += out.opcode == 0xF6 ? 1 : opSize;
        return size;
    }

    const uint8_t* code_;
    size_t available_;
    bool x64_;
    size_t pos_ = 0;
    bool opSize16_ = false;
    bool addrSize_ = false;
    bool rexW_ = false;
};

}  // namespace

bool DecodeInstruction(const uint8_t* code, size_t available, CpuMode mode, InstructionLayout& out) {
    out = InstructionLayout{};
    Decoder decoder(code, available, mode);
    if (decoder.Decode(out)) return true;
    out = InstructionLayout{};
    return false;
}

size_t InstructionLength(const uint8_t* code, size_t available, CpuMode mode) {
    InstructionLayout layout;
    return DecodeInstruction(code, available, mode, layout) ? layout.length : 0;
}
