// Fuel, signature and memory metering of every function in a translation unit.
//
// Each basic block with a nonzero cost adds its cost to the thread's fuel
// accumulator and folds its constant into the thread's signature accumulator,
// ahead of its other work. Each function that returns gets a single return
// point whose last action is a call of __commit_tls (on x86-64 and AArch64 in
// a convention that keeps nearly every register). Every call of the host
// allocator is preceded by relaxed atomic updates of the memory counters.
// The sites are collected first; the function is changed only afterwards.
// In optimising builds AccumulatorPromotion.cpp then moves the block updates
// to local slots that are handed over before every call.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <llvm/ADT/SmallVector.h>
#include <llvm/ADT/Triple.h>
#include <llvm/IR/DebugInfoMetadata.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/MDBuilder.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/CommandLine.h>

#include "BlockCost.h"
#include "MeteringPass.h"
#include "metering/constants.hpp"

namespace vorn::metering {

namespace {

using namespace llvm;

enum class AllocatorKind { Allocate, Reallocate, Release };

struct AllocatorEntry {
    StringLiteral name;
    AllocatorKind kind;
};

constexpr AllocatorEntry allocator_entries[] = {
#define VORN_METERING_ALLOCATOR(name, kind) {#name, AllocatorKind::kind},
#include "metering/symbols.def"
};

// ---- Options ----

cl::opt<std::uint64_t> seed_option("vorn-metering-seed", cl::init(VORN_METERING_SEED),
                                   cl::desc("Build seed of the block constants (must match the runtime's)"));

// ---- Skip list ----

enum class Skip { None, Declaration, RuntimeRoutine, AvailableExternally, Naked, AlreadyMetered };

Skip skip_reason(const Function &function) {
    // Nothing to meter: the body lives in another translation unit or library.
    if (function.isDeclaration()) return Skip::Declaration;
    // The flush and the check cannot meter themselves: each return would flush again.
    if (function.getName() == names::__commit_tls || function.getName() == names::__check_fuel) {
        return Skip::RuntimeRoutine;
    }
    // A copy of a precompiled library's function, kept only for inlining; the
    // library itself is not metered, so charging the copy would make the fuel
    // depend on whether the optimiser inlines it.
    if (function.hasAvailableExternallyLinkage()) return Skip::AvailableExternally;
    // Hand-written assembly with no frame: inserted code could not run there.
    if (function.hasFnAttribute(Attribute::Naked)) return Skip::Naked;
    // Metered by an earlier run of this pass: instrumenting twice would double the charge.
    if (function.hasFnAttribute(metered_attribute)) return Skip::AlreadyMetered;
    return Skip::None;
}

// The translation unit that defines the runtime routines is the runtime itself:
// its helpers run inside a flush and must not flush again.
bool is_runtime_file(const Module &module) {
    for (StringRef name : {StringRef(names::__commit_tls), StringRef(names::__check_fuel)}) {
        const Function *function = module.getFunction(name);
        if (function != nullptr && !function->isDeclaration()) return true;
    }
    return false;
}

// ---- Symbols the inserted code refers to ----

struct Symbols {
    GlobalVariable *fuel_used = nullptr;
    GlobalVariable *signature = nullptr;
    GlobalVariable *current_memory = nullptr;
    GlobalVariable *total_memory = nullptr;
    GlobalVariable *peak_memory = nullptr;
    Function *commit = nullptr;
    // Type-based alias tag of the accumulator accesses, or null.
    MDNode *accumulator_access = nullptr;
};

void report_misuse(Module &module, const Twine &message) {
    module.getContext().emitError("vorn metering: " + message);
}

GlobalVariable *counter(Module &module, StringRef name, bool thread_local_accumulator) {
    Type *i64 = Type::getInt64Ty(module.getContext());
    GlobalValue *existing = module.getNamedValue(name);
    if (existing == nullptr) {
        auto *created = new GlobalVariable(module, i64, false, GlobalValue::ExternalLinkage, nullptr, name);
        if (thread_local_accumulator) {
            // Private to the module and at a fixed offset from the thread pointer.
            created->setThreadLocalMode(GlobalValue::InitialExecTLSModel);
            created->setVisibility(GlobalValue::HiddenVisibility);
            created->setDSOLocal(true);
        }
        return created;
    }
    auto *variable = dyn_cast<GlobalVariable>(existing);
    if (variable == nullptr || variable->getValueType() != i64 ||
        variable->isThreadLocal() != thread_local_accumulator) {
        report_misuse(module, "'" + name + "' is defined as something other than a 64-bit " +
                                  (thread_local_accumulator ? "thread-local" : "global") + " integer");
        return nullptr;
    }
    return variable;
}

// The flush keeps (nearly) every register where the target allows it, as
// the runtime defines it: a return sequence then needs to save nothing
// around it, and functions that call nothing else stay free of spills.
CallingConv::ID flush_convention(const Module &module) {
    Triple target(module.getTargetTriple());
    if (target.getArch() == Triple::x86_64 || target.getArch() == Triple::aarch64) return CallingConv::PreserveMost;
    return CallingConv::C;
}

// Calls the unit made of the flush itself must use the convention it is defined with.
void use_flush_convention(Function &commit, CallingConv::ID convention) {
    commit.setCallingConv(convention);
    for (User *user : commit.users()) {
        auto *call = dyn_cast<CallBase>(user);
        if (call != nullptr && call->getCalledOperand() == &commit) call->setCallingConv(convention);
    }
}

Function *commit_routine(Module &module) {
    LLVMContext &context = module.getContext();
    FunctionType *type = FunctionType::get(Type::getVoidTy(context), false);
    GlobalValue *existing = module.getNamedValue(names::__commit_tls);
    if (existing == nullptr) {
        Function *created = Function::Create(type, GlobalValue::ExternalLinkage, names::__commit_tls, module);
        created->setVisibility(GlobalValue::HiddenVisibility);
        created->setDSOLocal(true);
        created->addFnAttr(Attribute::NoUnwind);
        created->setCallingConv(flush_convention(module));
        return created;
    }
    auto *function = dyn_cast<Function>(existing);
    if (function == nullptr || function->getFunctionType() != type) {
        report_misuse(module, "'" + names::__commit_tls + "' is declared with a type other than void()");
        return nullptr;
    }
    use_flush_convention(*function, flush_convention(module));
    return function;
}

// ---- Alias information of the accumulator accesses ----

// The root of a type-based alias tag: the node at the top of its type chain.
// A struct-path tag starts at its base type, an old scalar tag at itself.
const MDNode *type_root(const MDNode *tag) {
    if (tag->getNumOperands() == 0) return nullptr;
    const MDNode *node = tag;
    if (auto *base = dyn_cast<MDNode>(tag->getOperand(0))) node = base;
    while (node->getNumOperands() >= 2) {
        auto *parent = dyn_cast<MDNode>(node->getOperand(1));
        if (parent == nullptr) break;
        node = parent;
    }
    return node;
}

const MDNode *front_end_type_root(const Module &module) {
    for (const Function &function : module) {
        for (const Instruction &instruction : instructions(function)) {
            if (const MDNode *tag = instruction.getMetadata(LLVMContext::MD_tbaa)) return type_root(tag);
        }
    }
    return nullptr;
}

// The accumulators are touched only by inserted code and the runtime, never
// through a pointer of the program, so they get a type of their own directly
// under the front end's root, beside (not under) its universal character type:
// no access of the program's own types may then change them, and the
// optimiser can keep them in registers through code that calls nothing. Any
// call still reads and writes them, so no update moves across a call or a
// flush. Without a root (unoptimised front-end output) there is nothing to add.
MDNode *accumulator_access_tag(Module &module) {
    const MDNode *root = front_end_type_root(module);
    if (root == nullptr) return nullptr;
    MDBuilder builder(module.getContext());
    MDNode *type = builder.createTBAAScalarTypeNode("vorn metering accumulator", const_cast<MDNode *>(root));
    return builder.createTBAAStructTagNode(type, type, 0);
}

std::optional<Symbols> resolve_symbols(Module &module) {
    Symbols symbols;
    symbols.fuel_used = counter(module, names::__thread_local_fuel_used, true);
    symbols.signature = counter(module, names::__thread_local_runtime_signature, true);
    symbols.current_memory = counter(module, names::__curr_memory_usage, false);
    symbols.total_memory = counter(module, names::__total_memory_usage, false);
    symbols.peak_memory = counter(module, names::__max_memory_usage, false);
    symbols.commit = commit_routine(module);
    symbols.accumulator_access = accumulator_access_tag(module);
    if (!symbols.fuel_used || !symbols.signature || !symbols.current_memory || !symbols.total_memory ||
        !symbols.peak_memory || !symbols.commit) {
        return std::nullopt;
    }
    return symbols;
}

// ---- Collecting the sites of one function ----

struct MeteredBlock {
    BasicBlock *block;
    std::uint64_t cost;
    std::uint64_t constant;
};

struct AllocatorCall {
    CallBase *call;
    AllocatorKind kind;
};

struct FunctionSites {
    std::vector<MeteredBlock> blocks;
    std::vector<AllocatorCall> allocator_calls;
    std::vector<ReturnInst *> returns;
    std::vector<CallInst *> musttail_calls;
};

std::optional<AllocatorKind> allocator_kind(const CallBase &call) {
    auto *callee = dyn_cast<Function>(call.getCalledOperand()->stripPointerCasts());
    if (callee == nullptr) return std::nullopt;
    for (const AllocatorEntry &entry : allocator_entries) {
        if (callee->getName() == entry.name) return entry.kind;
    }
    return std::nullopt;
}

bool is_size(const Value *value) { return value->getType()->isIntegerTy(64); }

// The accounting reads the sizes straight from the call's arguments.
bool has_allocator_shape(const CallBase &call, AllocatorKind kind) {
    switch (kind) {
    case AllocatorKind::Allocate:
        return call.arg_size() == 2 && is_size(call.getArgOperand(0));
    case AllocatorKind::Reallocate:
        return call.arg_size() == 4 && is_size(call.getArgOperand(1)) && is_size(call.getArgOperand(3));
    case AllocatorKind::Release:
        return call.arg_size() == 3 && is_size(call.getArgOperand(1));
    }
    return false;
}

// A musttail call must stay directly before its return, so its flush goes ahead of it.
CallInst *musttail_call_before(ReturnInst &ret) {
    return ret.getParent()->getTerminatingMustTailCall();
}

bool collect_instruction_sites(Instruction &instruction, FunctionSites &sites) {
    if (auto *ret = dyn_cast<ReturnInst>(&instruction)) {
        if (CallInst *musttail = musttail_call_before(*ret)) {
            sites.musttail_calls.push_back(musttail);
        } else {
            sites.returns.push_back(ret);
        }
        return true;
    }
    auto *call = dyn_cast<CallBase>(&instruction);
    if (call == nullptr) return true;
    std::optional<AllocatorKind> kind = allocator_kind(*call);
    if (!kind) return true;
    if (!has_allocator_shape(*call, *kind)) {
        report_misuse(*instruction.getModule(), "call of '" + call->getCalledOperand()->stripPointerCasts()->getName() +
                                                    "' in '" + instruction.getFunction()->getName() +
                                                    "' does not match the allocator interface");
        return false;
    }
    sites.allocator_calls.push_back({call, *kind});
    return true;
}

// Blocks are numbered among those that do work or end a path in
// `unreachable`. The front end adds and drops empty blocks depending on the
// optimisation level (a switch's spare default, a trap that only -O0 puts
// before `unreachable`); numbering them would shift the constants after them.
bool counts_for_identity(const BasicBlock &block, std::uint64_t cost) {
    return cost != 0 || isa<UnreachableInst>(block.getTerminator());
}

std::optional<FunctionSites> collect_sites(Function &function, std::uint64_t seed) {
    FunctionSites sites;
    std::uint64_t index = 0;
    for (BasicBlock &block : function) {
        std::uint64_t cost = block_cost(block);
        if (cost != 0) sites.blocks.push_back({&block, cost, block_constant(seed, function.getName(), index)});
        if (counts_for_identity(block, cost)) ++index;
        for (Instruction &instruction : block) {
            if (!collect_instruction_sites(instruction, sites)) return std::nullopt;
        }
    }
    return sites;
}

// ---- Injecting ----

template <typename T>
T *tagged(T *instruction) {
    instruction->setMetadata(inserted_tag, MDNode::get(instruction->getContext(), {}));
    return instruction;
}

template <typename T>
T *accumulator_access(T *instruction, const Symbols &symbols) {
    if (symbols.accumulator_access != nullptr) {
        instruction->setMetadata(LLVMContext::MD_tbaa, symbols.accumulator_access);
    }
    return tagged(instruction);
}

void inject_block_update(const MeteredBlock &metered, const Symbols &symbols) {
    IRBuilder<> builder(&*metered.block->getFirstInsertionPt());
    Type *i64 = builder.getInt64Ty();
    LoadInst *fuel = accumulator_access(builder.CreateLoad(i64, symbols.fuel_used, "vorn.fuel"), symbols);
    Value *more_fuel = builder.CreateAdd(fuel, builder.getInt64(metered.cost));
    tagged(cast<Instruction>(more_fuel));
    accumulator_access(builder.CreateStore(more_fuel, symbols.fuel_used), symbols);
    LoadInst *signature = accumulator_access(builder.CreateLoad(i64, symbols.signature, "vorn.signature"), symbols);
    Value *folded = builder.CreateXor(signature, builder.getInt64(metered.constant));
    tagged(cast<Instruction>(folded));
    accumulator_access(builder.CreateStore(folded, symbols.signature), symbols);
}

Value *fetch_add(IRBuilder<> &builder, GlobalVariable *counter, Value *amount) {
    return tagged(builder.CreateAtomicRMW(AtomicRMWInst::Add, counter, amount, MaybeAlign(8), AtomicOrdering::Monotonic));
}

// Signed, and the store happens even when the peak stays: an atomic max does both.
void raise_peak(IRBuilder<> &builder, GlobalVariable *peak, Value *value) {
    tagged(builder.CreateAtomicRMW(AtomicRMWInst::Max, peak, value, MaybeAlign(8), AtomicOrdering::Monotonic));
}

void inject_allocator_accounting(const AllocatorCall &site, const Symbols &symbols) {
    IRBuilder<> builder(site.call);
    CallBase &call = *site.call;
    switch (site.kind) {
    case AllocatorKind::Allocate: {
        Value *size = call.getArgOperand(0);
        Value *previous = fetch_add(builder, symbols.current_memory, size);
        fetch_add(builder, symbols.total_memory, size);
        raise_peak(builder, symbols.peak_memory, previous);
        break;
    }
    case AllocatorKind::Reallocate: {
        Value *change = builder.CreateSub(call.getArgOperand(3), call.getArgOperand(1), "vorn.size_change");
        tagged(cast<Instruction>(change));
        Value *previous = fetch_add(builder, symbols.current_memory, change);
        Value *grows = tagged(cast<Instruction>(builder.CreateICmpSGT(change, builder.getInt64(0))));
        Value *growth = tagged(cast<Instruction>(builder.CreateSelect(grows, change, builder.getInt64(0))));
        fetch_add(builder, symbols.total_memory, growth);
        raise_peak(builder, symbols.peak_memory, previous);
        break;
    }
    case AllocatorKind::Release:
        tagged(builder.CreateAtomicRMW(AtomicRMWInst::Sub, symbols.current_memory, call.getArgOperand(1), MaybeAlign(8),
                                       AtomicOrdering::Monotonic));
        break;
    }
}

DebugLoc flush_location(Function &function, ArrayRef<ReturnInst *> returns) {
    if (returns.size() == 1) return returns.front()->getDebugLoc();
    if (DISubprogram *subprogram = function.getSubprogram()) {
        return DILocation::get(function.getContext(), 0, 0, subprogram);
    }
    return DebugLoc();
}

// Merges all plain returns into one block so that the flush stands once.
ReturnInst *single_return_point(Function &function, ArrayRef<ReturnInst *> returns) {
    if (returns.size() == 1) return returns.front();
    LLVMContext &context = function.getContext();
    BasicBlock *exit = BasicBlock::Create(context, "vorn.return", &function);
    PHINode *value = nullptr;
    Type *return_type = function.getReturnType();
    if (!return_type->isVoidTy()) {
        value = PHINode::Create(return_type, returns.size(), "vorn.return_value", exit);
    }
    ReturnInst *merged = ReturnInst::Create(context, value, exit);
    for (ReturnInst *ret : returns) {
        if (value != nullptr) value->addIncoming(ret->getReturnValue(), ret->getParent());
        BranchInst::Create(exit, ret);
        ret->eraseFromParent();
    }
    return merged;
}

// A call marked `tail` ahead of a return is no longer last once the flush follows it.
void clear_tail_marks(ArrayRef<ReturnInst *> returns) {
    for (ReturnInst *ret : returns) {
        for (Instruction *previous = ret->getPrevNode(); previous != nullptr; previous = previous->getPrevNode()) {
            if (auto *call = dyn_cast<CallInst>(previous)) {
                if (call->getTailCallKind() == CallInst::TCK_Tail) call->setTailCallKind(CallInst::TCK_None);
                break;
            }
            if (!isa<CastInst>(previous)) break;
        }
    }
}

CallInst *create_flush(const Symbols &symbols, Instruction *before, DebugLoc location) {
    CallInst *flush = CallInst::Create(symbols.commit, {}, "", before);
    flush->setCallingConv(symbols.commit->getCallingConv());
    flush->setDebugLoc(location);
    return tagged(flush);
}

void inject_flushes(Function &function, const FunctionSites &sites, const Symbols &symbols) {
    for (CallInst *musttail : sites.musttail_calls) create_flush(symbols, musttail, musttail->getDebugLoc());
    if (sites.returns.empty()) return;
    clear_tail_marks(sites.returns);
    DebugLoc location = flush_location(function, sites.returns);
    ReturnInst *ret = single_return_point(function, sites.returns);
    create_flush(symbols, ret, location);
}

// Metered code reads and writes the accumulators and may end the process in
// a flush, so no function or call of this unit can keep a claim that it does
// not touch memory or always returns: the optimiser would merge, move or drop
// such calls and with them the fuel they draw.
constexpr Attribute::AttrKind side_effect_free_claims[] = {
    Attribute::ReadNone,    Attribute::ReadOnly,            Attribute::WriteOnly,
    Attribute::ArgMemOnly,  Attribute::InaccessibleMemOnly, Attribute::InaccessibleMemOrArgMemOnly,
    Attribute::Speculatable, Attribute::WillReturn,
};

void drop_side_effect_free_claims(Function &function) {
    for (Attribute::AttrKind kind : side_effect_free_claims) function.removeFnAttr(kind);
}

void drop_call_site_claims(Function &function) {
    for (Instruction &instruction : instructions(function)) {
        auto *call = dyn_cast<CallBase>(&instruction);
        if (call == nullptr || isa<IntrinsicInst>(call)) continue;
        for (Attribute::AttrKind kind : side_effect_free_claims) call->removeFnAttr(kind);
    }
}

// Declarations too: the body may be metered in another unit of the module.
void drop_declaration_claims(Module &module) {
    for (Function &function : module) {
        if (function.isDeclaration() && !function.isIntrinsic()) drop_side_effect_free_claims(function);
    }
}

void meter_function(Function &function, const FunctionSites &sites, const Symbols &symbols) {
    drop_side_effect_free_claims(function);
    drop_call_site_claims(function);
    // Accounting first: the block update then lands ahead of it.
    for (const AllocatorCall &site : sites.allocator_calls) inject_allocator_accounting(site, symbols);
    for (const MeteredBlock &block : sites.blocks) inject_block_update(block, symbols);
    inject_flushes(function, sites, symbols);
    function.addFnAttr(metered_attribute);
}

}  // namespace

PreservedAnalyses MeteringPass::run(Module &module, ModuleAnalysisManager &) {
    if (is_runtime_file(module)) return PreservedAnalyses::all();
    std::optional<Symbols> symbols = resolve_symbols(module);
    if (!symbols) return PreservedAnalyses::all();

    std::vector<Function *> functions;
    for (Function &function : module) {
        if (skip_reason(function) == Skip::None) functions.push_back(&function);
    }
    drop_declaration_claims(module);
    bool changed = false;
    for (Function *function : functions) {
        std::optional<FunctionSites> sites = collect_sites(*function, seed_option);
        if (!sites) return changed ? PreservedAnalyses::none() : PreservedAnalyses::all();
        meter_function(*function, *sites, *symbols);
        changed = true;
    }
    return changed ? PreservedAnalyses::none() : PreservedAnalyses::all();
}

}  // namespace vorn::metering
