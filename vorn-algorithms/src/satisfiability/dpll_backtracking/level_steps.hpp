// The steps that one level of the search runs over the whole clause list
// before it branches, each a scan of the clauses under the current assignment.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "satisfiability/dpll_backtracking/assignment.hpp"
#include "satisfiability/challenge.hpp"

namespace vorn::algorithms::satisfiability::dpll_backtracking {

using vorn::satisfiability::Clause;
using Clauses = std::span<const Clause>;

enum class Survey {
    all_satisfied,     // no clause is left unsatisfied
    falsified_clause,  // some clause has no literal that is true or unassigned
    open,              // neither: the level goes on
};

// Steps 1 and 2: every clause satisfied, or some clause falsified.
Survey survey_clauses(Clauses clauses, const Assignment &assignment);

// Step 3: collects every unsatisfied clause with exactly one unassigned literal,
// in clause order, then writes their literals in that order. A unit literal out
// of range is an index-out-of-range panic; false means one unit contradicted a
// value written before it.
bool apply_unit_clauses(Clauses clauses, Assignment &assignment);

// Step 4 (first level only): every literal's position is checked, in clause order.
void check_literal_positions(Clauses clauses, std::uint64_t length);

// Step 5: every unassigned variable that occurs with one polarity only in the
// unsatisfied clauses takes that polarity.
void assign_pure_literals(Clauses clauses, Assignment &assignment);

// The lowest unassigned position at or after `from`, if any.
std::optional<std::uint64_t> lowest_unassigned(const Assignment &assignment, std::uint64_t from);

}  // namespace vorn::algorithms::satisfiability::dpll_backtracking
