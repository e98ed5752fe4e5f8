#include "host/instance_size.hpp"

#include <unistd.h>

#include <cstdint>

#include "satisfiability/clause_count.hpp"

namespace vorn::host {

namespace {

// Peak bytes per clause while an instance is generated, held and formatted:
// the two tables, the clause with its header, and its text.
constexpr std::uint64_t bytes_per_clause = 128;

std::uint64_t physical_memory() {
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return UINT64_MAX;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

}  // namespace

std::string instance_too_large_for_memory(const satisfiability::Track &track) {
    auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(track.num_variables));
    if (low < 1 || low > INT32_MAX - 1) return {};
    std::uint64_t clauses = satisfiability::clause_count(track);
    if (clauses >= (std::uint64_t{1} << 61) / 3) return {};
    std::uint64_t memory = physical_memory();
    if (clauses <= memory / bytes_per_clause) return {};
    return "the instance would have " + std::to_string(clauses) + " clauses and need about " +
           std::to_string(clauses / (1u << 20) * bytes_per_clause) + " MiB, more than the " +
           std::to_string(memory >> 20) + " MiB of memory of this machine";
}

}  // namespace vorn::host
