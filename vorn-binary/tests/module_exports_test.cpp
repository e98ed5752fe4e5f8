// The module's dynamic interface as the loader sees it: exactly the seven
// exports, imports only from the host and the system libraries, and no
// initialisation routine of its own.
#include <gtest/gtest.h>

#include <elf.h>

#include <algorithm>
#include <set>
#include <string>

#include "host/elf_file.hpp"
#include "host/module.hpp"

namespace vorn::testing {
namespace {

using host::ElfFile;
using host::read_elf;

const char *const module_path = VORN_MODULE_PATH;

// A read error is reported as a test failure but does not stop the caller, which then goes on with
// whatever read_elf returned.
ElfFile module_elf() {
    std::string error;
    ElfFile elf = read_elf(module_path, error);
    EXPECT_EQ(error, "");
    return elf;
}

TEST(ModuleExports, ExportsExactlyTheContract) {
    std::set<std::string> exported;
    // The loop binds to a member of the returned temporary, which keeps the whole ElfFile alive
    // until the loop ends.
    for (const auto &symbol : module_elf().dynamic_symbols) {
        // Undefined symbols are imports, which the next test judges.
        if (symbol.defined) exported.insert(symbol.name);
    }
    std::set<std::string> contract = {"entry_point",         "help",
                                      "__fuel_remaining",    "__runtime_signature",
                                      "__curr_memory_usage", "__total_memory_usage",
                                      "__max_memory_usage"};
    // Set equality fails both on an extra export and on a missing one.
    EXPECT_EQ(exported, contract);
}

TEST(ModuleExports, ImportsOnlyTheAllocatorAndSystemLibraries) {
    const std::set<std::string> allocator = {"__vorn_alloc", "__vorn_alloc_zeroed", "__vorn_realloc",
                                             "__vorn_dealloc", "__vorn_alloc_error_handler"};
    // The dynamic loader is named per architecture; it provides thread-local storage.
    const std::set<std::string> system_libraries = {"libc.so.6",      "libm.so.6",
                                                    "libstdc++.so.6", "libgcc_s.so.1",
                                                    "ld-linux-x86-64.so.2", "ld-linux-aarch64.so.1"};
    std::set<std::string> allocator_seen;
    for (const auto &symbol : module_elf().dynamic_symbols) {
        if (symbol.defined) continue;
        SCOPED_TRACE(symbol.name);
        // The allocator functions are matched by name first: their required_from is empty, so the
        // library check below would refuse them.
        if (allocator.count(symbol.name)) {
            allocator_seen.insert(symbol.name);
            EXPECT_EQ(symbol.required_from, "") << "the host's functions carry no version";
            continue;
        }
        // An import with an empty required_from that is not an allocator function fails here too,
        // because the set holds no empty name.
        EXPECT_TRUE(system_libraries.count(symbol.required_from))
            << "imported from '" << symbol.required_from << "', which is neither the host nor a system library";
    }
    // The reader and the solver both take memory, so every module uses at least these.
    for (const char *name : {"__vorn_alloc", "__vorn_dealloc", "__vorn_alloc_error_handler"}) {
        EXPECT_TRUE(allocator_seen.count(name)) << name;
    }
    // Checked apart from the symbols, as a library can be listed as needed without any symbol
    // being imported from it.
    for (const auto &library : module_elf().needed) {
        EXPECT_TRUE(system_libraries.count(library)) << "needs " << library;
    }
}

TEST(ModuleExports, HasNoInitialisationRoutine) {
    ElfFile elf = module_elf();
    // These tags name code or arrays that the loader runs when loading or unloading. DT_INIT_ARRAY
    // is left out because that array is judged by its size below: the tag may be present if the
    // array is empty.
    for (std::int64_t tag : {DT_INIT, DT_PREINIT_ARRAY, DT_FINI}) {
        EXPECT_EQ(std::count(elf.dynamic_tags.begin(), elf.dynamic_tags.end(), tag), 0) << "tag " << tag;
    }
    EXPECT_EQ(elf.init_array_size, 0u) << "static constructors in the module";
}

// Reads the counters straight after loading, before any export is called, so the values are those
// the module starts with. load_module would not do here, as it overwrites the fuel.
TEST(ModuleExports, CountersHoldTheirLoadValues) {
    host::LoadedModule loaded = host::Module::load(module_path);
    // Has to be an ASSERT, because the next line dereferences the module.
    ASSERT_TRUE(loaded.module) << loaded.error;
    host::CounterValues values = loaded.module->counters().read();
    EXPECT_EQ(values.fuel_remaining, 10000);
    // The signature is checked just for being nonzero, so the test does not pin its value.
    EXPECT_NE(values.runtime_signature, 0u);
    EXPECT_EQ(values.curr_memory_usage, 0);
    EXPECT_EQ(values.total_memory_usage, 0);
    EXPECT_EQ(values.max_memory_usage, 0);
}

}  // namespace
}  // namespace vorn::testing
