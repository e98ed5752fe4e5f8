// Dropping flushes that can have nothing to flush.
//
// A flush leaves both accumulators at zero, and so does every metered
// function when it returns normally: its flush is its last action. After
// inlining, a flush often stands where nothing has been charged since one of
// those: a helper's flush right before its caller's, or the caller's flush
// right after a call of a function of this unit that returns what the caller
// returns. Such a flush would neither touch the budget nor the signature;
// removing it changes nothing that any path adds between two flushes.
//
// Which flushes those are is a forward analysis over the function: the
// accumulators are known to be zero after a flush and after a call of a
// metered function of this unit has returned, and no longer once a block
// update, a hand-over or any other call may have charged something. A flush
// where they are known to be zero on every way in goes.
#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/PostOrderIterator.h>
#include <llvm/IR/CFG.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Module.h>

#include "MeteringPass.h"

namespace vorn::metering {

namespace {

using namespace llvm;

struct Accumulators {
    const Function &commit;
    const GlobalVariable &fuel;
    const GlobalVariable &signature;
};

bool is_flush(const Instruction &instruction, const Accumulators &accumulators) {
    auto *call = dyn_cast<CallInst>(&instruction);
    return call != nullptr && call->getCalledOperand() == &accumulators.commit;
}

// A musttail call returns whatever its callee leaves, and the flush stands before it.
bool has_musttail_call(const Function &function) {
    for (const BasicBlock &block : function) {
        if (block.getTerminatingMustTailCall() != nullptr) return true;
    }
    return false;
}

// A function of this unit, metered here, whose definition is the one that
// runs: every normal return of it ends in its flush. A definition that the
// linker may replace by another unit's counts only under the one-definition
// rule, since every unit beside it is metered by the same build.
bool returns_flushed(const Function &callee) {
    if (callee.isDeclaration() || !callee.hasFnAttribute(metered_attribute)) return false;
    return !callee.isInterposable() && !has_musttail_call(callee);
}

// After this call has returned normally, are the accumulators zero?
bool returns_with_zero_accumulators(const CallBase &call) {
    if (isa<IntrinsicInst>(call)) return false;
    auto *callee = dyn_cast<Function>(call.getCalledOperand());
    return callee != nullptr && returns_flushed(*callee);
}

// May this instruction leave something in the accumulators, or run code that
// does? Only inserted code and the flush name them; the program's own stores
// never reach them.
bool may_charge(const Instruction &instruction, const Accumulators &accumulators) {
    if (auto *call = dyn_cast<CallBase>(&instruction)) return isa<InvokeInst>(call) || !isa<IntrinsicInst>(call);
    const Value *address = nullptr;
    if (auto *store = dyn_cast<StoreInst>(&instruction)) address = store->getPointerOperand();
    if (auto *rmw = dyn_cast<AtomicRMWInst>(&instruction)) address = rmw->getPointerOperand();
    if (address == nullptr) return false;
    const Value *base = address->stripPointerCasts();
    return base == &accumulators.fuel || base == &accumulators.signature;
}

// The state after one instruction, from the state before it.
bool zero_after(const Instruction &instruction, bool zero_before, const Accumulators &accumulators) {
    if (is_flush(instruction, accumulators)) return true;
    if (auto *call = dyn_cast<CallInst>(&instruction); call && returns_with_zero_accumulators(*call)) return true;
    if (may_charge(instruction, accumulators)) return false;
    return zero_before;
}

// What a block does to the accumulators, as its last instruction that
// touches them decides: leaves them as they came in, leaves them zero, or may
// leave something in them. Worked out once per block, since the analysis below
// asks it again on every round.
enum class BlockEffect { keeps, zeroes, charges };

BlockEffect block_effect(const BasicBlock &block, const Accumulators &accumulators) {
    BlockEffect effect = BlockEffect::keeps;
    for (const Instruction &instruction : block) {
        if (instruction.isTerminator()) continue;
        bool zero_if_zero = zero_after(instruction, true, accumulators);
        bool zero_if_not = zero_after(instruction, false, accumulators);
        if (zero_if_zero != zero_if_not) continue;  // passes the state on
        effect = zero_if_not ? BlockEffect::zeroes : BlockEffect::charges;
    }
    return effect;
}

bool zero_at_end(BlockEffect effect, bool zero_at_start) {
    return effect == BlockEffect::zeroes || (effect == BlockEffect::keeps && zero_at_start);
}

// Along the edge from `from` to `to`: an invoke's normal edge is a return from
// its callee, its unwinding edge is not.
bool zero_along(const BasicBlock &from, const BasicBlock &to, bool zero_at_end_of_from) {
    if (auto *invoke = dyn_cast<InvokeInst>(from.getTerminator())) {
        if (invoke->getNormalDest() != &to) return false;
        return returns_with_zero_accumulators(*invoke);
    }
    if (isa<CallBrInst>(from.getTerminator())) return false;
    return zero_at_end_of_from;
}

// For each block, whether the accumulators are zero on every way into it.
// Starts from "zero everywhere" and lowers to a fixed point; the entry block
// takes whatever the caller handed over.
DenseMap<const BasicBlock *, bool> zero_on_entry(const Function &function, const Accumulators &accumulators) {
    DenseMap<const BasicBlock *, bool> on_entry;
    DenseMap<const BasicBlock *, BlockEffect> effect;
    for (const BasicBlock &block : function) {
        on_entry[&block] = !block.isEntryBlock();
        effect[&block] = block_effect(block, accumulators);
    }
    ReversePostOrderTraversal<const Function *> order(&function);
    for (bool changed = true; changed;) {
        changed = false;
        for (const BasicBlock *block : order) {
            if (block->isEntryBlock()) continue;
            bool zero = true;
            for (const BasicBlock *predecessor : predecessors(block)) {
                zero = zero && zero_along(*predecessor, *block, zero_at_end(effect[predecessor], on_entry[predecessor]));
            }
            if (zero != on_entry[block]) {
                on_entry[block] = zero;
                changed = true;
            }
        }
    }
    return on_entry;
}

void collect_empty_flushes(Function &function, const Accumulators &accumulators,
                           SmallVectorImpl<Instruction *> &empty) {
    DenseMap<const BasicBlock *, bool> on_entry = zero_on_entry(function, accumulators);
    for (BasicBlock &block : function) {
        bool zero = on_entry[&block];
        for (Instruction &instruction : block) {
            if (zero && is_flush(instruction, accumulators)) empty.push_back(&instruction);
            zero = zero_after(instruction, zero, accumulators);
        }
    }
}

}  // namespace

PreservedAnalyses EmptyFlushRemovalPass::run(Module &module, ModuleAnalysisManager &) {
    Function *commit = module.getFunction(names::__commit_tls);
    auto *fuel = module.getGlobalVariable(names::__thread_local_fuel_used);
    auto *signature = module.getGlobalVariable(names::__thread_local_runtime_signature);
    if (commit == nullptr || fuel == nullptr || signature == nullptr) return PreservedAnalyses::all();
    const Accumulators accumulators{*commit, *fuel, *signature};
    SmallVector<Instruction *, 16> empty;
    for (Function &function : module) {
        if (function.isDeclaration() || !function.hasFnAttribute(metered_attribute)) continue;
        collect_empty_flushes(function, accumulators, empty);
    }
    for (Instruction *flush : empty) flush->eraseFromParent();
    return empty.empty() ? PreservedAnalyses::all() : PreservedAnalyses::none();
}

}  // namespace vorn::metering
