// Keeping the pending work of a function in registers between calls.
//
// The block updates that the metering pass inserts read and write the
// thread's accumulators in memory, in every block. Nothing but this thread's
// metered code reads them, and only a call (the flush included) can run such
// code, so between two calls the accumulators may lag behind by a pending
// amount, as long as the pending amount reaches them before each call and
// before the function is left by unwinding. This pass does exactly that: the
// block updates go to two local slots (fuel added, signature folded), which
// the optimiser turns into registers, and before every call and every
// `resume` the slots are added and folded into the accumulators and cleared.
// Every call sees the accumulators exactly as the per-block updates would have
// left them, so what a path adds between two flushes does not change; only the
// memory traffic in between goes.
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Module.h>

#include "MeteringPass.h"

namespace vorn::metering {

namespace {

using namespace llvm;

// One accumulator: the thread-local variable, its local slot and how pending work combines.
struct Accumulator {
    GlobalVariable *variable;
    AllocaInst *slot = nullptr;
    Instruction::BinaryOps combine;
};

constexpr StringLiteral promoted_attribute = "vorn-accumulators-promoted";

bool is_inserted(const Instruction &instruction) { return instruction.hasMetadata(inserted_tag); }

bool accesses(const Instruction &instruction, const GlobalVariable &variable) {
    const Value *address = getLoadStorePointerOperand(&instruction);
    return address != nullptr && address->stripPointerCasts() == &variable;
}

// The block updates of one accumulator: the inserted loads and stores of it.
SmallVector<Instruction *, 32> block_update_accesses(Function &function, const GlobalVariable &variable) {
    SmallVector<Instruction *, 32> found;
    for (Instruction &instruction : instructions(function)) {
        if (is_inserted(instruction) && accesses(instruction, variable)) found.push_back(&instruction);
    }
    return found;
}

// Intrinsics run no metered code; every other call may, and an invoke may
// leave through its unwinding edge.
bool may_run_metered_code(const Instruction &instruction) {
    auto *call = dyn_cast<CallBase>(&instruction);
    if (call == nullptr) return false;
    return isa<InvokeInst>(call) || !isa<IntrinsicInst>(call);
}

// Leaves the function by unwinding, without a call.
bool unwinds_out(const Instruction &instruction) {
    if (isa<ResumeInst>(instruction)) return true;
    if (auto *cleanup = dyn_cast<CleanupReturnInst>(&instruction)) return !cleanup->hasUnwindDest();
    return false;
}

template <typename T>
T *marked(T *instruction, MDNode *alias_tag) {
    instruction->setMetadata(inserted_tag, MDNode::get(instruction->getContext(), {}));
    if (alias_tag != nullptr && (isa<LoadInst>(instruction) || isa<StoreInst>(instruction))) {
        instruction->setMetadata(LLVMContext::MD_tbaa, alias_tag);
    }
    return instruction;
}

// accumulator = accumulator (+ or ^) pending; pending = 0.
void hand_over(IRBuilder<> &builder, const Accumulator &accumulator, MDNode *alias_tag) {
    Type *i64 = builder.getInt64Ty();
    LoadInst *pending = marked(builder.CreateLoad(i64, accumulator.slot, "vorn.pending"), nullptr);
    LoadInst *current = marked(builder.CreateLoad(i64, accumulator.variable, "vorn.accumulated"), alias_tag);
    Value *combined = builder.CreateBinOp(accumulator.combine, current, pending);
    if (auto *instruction = dyn_cast<Instruction>(combined)) marked(instruction, nullptr);
    marked(builder.CreateStore(combined, accumulator.variable), alias_tag);
    marked(builder.CreateStore(builder.getInt64(0), accumulator.slot), nullptr);
}

bool promote(Function &function, Accumulator (&accumulators)[2]) {
    SmallVector<Instruction *, 32> updates[2];
    MDNode *alias_tag = nullptr;
    for (int i = 0; i < 2; ++i) {
        updates[i] = block_update_accesses(function, *accumulators[i].variable);
        for (Instruction *access : updates[i]) {
            if (alias_tag == nullptr) alias_tag = access->getMetadata(LLVMContext::MD_tbaa);
        }
    }
    if (updates[0].empty() && updates[1].empty()) return false;

    IRBuilder<> entry(&*function.getEntryBlock().getFirstInsertionPt());
    for (int i = 0; i < 2; ++i) {
        accumulators[i].slot = entry.CreateAlloca(entry.getInt64Ty(), nullptr, "vorn.pending_slot");
        marked(entry.CreateStore(entry.getInt64(0), accumulators[i].slot), nullptr);
        for (Instruction *access : updates[i]) {
            access->setOperand(access->getNumOperands() - 1, accumulators[i].slot);
            access->setMetadata(LLVMContext::MD_tbaa, nullptr);
        }
    }

    SmallVector<Instruction *, 32> hand_over_points;
    for (Instruction &instruction : instructions(function)) {
        if (may_run_metered_code(instruction) || unwinds_out(instruction)) hand_over_points.push_back(&instruction);
    }
    for (Instruction *point : hand_over_points) {
        IRBuilder<> builder(point);
        for (const Accumulator &accumulator : accumulators) hand_over(builder, accumulator, alias_tag);
    }
    return true;
}

}  // namespace

PreservedAnalyses AccumulatorPromotionPass::run(Module &module, ModuleAnalysisManager &) {
    auto *fuel = module.getGlobalVariable(names::__thread_local_fuel_used);
    auto *signature = module.getGlobalVariable(names::__thread_local_runtime_signature);
    if (fuel == nullptr || signature == nullptr) return PreservedAnalyses::all();
    bool changed = false;
    for (Function &function : module) {
        if (function.isDeclaration() || !function.hasFnAttribute(metered_attribute)) continue;
        // Once only: a second run would take the hand-overs for block updates.
        if (function.hasFnAttribute(promoted_attribute)) continue;
        Accumulator accumulators[2] = {{fuel, nullptr, Instruction::Add}, {signature, nullptr, Instruction::Xor}};
        changed |= promote(function, accumulators);
        function.addFnAttr(promoted_attribute);
    }
    return changed ? PreservedAnalyses::none() : PreservedAnalyses::all();
}

}  // namespace vorn::metering
