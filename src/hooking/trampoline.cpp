#include "hooking/trampoline.h"

#include <cstring>

namespace {

// Appends code at a known address. Addresses are 64-bit here whatever the build, so the
// x86-64 rules can be computed (and tested) from a 32-bit process too.
class CodeWriter {
public:
    CodeWriter(uint64_t base, CpuMode mode, Trampoline& out) : base_(base), x64_(mode == CpuMode::X64), out_(out) {}

    size_t Size() const { return out_.size; }

    bool Bytes(const void* bytes, size_t count) {
        if (out_.size + count > kTrampolineCapacity) return false;
        std::memcpy(out_.code + out_.size, bytes, count);
        out_.size += count;
        return true;
    }
    bool Byte(uint8_t value) { return Bytes(&value, 1); }
    bool U32(uint32_t value) { return Bytes(&value, 4); }
    bool U64(uint64_t value) { return Bytes(&value, 8); }
    void PutU32(size_t offset, uint32_t value) { std::memcpy(out_.code + offset, &value, 4); }

    // Offset from the end of an instruction of `length` bytes placed at `start` to `dest`.
    // On x86 every address is in reach (the arithmetic wraps at 4 GB).
    bool Relative(size_t start, size_t length, uint64_t dest, int32_t& rel) const {
        uint64_t next = base_ + start + length;
        if (!x64_) {
            rel = static_cast<int32_t>(static_cast<uint32_t>(dest - next));
            return true;
        }
        int64_t distance = static_cast<int64_t>(dest - next);
        if (distance < INT32_MIN || distance > INT32_MAX) return false;
        rel = static_cast<int32_t>(distance);
        return true;
    }

    // jmp rel32, or jmp [rip+0] with the address behind it when that is out of reach.
    bool Jump(uint64_t dest) {
        int32_t rel;
        if (Relative(Size(), 5, dest, rel)) return Byte(0xE9) && U32(static_cast<uint32_t>(rel));
        static const uint8_t kJumpAbsolute[] = {0xFF, 0x25, 0, 0, 0, 0};
        return Bytes(kJumpAbsolute, sizeof kJumpAbsolute) && U64(dest);
    }

    // call rel32, or call [rip+2] / jmp over the address.
    bool Call(uint64_t dest) {
        int32_t rel;
        if (Relative(Size(), 5, dest, rel)) return Byte(0xE8) && U32(static_cast<uint32_t>(rel));
        static const uint8_t kCallAbsolute[] = {0xFF, 0x15, 2, 0, 0, 0, 0xEB, 8};
        return Bytes(kCallAbsolute, sizeof kCallAbsolute) && U64(dest);
    }

    // jcc rel32, or the opposite condition skipping over a far jump.
    bool ConditionalJump(uint8_t condition, uint64_t dest) {
        int32_t rel;
        if (Relative(Size(), 6, dest, rel))
            return Byte(0x0F) && Byte(0x80 | condition) && U32(static_cast<uint32_t>(rel));
        size_t skip = Size();
        if (!Byte(0x70 | (condition ^ 1)) || !Byte(0) || !Jump(dest)) return false;
        out_.code[skip + 1] = static_cast<uint8_t>(Size() - (skip + 2));
        return true;
    }

private:
    uint64_t base_;
    bool x64_;
    Trampoline& out_;
};

bool IsPaddingByte(uint8_t b) { return b == 0xCC || b == 0x90 || b == 0x00; }

class Relocator {
public:
    Relocator(const uint8_t* code, size_t available, uint64_t codeAddress, uint64_t trampolineAddress,
              CpuMode mode, Trampoline& out)
        : code_(code), available_(available), codeAddress_(codeAddress), mode_(mode), out_(out),
          writer_(trampolineAddress, mode, out) {}

    bool Run() {
        size_t pos = 0;
        bool flowEnds = false;
        while (pos < kPatchSize) {
            InstructionLayout ins;
            if (pos >= available_ || !DecodeInstruction(code_ + pos, available_ - pos, mode_, ins)) return false;
            if (out_.instructionCount == kMaxMovedInstructions) return false;
            out_.targetOffsets[out_.instructionCount] = static_cast<uint8_t>(pos);
            out_.trampolineOffsets[out_.instructionCount] = static_cast<uint8_t>(writer_.Size());
            ++out_.instructionCount;

            Flow flow = Move(pos, ins);
            if (flow == Flow::Fails) return false;
            pos += ins.length;
            // Code after a jump or return is still needed when a moved branch lands there.
            if (flow == Flow::Ends && furthestInternalTarget_ < pos) {
                flowEnds = true;
                break;
            }
        }
        if (flowEnds) {
            // A function shorter than the patch: only padding may be overwritten.
            if (pos < kPatchSize && !IsPaddingUpToPatchEnd(pos)) return false;
        } else if (!writer_.Jump(codeAddress_ + pos)) {
            return false;
        }
        out_.movedLength = pos;
        return ResolveInternalBranches();
    }

private:
    enum class Flow { Continues, Ends, Fails };

    struct InternalBranch {
        size_t fieldOffset;   // rel32 field in the trampoline
        size_t targetOffset;  // destination as an offset into the target
    };

    bool IsInsidePatch(uint64_t address) const { return address - codeAddress_ < kPatchSize; }

    static int64_t BranchOffset(const uint8_t* bytes, const InstructionLayout& ins) {
        if (ins.immSize == 1) return static_cast<int8_t>(bytes[ins.immOffset]);
        int32_t rel;
        std::memcpy(&rel, bytes + ins.immOffset, 4);
        return rel;
    }

    Flow Move(size_t pos, const InstructionLayout& ins) {
        const uint8_t* bytes = code_ + pos;
        uint8_t op = ins.opcode;
        bool oneByte = ins.opcodeMap == 0;
        bool jump = oneByte && (op == 0xEB || op == 0xE9);
        bool call = oneByte && op == 0xE8;
        bool conditional = (oneByte && (op & 0xF0) == 0x70) || (ins.opcodeMap == 1 && (op & 0xF0) == 0x80);
        if (oneByte && op >= 0xE0 && op <= 0xE3) return Flow::Fails;  // loop, jecxz: no long form

        if (jump || call || conditional) {
            if (ins.immSize == 2) return Flow::Fails;  // 16-bit branch on x86: truncates EIP
            uint64_t next = codeAddress_ + pos + ins.length;
            uint64_t dest = next + static_cast<uint64_t>(BranchOffset(bytes, ins));
            if (call) {
                // A call to the next instruction reads back its own address; moved, it would
                // read the trampoline's.
                if (dest == next || IsInsidePatch(dest)) return Flow::Fails;
                return writer_.Call(dest) ? Flow::Continues : Flow::Fails;
            }
            uint8_t condition = op & 0x0F;
            bool ok = IsInsidePatch(dest) ? AddInternalBranch(jump, condition, static_cast<size_t>(dest - codeAddress_))
                      : jump ? writer_.Jump(dest)
                             : writer_.ConditionalJump(condition, dest);
            if (!ok) return Flow::Fails;
            return jump ? Flow::Ends : Flow::Continues;
        }

        if (!Copy(pos, ins)) return Flow::Fails;
        bool ret = oneByte && (op == 0xC3 || op == 0xC2 || op == 0xCB || op == 0xCA);
        bool indirectJump = oneByte && op == 0xFF && (ins.ModRmReg() == 4 || ins.ModRmReg() == 5);
        return ret || indirectJump ? Flow::Ends : Flow::Continues;
    }

    // Copies an instruction as it is; a RIP-relative operand is re-based to the new address.
    bool Copy(size_t pos, const InstructionLayout& ins) {
        size_t start = writer_.Size();
        if (!writer_.Bytes(code_ + pos, ins.length)) return false;
        if (!ins.ripRelative) return true;
        int32_t disp;
        std::memcpy(&disp, code_ + pos + ins.dispOffset, 4);
        uint64_t operand = codeAddress_ + pos + ins.length + static_cast<uint64_t>(static_cast<int64_t>(disp));
        int32_t rebased;
        if (!writer_.Relative(start, ins.length, operand, rebased)) return false;
        writer_.PutU32(start + ins.dispOffset, static_cast<uint32_t>(rebased));
        return true;
    }

    // A branch to another moved instruction: it must land on that instruction's copy, whose
    // place may not be known yet, so the offset is filled in at the end.
    bool AddInternalBranch(bool jump, uint8_t condition, size_t targetOffset) {
        bool ok = jump ? writer_.Byte(0xE9) : (writer_.Byte(0x0F) && writer_.Byte(0x80 | condition));
        if (!ok || branchCount_ == kMaxMovedInstructions) return false;
        branches_[branchCount_++] = {writer_.Size(), targetOffset};
        if (targetOffset > furthestInternalTarget_) furthestInternalTarget_ = targetOffset;
        return writer_.U32(0);
    }

    bool ResolveInternalBranches() {
        for (size_t b = 0; b < branchCount_; ++b) {
            size_t i = 0;
            while (i < out_.instructionCount && out_.targetOffsets[i] != branches_[b].targetOffset) ++i;
            if (i == out_.instructionCount) return false;  // lands inside a moved instruction
            size_t next = branches_[b].fieldOffset + 4;
            writer_.PutU32(branches_[b].fieldOffset, static_cast<uint32_t>(out_.trampolineOffsets[i] - next));
        }
        return true;
    }

    bool IsPaddingUpToPatchEnd(size_t pos) const {
        if (available_ < kPatchSize) return false;
        for (size_t i = pos; i < kPatchSize; ++i)
            if (!IsPaddingByte(code_[i])) return false;
        return true;
    }

    const uint8_t* code_;
    size_t available_;
    uint64_t codeAddress_;
    CpuMode mode_;
    Trampoline& out_;
    CodeWriter writer_;
    InternalBranch branches_[kMaxMovedInstructions];
    size_t branchCount_ = 0;
    size_t furthestInternalTarget_ = 0;
};

}  // namespace

bool BuildTrampoline(const uint8_t* code, size_t available, uintptr_t codeAddress,
                     uintptr_t trampolineAddress, CpuMode mode, Trampoline& out) {
    out = Trampoline{};
    Relocator relocator(code, available, codeAddress, trampolineAddress, mode, out);
    if (relocator.Run()) return true;
    out = Trampoline{};
    return false;
}
