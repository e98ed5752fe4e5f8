// Block constants read from a table instead of built in a register.
//
// A block constant is a full 64-bit value. On x86-64 an exclusive-or takes at
// most a 32-bit immediate, so every signature update needs the constant in a
// register first: a 10-byte move ahead of the exclusive-or, or, in a loop, a
// register held for the whole loop, which the work code then lacks. An
// exclusive-or with a memory operand needs neither: here, after optimisation,
// each such constant of the signature's pending value is replaced by a load
// from a table of the unit's constants, placed right before its one use so
// that instruction selection folds the two into one instruction. Where the
// optimiser turned a branch whose sides fold different constants into a
// choice between the two (a select, which would hold both in registers), the
// choice becomes one load from two neighbouring entries, indexed by the same
// condition. The values are the same, so are the fuel and the signature; only
// the code changes.
//
// Only the signature's own values are touched: the exclusive-ors and choices
// from which a value stored into the signature accumulator is built.
#include <cstdint>
#include <utility>

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/Triple.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "MeteringPass.h"
#include "PendingValues.h"

namespace vorn::metering {

namespace {

using namespace llvm;

constexpr StringLiteral table_name = "vorn.signature_constants";

// Fits the sign-extended 32-bit immediate of an x86-64 exclusive-or.
bool fits_immediate(const ConstantInt &constant) { return isInt<32>(constant.getSExtValue()); }

// A wide constant of an exclusive-or, or a choice between two constants of
// which at least one is wide (what the optimiser makes of a branch whose two
// sides fold different constants).
bool is_wide(const Value *value) {
    auto *constant = dyn_cast<ConstantInt>(value);
    return constant != nullptr && !fits_immediate(*constant);
}

bool is_choice_of_constants(const SelectInst &select) {
    return isa<ConstantInt>(select.getTrueValue()) && isa<ConstantInt>(select.getFalseValue()) &&
           (is_wide(select.getTrueValue()) || is_wide(select.getFalseValue()));
}

// The exclusive-ors with a wide constant and the choices among constants that
// build what is stored into the signature accumulator.
void collect_wide_constants(Function &function, const GlobalVariable &signature,
                            SmallVectorImpl<Instruction *> &sites) {
    for (Instruction *instruction : pending_values(function, signature, Instruction::Xor)) {
        if (auto *select = dyn_cast<SelectInst>(instruction)) {
            if (is_choice_of_constants(*select)) sites.push_back(select);
        } else if (instruction->getOpcode() == Instruction::Xor) {
            if (is_wide(instruction->getOperand(1))) sites.push_back(instruction);
        }
    }
}

// The table: one entry per distinct constant, and one pair of neighbouring
// entries per distinct choice, in order of first use.
struct Table {
    SmallVector<Constant *, 64> values;
    DenseMap<Constant *, unsigned> single;
    DenseMap<std::pair<Constant *, Constant *>, unsigned> pairs;

    unsigned entry(Constant *constant) {
        auto [found, added] = single.try_emplace(constant, values.size());
        if (added) values.push_back(constant);
        return found->second;
    }

    // The entry of the true value; the false value follows it.
    unsigned pair(Constant *if_true, Constant *if_false) {
        auto [found, added] = pairs.try_emplace({if_true, if_false}, values.size());
        if (added) values.append({if_true, if_false});
        return found->second;
    }

    unsigned add(Instruction &site) {
        if (auto *select = dyn_cast<SelectInst>(&site)) {
            return pair(cast<Constant>(select->getTrueValue()), cast<Constant>(select->getFalseValue()));
        }
        return entry(cast<Constant>(site.getOperand(1)));
    }
};

// Internal and never written, so the loads are plain RIP-relative operands;
// not marked constant, so that code generation keeps them as loads instead of
// folding the values back into immediates.
GlobalVariable *create_table(Module &module, const Table &table) {
    auto *type = ArrayType::get(Type::getInt64Ty(module.getContext()), table.values.size());
    auto *global = new GlobalVariable(module, type, false, GlobalValue::InternalLinkage,
                                      ConstantArray::get(type, table.values), table_name);
    global->setAlignment(Align(8));
    return global;
}

LoadInst *load_entry(IRBuilder<> &builder, GlobalVariable &table, Value *index) {
    Value *address = builder.CreateInBoundsGEP(table.getValueType(), &table, {builder.getInt64(0), index});
    LoadInst *constant = builder.CreateAlignedLoad(builder.getInt64Ty(), address, Align(8), "vorn.constant");
    constant->setMetadata(inserted_tag, MDNode::get(builder.getContext(), {}));
    return constant;
}

// An exclusive-or takes its constant from its entry; a choice becomes a load
// from one of its two entries, chosen by the same condition.
void read_from_table(Instruction &site, GlobalVariable &table, unsigned entry) {
    IRBuilder<> builder(&site);
    if (auto *select = dyn_cast<SelectInst>(&site)) {
        Value *index = builder.CreateSelect(select->getCondition(), builder.getInt64(entry),
                                            builder.getInt64(entry + 1), "vorn.constant_index");
        select->replaceAllUsesWith(load_entry(builder, table, index));
        select->eraseFromParent();
        return;
    }
    site.setOperand(1, load_entry(builder, table, builder.getInt64(entry)));
}

}  // namespace

PreservedAnalyses SignatureConstantTablePass::run(Module &module, ModuleAnalysisManager &) {
    if (Triple(module.getTargetTriple()).getArch() != Triple::x86_64) return PreservedAnalyses::all();
    auto *signature = module.getGlobalVariable(names::__thread_local_runtime_signature);
    if (signature == nullptr || module.getNamedValue(table_name) != nullptr) return PreservedAnalyses::all();
    SmallVector<Instruction *, 256> sites;
    for (Function &function : module) {
        if (function.isDeclaration() || !function.hasFnAttribute(metered_attribute)) continue;
        collect_wide_constants(function, *signature, sites);
    }
    if (sites.empty()) return PreservedAnalyses::all();
    Table table;
    SmallVector<unsigned, 256> entries;
    for (Instruction *site : sites) entries.push_back(table.add(*site));
    GlobalVariable *global = create_table(module, table);
    for (size_t i = 0; i < sites.size(); ++i) read_from_table(*sites[i], *global, entries[i]);
    return PreservedAnalyses::none();
}

}  // namespace vorn::metering
