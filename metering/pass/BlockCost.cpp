// The cost measure. One unit is roughly one machine operation of real work:
//
//   0  what does no work at run time: PHIs, branches, switches, returns,
//      `unreachable`, stack slots, no-op casts (bitcast, addrspacecast, and
//      pointer/integer casts of equal width), constant-offset address
//      arithmetic (it folds into the access), freeze, and the intrinsics that
//      only inform the optimiser (debug info, lifetimes, assumptions, expect,
//      annotations), with the widening and test that surround an `expect`.
//      Exception plumbing is 0 too (pads, `resume`, taking the landing pad's
//      value apart and putting it back together for `resume`): the unwinder's
//      work is done by the precompiled runtime.
//      Loads and stores of the function's own stack slots are free: before
//      optimisation every local variable lives in one, and promoting it to a
//      register is the optimiser's first step. The first other load or store
//      of a block is free as well. So is the splitting of a record returned
//      in two registers into the caller's slot, which one target's calling
//      convention needs and another's does not.
//      Several of these (lifetimes, expect and its wrapping, the extra cleanup
//      pads) appear only when the front end optimises; being free, they leave
//      the charge the same at every optimisation level.
//   1  every other instruction: arithmetic, compares, selects, value casts,
//      loads and stores after the first, variable-index address arithmetic,
//      calls (the callee meters itself) and traps.
//   2  byte swaps, bit counts and rotates, which expand to several operations
//      on some targets, and atomic operations.
//   memcpy/memmove/memset run unmetered C library code: 1 per 16 bytes of a
//   constant length (at least 1), 4 when the length is only known at run time.
#include "BlockCost.h"

#include <algorithm>

#include <llvm/IR/BasicBlock.h>
#include <llvm/IR/DataLayout.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Module.h>

namespace vorn::metering {

namespace {

using namespace llvm;

constexpr std::uint64_t variable_length_copy_cost = 4;
constexpr std::uint64_t bytes_per_copy_unit = 16;

bool is_hint_intrinsic(Intrinsic::ID id) {
    switch (id) {
    case Intrinsic::dbg_declare:
    case Intrinsic::dbg_value:
    case Intrinsic::dbg_label:
    case Intrinsic::dbg_addr:
    case Intrinsic::lifetime_start:
    case Intrinsic::lifetime_end:
    case Intrinsic::assume:
    case Intrinsic::expect:
    case Intrinsic::expect_with_probability:
    case Intrinsic::experimental_noalias_scope_decl:
    case Intrinsic::invariant_start:
    case Intrinsic::invariant_end:
    case Intrinsic::launder_invariant_group:
    case Intrinsic::strip_invariant_group:
    case Intrinsic::var_annotation:
    case Intrinsic::ptr_annotation:
    case Intrinsic::annotation:
    case Intrinsic::codeview_annotation:
    case Intrinsic::donothing:
    case Intrinsic::sideeffect:
    case Intrinsic::pseudoprobe:
    case Intrinsic::is_constant:
    case Intrinsic::objectsize:
        return true;
    default:
        return false;
    }
}

bool is_bit_intrinsic(Intrinsic::ID id) {
    switch (id) {
    case Intrinsic::bswap:
    case Intrinsic::ctlz:
    case Intrinsic::cttz:
    case Intrinsic::ctpop:
    case Intrinsic::bitreverse:
    case Intrinsic::fshl:
    case Intrinsic::fshr:
        return true;
    default:
        return false;
    }
}

std::uint64_t memory_intrinsic_cost(const MemIntrinsic &intrinsic) {
    auto *length = dyn_cast<ConstantInt>(intrinsic.getLength());
    if (length == nullptr) return variable_length_copy_cost;
    std::uint64_t units = length->getLimitedValue() / bytes_per_copy_unit;
    return units == 0 ? 1 : units;
}

std::uint64_t call_cost(const CallBase &call) {
    if (auto *memory = dyn_cast<MemIntrinsic>(&call)) return memory_intrinsic_cost(*memory);
    Intrinsic::ID id = call.getIntrinsicID();
    if (is_hint_intrinsic(id)) return 0;
    if (is_bit_intrinsic(id)) return 2;
    return 1;
}

bool is_noop_cast(const CastInst &cast) {
    switch (cast.getOpcode()) {
    case Instruction::BitCast:
    case Instruction::AddrSpaceCast:
        return true;
    case Instruction::PtrToInt:
    case Instruction::IntToPtr: {
        const DataLayout &layout = cast.getModule()->getDataLayout();
        return layout.getTypeSizeInBits(cast.getSrcTy()) == layout.getTypeSizeInBits(cast.getDestTy());
    }
    default:
        return false;
    }
}

// Rebuilding the in-flight exception for `resume`.
bool feeds_resume(const InsertValueInst &insert) {
    for (const User *user : insert.users()) {
        if (isa<ResumeInst>(user)) continue;
        auto *next = dyn_cast<InsertValueInst>(user);
        if (next == nullptr || !feeds_resume(*next)) return false;
    }
    return !insert.use_empty();
}

bool is_exception_plumbing(const Instruction &instruction) {
    if (auto *extract = dyn_cast<ExtractValueInst>(&instruction)) {
        return isa<LandingPadInst>(extract->getAggregateOperand());
    }
    if (auto *insert = dyn_cast<InsertValueInst>(&instruction)) return feeds_resume(*insert);
    return false;
}

bool is_stack_slot_access(const Instruction &instruction);

// A value that a function returns in two registers, split by the front end
// into the caller's stack slot: x86-64 returns such a record as a structure
// and stores it field by field, 64-bit Arm as an array stored whole, so the
// split is free like the slot traffic itself. Results of intrinsics (the
// overflow checks) are not a calling convention's and keep their cost.
bool is_return_value_split(const Instruction &instruction) {
    auto *extract = dyn_cast<ExtractValueInst>(&instruction);
    if (extract == nullptr) return false;
    auto *call = dyn_cast<CallBase>(extract->getAggregateOperand());
    if (call == nullptr || isa<IntrinsicInst>(call) || extract->use_empty()) return false;
    return std::all_of(extract->user_begin(), extract->user_end(), [&](const User *user) {
        auto *store = dyn_cast<StoreInst>(user);
        return store != nullptr && store->getValueOperand() == extract && is_stack_slot_access(*store);
    });
}

bool is_expect_call(const Value *value) {
    auto *call = dyn_cast<IntrinsicInst>(value);
    return call != nullptr && (call->getIntrinsicID() == Intrinsic::expect ||
                               call->getIntrinsicID() == Intrinsic::expect_with_probability);
}

// The widening and the test that the front end wraps around __builtin_expect,
// only when optimising: at -O0 the condition is used as it is.
bool is_expect_plumbing(const Instruction &instruction) {
    if (isa<ZExtInst>(instruction) || isa<SExtInst>(instruction)) {
        return !instruction.use_empty() &&
               std::all_of(instruction.user_begin(), instruction.user_end(), is_expect_call);
    }
    if (auto *compare = dyn_cast<ICmpInst>(&instruction)) {
        return (is_expect_call(compare->getOperand(0)) && isa<Constant>(compare->getOperand(1))) ||
               (is_expect_call(compare->getOperand(1)) && isa<Constant>(compare->getOperand(0)));
    }
    return false;
}

bool is_memory_access(const Instruction &instruction) {
    return isa<LoadInst>(instruction) || isa<StoreInst>(instruction);
}

// A plain access of a local variable's slot (possibly through a constant offset).
bool is_stack_slot_access(const Instruction &instruction) {
    const Value *address = getLoadStorePointerOperand(&instruction);
    if (address == nullptr) return false;
    if (instruction.isAtomic() || instruction.isVolatile()) return false;
    return isa<AllocaInst>(address->stripInBoundsConstantOffsets());
}

}  // namespace

std::uint64_t instruction_cost(const Instruction &instruction) {
    if (auto *call = dyn_cast<CallBase>(&instruction)) return call_cost(*call);
    if (is_expect_plumbing(instruction)) return 0;
    if (auto *cast = dyn_cast<CastInst>(&instruction)) return is_noop_cast(*cast) ? 0 : 1;
    if (auto *address = dyn_cast<GetElementPtrInst>(&instruction)) return address->hasAllConstantIndices() ? 0 : 1;
    if (instruction.isTerminator() || instruction.isEHPad() || is_exception_plumbing(instruction)) return 0;
    if (is_return_value_split(instruction)) return 0;
    if (isa<PHINode>(instruction) || isa<AllocaInst>(instruction) || isa<FreezeInst>(instruction)) return 0;
    if (isa<AtomicRMWInst>(instruction) || isa<AtomicCmpXchgInst>(instruction) || isa<FenceInst>(instruction)) {
        return 2;
    }
    return 1;
}

std::uint64_t block_cost(const BasicBlock &block) {
    std::uint64_t cost = 0;
    bool seen_memory_access = false;
    for (const Instruction &instruction : block) {
        if (is_stack_slot_access(instruction)) continue;
        if (is_memory_access(instruction) && !seen_memory_access) {
            seen_memory_access = true;
            continue;
        }
        cost += instruction_cost(instruction);
    }
    return cost;
}

}  // namespace vorn::metering
