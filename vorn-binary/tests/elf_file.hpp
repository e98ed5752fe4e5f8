// Just enough of a 64-bit ELF reader for the module's tests: the dynamic
// symbols (with the library each undefined one is versioned against) and
// the dynamic section's tags.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorn::testing {

struct DynamicSymbol {
    std::string name;
    bool defined = false;
    bool weak = false;
    // For an undefined symbol with a version requirement: the library named by it (e.g. "libc.so.6").
    std::string required_from;
};

struct ElfFile {
    std::vector<DynamicSymbol> dynamic_symbols;
    std::vector<std::int64_t> dynamic_tags;  // the d_tag of every dynamic-section entry
    std::vector<std::string> needed;         // DT_NEEDED libraries
    std::uint64_t init_array_size = 0;       // DT_INIT_ARRAYSZ, 0 when absent
};

// Reads `path`; an empty optional-like result with `error` set when it is not a 64-bit ELF file.
ElfFile read_elf(const std::string &path, std::string &error);

}  // namespace vorn::testing
