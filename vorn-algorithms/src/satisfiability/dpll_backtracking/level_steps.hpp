// The steps that one level of the search runs before it branches, by scans of
// the whole clause list under the current assignment. Below the first level,
// with clause counters attached, the counters answer steps 1 to 3 and find
// step 5's candidates from the clauses that the parent level's writes
// touched (clause_counters.hpp); both give the same answers.
#pragma once

#include <cstdint>
#include <span>

#include "satisfiability/dpll_backtracking/assignment.hpp"
#include "satisfiability/challenge.hpp"

namespace vorn::algorithms::satisfiability::dpll_backtracking {

using vorn::satisfiability::Clause;
using Clauses = std::span<const Clause>;

// Marks of the parent level: the trail's length when it began (its unit
// writes follow), and the counters' change lists when it collected its units
// and when it built its map.
struct ParentMarks {
    std::uint64_t trail;
    std::uint64_t new_units;
    std::uint64_t emptied_literals;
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

// Step 5 with counters attached, for the candidates that they found: only
// variables that lost all unsatisfied occurrences of one polarity since the
// parent built its map can be pure now, since such a variable had both
// polarities then (or it would have been assigned), and an occurrence count
// only falls to 0 once on the way down. A level without candidates builds no map.
void assign_new_pure_literals(Assignment &assignment, const ClauseCounters::PureScan &pure);

// The lowest unassigned position at or after `from`; the assignment's length if there is none.
std::uint64_t lowest_unassigned(const Assignment &assignment, std::uint64_t from);

}  // namespace vorn::algorithms::satisfiability::dpll_backtracking
