// Incremental bookkeeping for the search below the first level: occurrence
// lists and per-clause counters that answer the level steps without scanning
// the clause list. Built once every literal is known to be in range; kept in
// step with every write and undo of the assignment.
//
// The metered build flushes at every return of every function, inlined ones
// included, so the per-occurrence and per-literal work below is written as
// plain loops over the lists' storage, with no call per element.
#pragma once

#include <cstdint>
#include <span>

#include "runtime/list.hpp"
#include "satisfiability/challenge.hpp"
#include "satisfiability/dpll_backtracking/literal.hpp"
#include "satisfiability/dpll_backtracking/value.hpp"

namespace vorn::algorithms::satisfiability::dpll_backtracking {

// Written positions of the trail: `count` entries from `first`, oldest first.
struct Written {
    const std::uint64_t *first;
    std::uint64_t count;
};

enum class Survey {
    all_satisfied,     // no clause is left unsatisfied
    falsified_clause,  // some clause has no literal that is true or unassigned
    open,              // neither: the level goes on
};

class ClauseCounters {
  public:
    // Counts for `clauses` under `entries`; every literal must be in range.
    ClauseCounters(std::span<const vorn::satisfiability::Clause> clauses, std::span<const Value> entries);

    void on_assign(std::uint64_t position, Value value);
    void on_unassign(std::uint64_t position, Value value);

    // Steps 1 and 2 from the counts; a falsified clause is also unsatisfied,
    // so it is answered first.
    Survey survey() const {
        if (falsified_ != 0) return Survey::falsified_clause;
        return unsatisfied_ == 0 ? Survey::all_satisfied : Survey::open;
    }

    // Appends to `units` the unsatisfied clauses with exactly one unassigned
    // literal occurrence among those that contain the now-false literal of a
    // position in `written`; each once, in the order met.
    void collect_units_touched_by(Written written, const Value *entries,
                                  rt::List<const vorn::satisfiability::Clause *> &units);

    // Unassigned variables that occur in a clause holding the now-true literal
    // of a position in `written` and that occur with one polarity only in the
    // unsatisfied clauses: `visit(variable, polarity)` for each, once.
    template <typename Visit>
    void for_each_pure_variable_near(Written written, const Value *entries, Visit &&visit);

  private:
    void count_unsatisfied_occurrences(std::uint64_t clause, bool add);

    // Literals are numbered 2 * position for +v and 2 * position + 1 for -v.

    const vorn::satisfiability::Clause *clauses_;
    std::uint64_t positions_ = 0;                     // positions that occur in some clause: 0 to the highest
    rt::List<std::uint64_t> occurrence_start_;        // per literal index, plus one past the end
    rt::List<std::uint64_t> occurrence_clauses_;      // clause indices, one per literal occurrence
    rt::List<std::uint64_t> true_count_;              // per clause: true literal occurrences
    rt::List<std::uint64_t> unassigned_count_;        // per clause: unassigned literal occurrences
    rt::List<std::uint64_t> unsatisfied_occurrences_; // per literal index
    rt::List<std::uint64_t> clause_stamp_;
    rt::List<std::uint64_t> variable_stamp_;
    std::uint64_t stamp_ = 0;
    std::uint64_t unsatisfied_ = 0;
    std::uint64_t falsified_ = 0;
};

template <typename Visit>
void ClauseCounters::for_each_pure_variable_near(Written written, const Value *entries, Visit &&visit) {
    const std::uint64_t stamp = ++stamp_;
    const std::uint64_t *start = occurrence_start_.ptr;
    const std::uint64_t *occurrence = occurrence_clauses_.ptr;
    const std::uint64_t *unsatisfied = unsatisfied_occurrences_.ptr;
    std::uint64_t *clause_stamp = clause_stamp_.ptr;
    std::uint64_t *variable_stamp = variable_stamp_.ptr;
    // Loops that test first and step inside their body, and no short-circuits:
    // each separate block is a separate accumulator update in the metered build.
    const std::uint64_t *at = written.first;
    const std::uint64_t *const written_end = at + written.count;
    for (;;) {
        if (at == written_end) break;
        const std::uint64_t position = *at++;
        if (position >= positions_) continue;
        const std::uint64_t made_true = 2 * position + (entries[position] == Value::true_value ? 0 : 1);
        const std::uint64_t *c = occurrence + start[made_true];
        const std::uint64_t *const c_end = occurrence + start[made_true + 1];
        for (;;) {
            if (c == c_end) break;
            const std::uint64_t clause = *c++;
            if (clause_stamp[clause] == stamp) continue;
            clause_stamp[clause] = stamp;
            const Literal *literal = clauses_[clause].ptr;
            const Literal *const l_end = literal + clauses_[clause].length;
            for (;;) {
                if (literal == l_end) break;
                const auto bits = static_cast<std::uint32_t>(*literal);
                const std::uint32_t sign = 0u - (bits >> 31);
                const auto variable = static_cast<std::int32_t>((bits ^ sign) - sign);
                const std::uint64_t near = static_cast<std::uint64_t>(static_cast<std::int64_t>(variable)) - 1;
                ++literal;
                const bool candidate = (entries[near] == Value::unassigned) & (variable_stamp[near] != stamp);
                if (candidate) {
                    variable_stamp[near] = stamp;
                    const bool positive = unsatisfied[2 * near] != 0;
                    const bool negative = unsatisfied[2 * near + 1] != 0;
                    if (positive != negative) visit(variable, positive);
                }
            }
        }
    }
}

}  // namespace vorn::algorithms::satisfiability::dpll_backtracking
