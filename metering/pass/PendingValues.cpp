/*
 * A worklist search over a function's use-def chains: it starts from the values stored into the
 * accumulator, follows operands backwards, then scans the function again to put what it found in
 * order. The function is only read, so callers may rewrite the returned instructions afterwards.
 */
#include "PendingValues.h"

#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>

namespace vorn::metering {

using namespace llvm;

SmallVector<Instruction *, 32> pending_values(Function &function, const GlobalVariable &accumulator,
                                              unsigned combine_opcode) {
    SmallVector<Value *, 32> pending;
    for (Instruction &instruction : instructions(function)) {
        auto *store = dyn_cast<StoreInst>(&instruction);
        if (store != nullptr && store->getPointerOperand() == &accumulator) pending.push_back(store->getValueOperand());
    }
    // Values already expanded are skipped; without this, a phi in a loop, which reaches itself
    // through its own update, would keep the walk going forever.
    SmallPtrSet<Value *, 32> seen;
    SmallPtrSet<Instruction *, 32> found;
    while (!pending.empty()) {
        Value *value = pending.pop_back_val();
        if (!seen.insert(value).second) continue;
        auto *instruction = dyn_cast<Instruction>(value);
        if (instruction == nullptr) continue;
        if (auto *combine = dyn_cast<BinaryOperator>(instruction); combine && combine->getOpcode() == combine_opcode) {
            pending.append({combine->getOperand(0), combine->getOperand(1)});
        } else if (auto *phi = dyn_cast<PHINode>(instruction)) {
            pending.append(phi->op_begin(), phi->op_end());
        } else if (auto *select = dyn_cast<SelectInst>(instruction)) {
            pending.append({select->getTrueValue(), select->getFalseValue()});
        } else {
            // Any other instruction, such as a load, ends its chain and is not returned.
            continue;
        }
        found.insert(instruction);
    }
    // Iteration over a pointer set follows addresses, so a second scan gives an order that is the
    // same on every run.
    SmallVector<Instruction *, 32> ordered;
    for (Instruction &instruction : instructions(function)) {
        if (found.contains(&instruction)) ordered.push_back(&instruction);
    }
    return ordered;
}

}  // namespace vorn::metering
