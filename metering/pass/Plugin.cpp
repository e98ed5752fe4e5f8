// Registration of the metering passes with clang (-fpass-plugin) and opt
// (-load-pass-plugin, -passes=vorn-metering / vorn-metering-promote /
// vorn-metering-empty-flushes / vorn-metering-signature-table / vorn-metering-increments).
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Passes/PassPlugin.h>

#include "MeteringPass.h"

namespace {

using namespace llvm;

// Metering goes in before any optimisation, at every level, so that what the
// optimiser later merges or moves is already charged. When it optimises, the
// pending work is then kept in local slots between calls, for it to promote,
// and flushes left with nothing to flush after inlining are dropped at the end,
// where the signature's wide constants also move to a table.
void register_with_clang(PassBuilder &builder) {
    builder.registerPipelineStartEPCallback([](ModulePassManager &passes, OptimizationLevel level) {
        passes.addPass(vorn::metering::MeteringPass());
        if (level != OptimizationLevel::O0) passes.addPass(vorn::metering::AccumulatorPromotionPass());
    });
    builder.registerOptimizerLastEPCallback([](ModulePassManager &passes, OptimizationLevel level) {
        if (level != OptimizationLevel::O0) {
            passes.addPass(vorn::metering::EmptyFlushRemovalPass());
            passes.addPass(vorn::metering::SignatureConstantTablePass());
        }
        if (vorn::metering::increment_log_enabled()) passes.addPass(vorn::metering::IncrementLogPass());
    });
}

void register_with_opt(PassBuilder &builder) {
    builder.registerPipelineParsingCallback(
        [](StringRef name, ModulePassManager &passes, ArrayRef<PassBuilder::PipelineElement>) {
            if (name == "vorn-metering") {
                passes.addPass(vorn::metering::MeteringPass());
                return true;
            }
            if (name == "vorn-metering-promote") {
                passes.addPass(vorn::metering::AccumulatorPromotionPass());
                return true;
            }
            if (name == "vorn-metering-empty-flushes") {
                passes.addPass(vorn::metering::EmptyFlushRemovalPass());
                return true;
            }
            if (name == "vorn-metering-signature-table") {
                passes.addPass(vorn::metering::SignatureConstantTablePass());
                return true;
            }
            if (name == "vorn-metering-increments") {
                passes.addPass(vorn::metering::IncrementLogPass());
                return true;
            }
            return false;
        });
}

}  // namespace

extern "C" LLVM_ATTRIBUTE_WEAK PassPluginLibraryInfo llvmGetPassPluginInfo() {
    return {LLVM_PLUGIN_API_VERSION, "VornMetering", "1", [](PassBuilder &builder) {
                register_with_clang(builder);
                register_with_opt(builder);
            }};
}
