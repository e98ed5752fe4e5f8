// The log of fuel increments after optimisation: what each function adds to
// the fuel accumulator at one time, once the optimiser has merged neighbouring
// blocks' updates. Used to report the cost distribution of a whole module.
#include <cstdint>
#include <string>
#include <vector>

#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/CommandLine.h>
#include <llvm/Support/FileSystem.h>
#include <llvm/Support/raw_ostream.h>

#include "MeteringPass.h"

namespace vorn::metering {

namespace {

using namespace llvm;

cl::opt<std::string> cost_log_option(
    "vorn-metering-cost-log", cl::init(""),
    cl::desc("Append each function's fuel increments after optimisation to this file, one line per function"));

// Walks back from a value stored into the accumulator to the load it started
// from, collecting the constants added on the way (through loop PHIs too).
// When the pending work was kept in a register, the stored value adds it to
// the accumulator as a PHI of the paths' constants.
void collect_increments(Value *value, SmallPtrSetImpl<Value *> &visited, std::vector<std::uint64_t> &increments) {
    if (auto *amount = dyn_cast<ConstantInt>(value)) {
        if (!amount->isZero()) increments.push_back(amount->getZExtValue());
        return;
    }
    if (!visited.insert(value).second) return;
    if (auto *add = dyn_cast<BinaryOperator>(value); add && add->getOpcode() == Instruction::Add) {
        collect_increments(add->getOperand(0), visited, increments);
        collect_increments(add->getOperand(1), visited, increments);
        return;
    }
    if (auto *phi = dyn_cast<PHINode>(value)) {
        for (Value *incoming : phi->incoming_values()) collect_increments(incoming, visited, increments);
        return;
    }
    if (auto *select = dyn_cast<SelectInst>(value)) {
        collect_increments(select->getTrueValue(), visited, increments);
        collect_increments(select->getFalseValue(), visited, increments);
    }
}

std::vector<std::uint64_t> function_increments(Function &function, const GlobalVariable &accumulator) {
    std::vector<std::uint64_t> increments;
    SmallPtrSet<Value *, 32> visited;
    for (BasicBlock &block : function) {
        for (Instruction &instruction : block) {
            auto *store = dyn_cast<StoreInst>(&instruction);
            if (store == nullptr || store->getPointerOperand()->stripPointerCasts() != &accumulator) continue;
            collect_increments(store->getValueOperand(), visited, increments);
        }
    }
    return increments;
}

std::string log_lines(Module &module, const GlobalVariable &accumulator) {
    std::string text;
    raw_string_ostream out(text);
    for (Function &function : module) {
        if (function.isDeclaration()) continue;
        std::vector<std::uint64_t> increments = function_increments(function, accumulator);
        if (increments.empty()) continue;
        out << function.getName();
        for (std::uint64_t increment : increments) out << ' ' << increment;
        out << '\n';
    }
    return out.str();
}

}  // namespace

bool increment_log_enabled() { return !cost_log_option.empty(); }

PreservedAnalyses IncrementLogPass::run(Module &module, ModuleAnalysisManager &) {
    const GlobalVariable *accumulator = module.getGlobalVariable(names::__thread_local_fuel_used);
    if (accumulator == nullptr || !increment_log_enabled()) return PreservedAnalyses::all();
    std::string text = log_lines(module, *accumulator);
    std::error_code error;
    // Unbuffered, so that one write() appends the whole unit's lines even when
    // several compilers share the log.
    raw_fd_ostream log(cost_log_option, error, sys::fs::OF_Append);
    if (error) {
        module.getContext().emitError("vorn metering: cannot open the cost log '" + cost_log_option +
                                      "': " + error.message());
        return PreservedAnalyses::all();
    }
    log.SetUnbuffered();
    log << text;
    return PreservedAnalyses::all();
}

}  // namespace vorn::metering
