// The fuel cost of a basic block, fixed at build time from the block's own
// instructions as they stand before any optimisation.
#pragma once

#include <cstdint>

namespace llvm {
class BasicBlock;
class Instruction;
}  // namespace llvm

namespace vorn::metering {

// The cost of one instruction when it is not the block's first memory access.
std::uint64_t instruction_cost(const llvm::Instruction &instruction);

// The block's cost: the sum of its instructions' costs, less the first load or
// store, which is free. A block that only branches or returns, after at most
// one load or store, therefore costs 0 and gets no update.
std::uint64_t block_cost(const llvm::BasicBlock &block);

}  // namespace vorn::metering
