// Dropping flushes that can have nothing to flush.
//
// After inlining, a helper's flush often stands right before its caller's:
// the helper's return value is the caller's, or the helper was the last thing
// the caller did. A flush leaves both accumulators at zero, so a second flush
// reached from the first without a block update, a hand-over or a call in
// between finds nothing: it would neither touch the budget nor the signature.
// Removing it changes nothing that any path adds between two flushes.
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Module.h>

#include "MeteringPass.h"

namespace vorn::metering {

namespace {

using namespace llvm;

bool is_flush(const Instruction &instruction, const Function &commit) {
    auto *call = dyn_cast<CallInst>(&instruction);
    return call != nullptr && call->getCalledOperand() == &commit;
}

// May this instruction leave something in the accumulators, or run code that
// does? Only inserted code and the flush name them; the program's own stores
// never reach them.
bool may_charge(const Instruction &instruction, const GlobalVariable &fuel, const GlobalVariable &signature) {
    if (auto *call = dyn_cast<CallBase>(&instruction)) return isa<InvokeInst>(call) || !isa<IntrinsicInst>(call);
    const Value *address = nullptr;
    if (auto *store = dyn_cast<StoreInst>(&instruction)) address = store->getPointerOperand();
    if (auto *rmw = dyn_cast<AtomicRMWInst>(&instruction)) address = rmw->getPointerOperand();
    if (address == nullptr) return false;
    const Value *base = address->stripPointerCasts();
    return base == &fuel || base == &signature;
}

// Whether every way into `flush` comes straight from another flush: walking
// back through the block, and through a chain of single predecessors, the
// first thing met that matters is a flush.
bool follows_a_flush(Instruction &flush, const Function &commit, const GlobalVariable &fuel,
                     const GlobalVariable &signature) {
    BasicBlock *block = flush.getParent();
    Instruction *at = flush.getPrevNode();
    for (unsigned blocks = 0; blocks < 8; ++blocks) {
        for (; at != nullptr; at = at->getPrevNode()) {
            if (is_flush(*at, commit)) return true;
            if (may_charge(*at, fuel, signature)) return false;
        }
        BasicBlock *previous = block->getSinglePredecessor();
        if (previous == nullptr || previous == block) return false;
        block = previous;
        at = previous->getTerminator()->getPrevNode();
    }
    return false;
}

}  // namespace

PreservedAnalyses EmptyFlushRemovalPass::run(Module &module, ModuleAnalysisManager &) {
    Function *commit = module.getFunction(names::__commit_tls);
    auto *fuel = module.getGlobalVariable(names::__thread_local_fuel_used);
    auto *signature = module.getGlobalVariable(names::__thread_local_runtime_signature);
    if (commit == nullptr || fuel == nullptr || signature == nullptr) return PreservedAnalyses::all();
    SmallVector<Instruction *, 16> empty;
    for (User *user : commit->users()) {
        auto *call = dyn_cast<CallInst>(user);
        if (call == nullptr || call->getCalledOperand() != commit) continue;
        if (!call->getFunction()->hasFnAttribute(metered_attribute)) continue;
        if (follows_a_flush(*call, *commit, *fuel, *signature)) empty.push_back(call);
    }
    for (Instruction *flush : empty) flush->eraseFromParent();
    return empty.empty() ? PreservedAnalyses::all() : PreservedAnalyses::none();
}

}  // namespace vorn::metering
