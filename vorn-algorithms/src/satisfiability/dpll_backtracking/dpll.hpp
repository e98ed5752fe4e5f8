// The DPLL search: unit clauses, pure literals and branching on the lowest
// unassigned variable (true first), over the challenge's clause list as given.
#pragma once

#include <cstdint>
#include <span>

#include "satisfiability/dpll_backtracking/assignment.hpp"
#include "satisfiability/challenge.hpp"

namespace vorn::algorithms::satisfiability::dpll_backtracking {

struct SearchStats {
    std::uint64_t levels = 0;  // search levels entered, the first included
};

// Answers whether the clauses can be satisfied by extending `assignment`
// (normally all unassigned). On true the assignment satisfies every clause
// (entries left unassigned may take either value); on false it is as it was
// given. Out-of-range literals are index-out-of-range panics, raised before
// the first branch. The search keeps its levels on an explicit stack, so its
// depth is bounded by memory, not by the thread's stack.
bool dpll(std::span<const vorn::satisfiability::Clause> clauses, std::span<Value> assignment,
          SearchStats *stats = nullptr);

}  // namespace vorn::algorithms::satisfiability::dpll_backtracking
