// The metering passes: instrumentation of every function of a translation unit
// with block updates, one flush per function and allocator accounting, and the
// optional log of the fuel increments left after optimisation.
#pragma once

#include <llvm/IR/PassManager.h>

namespace vorn::metering {

// The runtime's symbol names, as llvm::StringLiteral: names::__commit_tls and so on.
namespace names {
#define VORN_METERING_FUNCTION(name) inline constexpr llvm::StringLiteral name = #name;
#define VORN_METERING_EXPORTED(name, type, load) inline constexpr llvm::StringLiteral name = #name;
#define VORN_METERING_THREAD_LOCAL(name, type) inline constexpr llvm::StringLiteral name = #name;
#include "metering/symbols.def"
}  // namespace names

// Marks code the metering pass inserted, and functions it has already metered.
inline constexpr llvm::StringLiteral inserted_tag = "vorn.metering";
inline constexpr llvm::StringLiteral metered_attribute = "vorn-metered";

// Inserts fuel and signature updates, the flush and the memory accounting.
struct MeteringPass : llvm::PassInfoMixin<MeteringPass> {
    llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);
    // Required, so that optnone functions at -O0 are metered too.
    static bool isRequired() { return true; }
};

// Moves the pending work of metered functions from the accumulators in memory
// to local slots, handed over before every call and every unwinding exit.
// For optimising builds: the optimiser then keeps it in registers.
struct AccumulatorPromotionPass : llvm::PassInfoMixin<AccumulatorPromotionPass> {
    llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);
};

// Removes, after optimisation, flushes reached on every way in only from
// another flush or from a return of a metered function of this unit, with
// nothing charged in between.
struct EmptyFlushRemovalPass : llvm::PassInfoMixin<EmptyFlushRemovalPass> {
    llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);
};

// On x86-64, after optimisation: the wide constants that the pending
// signature is folded with are read from a table of the unit's constants, so
// that each fold is one exclusive-or with a memory operand rather than a
// constant built in (or held in) a register.
struct SignatureConstantTablePass : llvm::PassInfoMixin<SignatureConstantTablePass> {
    llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);
};

// Appends the fuel increments that remain after optimisation to the file named
// by -vorn-metering-cost-log; does nothing without it.
struct IncrementLogPass : llvm::PassInfoMixin<IncrementLogPass> {
    llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);
    static bool isRequired() { return true; }
};

// Whether -vorn-metering-cost-log was given.
bool increment_log_enabled();

}  // namespace vorn::metering
