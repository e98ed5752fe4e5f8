// The ELF reading behind the module checks and the module's symbol tests;
// it trusts the file no further than its own bounds checks.
#include "elf_file.hpp"

#include <elf.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <map>

namespace vorn::host {

namespace {

// Owns the file's bytes. Offsets taken from the file go through read or string_at, which check
// them against the size.
class Image {
  public:
    explicit Image(std::vector<char> bytes) : bytes_(std::move(bytes)) {}

    template <typename T>
    bool read(std::uint64_t offset, T &value) const {
        // Subtracting after the first test cannot wrap, while adding sizeof(T) to a huge offset
        // could. With 100 bytes, offset 90 leaves 10, too few for a 16-byte record.
        if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T)) return false;
        // Copied, since a file offset need not be aligned for T.
        std::memcpy(&value, bytes_.data() + offset, sizeof(T));
        return true;
    }

    std::string string_at(std::uint64_t offset) const {
        if (offset >= bytes_.size()) return "";
        const char *start = bytes_.data() + offset;
        // The length limit ends a string without a terminator at the end of the file.
        return std::string(start, strnlen(start, bytes_.size() - offset));
    }

  private:
    std::vector<char> bytes_;
};

struct Sections {
    std::vector<Elf64_Shdr> headers;

    // Returns the first match. The pointer leads into `headers`, so the vector must be complete
    // before this is called.
    const Elf64_Shdr *of_type(std::uint32_t type) const {
        for (const auto &header : headers) {
            if (header.sh_type == type) return &header;
        }
        return nullptr;
    }
};

// Version index -> library file, from the version-requirement section.
std::map<std::uint16_t, std::string> required_versions(const Image &image, const Sections &sections) {
    std::map<std::uint16_t, std::string> files;
    const Elf64_Shdr *verneed = sections.of_type(SHT_GNU_verneed);
    // sh_link is the index of the string table's section header and comes from the file, so it is
    // checked before use.
    if (verneed == nullptr || verneed->sh_link >= sections.headers.size()) return files;
    std::uint64_t strings = sections.headers[verneed->sh_link].sh_offset;
    std::uint64_t at = verneed->sh_offset;
    for (std::uint64_t i = 0; i < verneed->sh_info; ++i) {
        Elf64_Verneed need;
        if (!image.read(at, need)) break;
        // The links are relative: vn_aux and vn_next count from the current library record,
        // vna_next from the current version record.
        std::uint64_t aux_at = at + need.vn_aux;
        for (std::uint16_t j = 0; j < need.vn_cnt; ++j) {
            Elf64_Vernaux aux;
            if (!image.read(aux_at, aux)) break;
            // vna_other is the index that the symbol version table uses. All versions under one
            // library record map to the same file name, so indexes 2 and 3 may both give
            // "libc.so.6".
            files[aux.vna_other] = image.string_at(strings + need.vn_file);
            aux_at += aux.vna_next;
        }
        at += need.vn_next;
    }
    return files;
}

void read_dynamic_symbols(const Image &image, const Sections &sections, ElfFile &elf) {
    const Elf64_Shdr *dynsym = sections.of_type(SHT_DYNSYM);
    if (dynsym == nullptr || dynsym->sh_link >= sections.headers.size()) return;
    std::uint64_t strings = sections.headers[dynsym->sh_link].sh_offset;
    const Elf64_Shdr *versym = sections.of_type(SHT_GNU_versym);
    auto files = required_versions(image, sections);
    std::uint64_t count = dynsym->sh_size / sizeof(Elf64_Sym);
    for (std::uint64_t i = 1; i < count; ++i) {  // entry 0 is the null symbol
        Elf64_Sym symbol;
        if (!image.read(dynsym->sh_offset + i * sizeof symbol, symbol)) break;
        // Local entries are neither exports nor imports: the Arm linker keeps
        // section symbols there for the dynamic relocations.
        if (ELF64_ST_BIND(symbol.st_info) == STB_LOCAL) continue;
        DynamicSymbol entry;
        entry.name = image.string_at(strings + symbol.st_name);
        entry.defined = symbol.st_shndx != SHN_UNDEF;
        entry.weak = ELF64_ST_BIND(symbol.st_info) == STB_WEAK;
        std::uint16_t version = 0;
        // The version table runs parallel to the symbol table: the entry for symbol i lies 2 * i
        // bytes in. Without it, required_from stays empty.
        if (versym != nullptr && image.read(versym->sh_offset + i * sizeof version, version)) {
            // The top bit is a hidden flag, not part of the index: 0x8003 looks up 3.
            auto file = files.find(version & 0x7fff);
            if (!entry.defined && file != files.end()) entry.required_from = file->second;
        }
        elf.dynamic_symbols.push_back(entry);
    }
}

void read_dynamic_section(const Image &image, const Sections &sections, ElfFile &elf) {
    const Elf64_Shdr *dynamic = sections.of_type(SHT_DYNAMIC);
    if (dynamic == nullptr || dynamic->sh_link >= sections.headers.size()) return;
    std::uint64_t strings = sections.headers[dynamic->sh_link].sh_offset;
    // Only whole entries are read: a size of 40 gives those at 0 and 16, and the remaining 8 bytes
    // are ignored.
    for (std::uint64_t at = 0; at + sizeof(Elf64_Dyn) <= dynamic->sh_size; at += sizeof(Elf64_Dyn)) {
        Elf64_Dyn entry;
        // DT_NULL ends the list and is not itself recorded.
        if (!image.read(dynamic->sh_offset + at, entry) || entry.d_tag == DT_NULL) break;
        elf.dynamic_tags.push_back(entry.d_tag);
        // For DT_NEEDED the value is an offset into the string table, not an address.
        if (entry.d_tag == DT_NEEDED) elf.needed.push_back(image.string_at(strings + entry.d_un.d_val));
        if (entry.d_tag == DT_INIT_ARRAYSZ) elf.init_array_size = entry.d_un.d_val;
    }
}

struct NamedMachine {
    std::uint16_t machine;
    const char *name;
};

constexpr NamedMachine machine_names[] = {
    {EM_X86_64, "x86-64"}, {EM_AARCH64, "AArch64"}, {EM_386, "x86 (32-bit)"}, {EM_ARM, "Arm (32-bit)"},
    {EM_RISCV, "RISC-V"},  {EM_PPC64, "PowerPC64"}, {EM_S390, "s390x"},       {EM_LOONGARCH, "LoongArch"},
};

}  // namespace

std::string machine_name(std::uint16_t machine) {
    for (const auto &named : machine_names) {
        if (named.machine == machine) return named.name;
    }
    return "machine " + std::to_string(machine);
}

// Chosen at compile time; building for an unlisted machine stops with an error instead of yielding
// a wrong value.
std::uint16_t host_machine() {
#if defined(__x86_64__)
    return EM_X86_64;
#elif defined(__aarch64__)
    return EM_AARCH64;
#elif defined(__riscv) && __riscv_xlen == 64
    return EM_RISCV;
#elif defined(__powerpc64__)
    return EM_PPC64;
#elif defined(__s390x__)
    return EM_S390;
#else
#error "unknown host machine: add its e_machine value"
#endif
}

ElfFile read_elf(const std::string &path, std::string &error) {
    ElfFile elf;
    // Opened at the end, so that tellg gives the size; hence the seek back before reading.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) {
        error = std::string("it cannot be read: ") + std::strerror(errno);
        return elf;
    }
    // One read of the whole file: a byte-wise copy costs more than the checks.
    std::vector<char> bytes(static_cast<std::size_t>(std::max<std::streamoff>(file.tellg(), 0)));
    file.seekg(0);
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Cuts the buffer to what was really read, so the bounds checks of Image never cover bytes
    // that did not come from the file.
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
    Image image(std::move(bytes));
    Elf64_Ehdr header;
    // A file shorter than the header, an empty one included, gets this same message. `error` is
    // written only on failure, so the caller should pass it in empty.
    if (!image.read(0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
        error = "it is not an ELF file";
        return elf;
    }
    // e_ident leads the header in both classes, so this byte can be tested before the 64-bit
    // fields after it are used.
    if (header.e_ident[EI_CLASS] != ELFCLASS64) {
        error = "it is a 32-bit ELF file, not a 64-bit one";
        return elf;
    }
    elf.type = header.e_type;
    elf.machine = header.e_machine;
    Sections sections;
    for (std::uint16_t i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr section;
        // Steps by the entry size the file states, in 64 bits because the product of two 16-bit
        // values can exceed an int. Headers are added in order without gaps, so an sh_link value
        // indexes the vector directly; a truncated table keeps those read so far.
        if (!image.read(header.e_shoff + i * std::uint64_t{header.e_shentsize}, section)) break;
        sections.headers.push_back(section);
    }
    // Both calls need the full header list. A file without these sections leaves the lists empty
    // and is not an error.
    read_dynamic_symbols(image, sections, elf);
    read_dynamic_section(image, sections, elf);
    return elf;
}

}  // namespace vorn::host
