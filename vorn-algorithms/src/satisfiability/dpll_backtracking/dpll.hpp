// The DPLL search: unit clauses, pure literals and branching on the lowest
// unassigned variable (true first), over the challenge's clause list as given.
#pragma once

#include <cstdint>
#include <span>

#include "satisfiability/dpll_backtracking/value.hpp"
#include "satisfiability/challenge.hpp"

namespace vorn::algorithms::satisfiability::dpll_backtracking {

// How the levels below the first find their units, pure literals and
// unsatisfied clauses: from clause counters kept up to date by every write
// (the default), or by scanning the whole clause list at every level. Both make
// the same decisions; the scans are the plain reference.
enum class Engine { counters, scans };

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
          SearchStats *stats = nullptr, Engine engine = Engine::counters);

}  // namespace vorn::algorithms::satisfiability::dpll_backtracking
