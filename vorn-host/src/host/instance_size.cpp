#include "host/instance_size.hpp"

#include <unistd.h>

#include "satisfiability/clause_count.hpp"

namespace vorn::host {

namespace {

// Peak bytes per unit of running an instance, an upper bound of the peak
// resident sizes of the host process and of the call's child process added
// together (the child shares the instance with the host, so they use no more
// than that at once). Per clause: its list header and storage block in the
// host, the growth of the clause list while a file is read, the generator's
// table rows and text, and the module's per-clause records; per literal its
// slot in the host and the module's copy and occurrence entry; per variable
// the module's assignment, counters and occurrence starts. Measured with
// bench/instance_memory_bench.py across clause lengths from 1 to 2,000,000
// literals, 1 to 20,000,000 variables and 2 to 8,400,000 clauses, read from
// files and generated: the largest peak is 89 % of this estimate (one unit
// clause repeated, where the per-clause cost dominates).
constexpr std::uint64_t bytes_per_clause = 128;
constexpr std::uint64_t bytes_per_literal = 20;
constexpr std::uint64_t bytes_per_variable = 64;

std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

std::string mebibytes(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

}  // namespace

std::uint64_t estimated_instance_bytes(const InstanceShape &shape) {
    return saturating_sum(saturating_sum(saturating_product(shape.num_variables, bytes_per_variable),
                                         saturating_product(shape.num_clauses, bytes_per_clause)),
                          saturating_product(shape.num_literals, bytes_per_literal));
}

std::uint64_t literals_that_fit(const InstanceShape &shape, std::uint64_t memory) {
    std::uint64_t needed = estimated_instance_bytes(shape);
    std::uint64_t room = needed >= memory ? 0 : memory - needed;
    return shape.num_literals + room / bytes_per_literal;
}

std::uint64_t machine_memory_bytes() {
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return UINT64_MAX;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

std::string instance_too_large(const InstanceShape &shape, std::uint64_t memory) {
    std::uint64_t needed = estimated_instance_bytes(shape);
    if (needed <= memory) return {};
    std::string needs = needed == UINT64_MAX ? "more than 16 EiB" : "about " + mebibytes(needed);
    return "the instance would have " + std::to_string(shape.num_variables) + " variables and " +
           std::to_string(shape.num_clauses) + " clauses and need " + needs + ", more than the " + mebibytes(memory) +
           " of memory of this machine";
}

std::string instance_too_large(const satisfiability::Track &track, std::uint64_t memory) {
    auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(track.num_variables));
    if (low < 1 || low > INT32_MAX - 1) return {};
    std::uint64_t clauses = satisfiability::clause_count(track);
    if (clauses >= (std::uint64_t{1} << 61) / 3) return {};
    if (track.num_variables > max_instance_variables) {
        return "the instance would have " + std::to_string(track.num_variables) +
               " variables, more than the " + std::to_string(max_instance_variables) + " that a 32-bit literal can name";
    }
    return instance_too_large(InstanceShape{track.num_variables, clauses, 3 * clauses}, memory);
}

}  // namespace vorn::host
