// The values from which optimised code builds what it hands over to one of
// the thread's accumulators.
#pragma once

#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/ADT/SmallVector.h>

namespace llvm {
class Function;
class GlobalVariable;
class Instruction;
}  // namespace llvm

namespace vorn::metering {

// Walks back from every store into `accumulator` through the given combining
// operation (add for the fuel, exclusive-or for the signature), phis and
// selects, the only ways the inserted code combines the pending amounts, and
// returns the instructions met, in the order of the function's instructions.
llvm::SmallVector<llvm::Instruction *, 32> pending_values(llvm::Function &function,
                                                          const llvm::GlobalVariable &accumulator,
                                                          unsigned combine_opcode);

}  // namespace vorn::metering
