// The steps that one level of the search runs before it branches. Each step
// either scans the whole clause list under the current assignment or, below
// the first level with clause counters attached, looks only at the clauses
// that the parent level's writes touched; both give the same answers.
#pragma once

#include <cstdint>
#include <span>

#include "satisfiability/dpll_backtracking/assignment.hpp"
#include "satisfiability/challenge.hpp"

namespace vorn::algorithms::satisfiability::dpll_backtracking {

using vorn::satisfiability::Clause;
using Clauses = std::span<const Clause>;

// Trail marks of the parent level: where its unit writes and its pure writes began.
struct ParentMarks {
    std::uint64_t units;
    std::uint64_t pure;
};

// Steps 1 and 2: every clause satisfied, or some clause falsified.
Survey survey_clauses(Clauses clauses, const Assignment &assignment);

// Step 3: collects every unsatisfied clause with exactly one unassigned literal,
// in clause order, then writes their literals in that order. A unit literal out
// of range is an index-out-of-range panic; false means one unit contradicted a
// value written before it. With `parent` (counters attached), only clauses that
// the parent's writes touched are candidates: any other unit clause was one
// when the parent collected its units, and the parent wrote its literal.
bool apply_unit_clauses(Clauses clauses, Assignment &assignment, const ParentMarks *parent);

// Step 4 (first level only): every literal's position is checked, in clause order.
void check_literal_positions(Clauses clauses, std::uint64_t length);

// Step 5: every unassigned variable that occurs with one polarity only in the
// unsatisfied clauses takes that polarity. With `parent` (counters attached),
// only variables beside a literal made true since the parent built its map
// are candidates: the others had both polarities then and still have.
void assign_pure_literals(Clauses clauses, Assignment &assignment, const ParentMarks *parent);

// The lowest unassigned position at or after `from`; the assignment's length if there is none.
std::uint64_t lowest_unassigned(const Assignment &assignment, std::uint64_t from);

}  // namespace vorn::algorithms::satisfiability::dpll_backtracking
