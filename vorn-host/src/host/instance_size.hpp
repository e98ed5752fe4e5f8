// Refuses, with a reason, instances that cannot be run on this machine: more
// variables than a 32-bit literal can name, or more memory than it has. The
// same estimate serves generated instances (before generating) and instances
// read from files (from the header on, before the clauses are built), so that
// every instance one verb writes another can read.
#pragma once

#include <cstdint>
#include <string>

#include "satisfiability/challenge.hpp"

namespace vorn::host {

// The largest variable a literal can name.
inline constexpr std::uint64_t max_instance_variables = 2147483647;

struct InstanceShape {
    std::uint64_t num_variables = 0;
    std::uint64_t num_clauses = 0;
    std::uint64_t num_literals = 0;
};

// An upper bound of the peak bytes of holding an instance of this shape in
// the host and running the module on it in a child process, beyond what the
// two processes hold without an instance (saturating at UINT64_MAX).
std::uint64_t estimated_instance_bytes(const InstanceShape &shape);

// The memory of this machine, the bound for estimated_instance_bytes.
std::uint64_t machine_memory_bytes();

// How many literals the clauses of `shape` may hold in all before it no longer fits into `memory`.
std::uint64_t literals_that_fit(const InstanceShape &shape, std::uint64_t memory);

// Empty when the instance fits into `memory` bytes; otherwise why it does not.
std::string instance_too_large(const InstanceShape &shape, std::uint64_t memory = machine_memory_bytes());

// Empty when the instance of `track` can be generated and run; otherwise why
// not. Tracks that the generator rejects itself (empty range, oversized
// table) are left to the generator, so that its own failure is reported.
std::string instance_too_large(const satisfiability::Track &track,
                                          std::uint64_t memory = machine_memory_bytes());

}  // namespace vorn::host
