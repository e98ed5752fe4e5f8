// Just enough of a 64-bit ELF reader to check a module before any of its
// code runs, and for the module's own tests: the file header's type and
// machine, the dynamic symbols (with the library each undefined one is
// versioned against) and the dynamic section's tags.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorn::host {

struct DynamicSymbol {
    std::string name;
    bool defined = false;
    bool weak = false;
    // For an undefined symbol with a version requirement: the library named by it (e.g. "libc.so.6").
    std::string required_from;
};

struct ElfFile {
    std::uint16_t type = 0;     // e_type: ET_DYN for a shared object
    std::uint16_t machine = 0;  // e_machine: EM_X86_64, EM_AARCH64, ...
    std::vector<DynamicSymbol> dynamic_symbols;
    std::vector<std::int64_t> dynamic_tags;  // the d_tag of every dynamic-section entry
    std::vector<std::string> needed;         // DT_NEEDED libraries
    std::uint64_t init_array_size = 0;       // DT_INIT_ARRAYSZ, 0 when absent
};

// Reads `path`; an empty result with `error` set, saying why ("it is not an
// ELF file"), when it cannot be read or is not a 64-bit ELF file.
ElfFile read_elf(const std::string &path, std::string &error);

// The machine's common name ("x86-64", "AArch64"), or "machine N" for one not listed.
std::string machine_name(std::uint16_t machine);

// The machine this program was built for, as an e_machine value.
std::uint16_t host_machine();

}  // namespace vorn::host
