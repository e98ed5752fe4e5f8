// Incremental bookkeeping for the search below the first level: occurrence
// lists and per-clause counters that answer the level steps without scanning
// the clause list. Built once every literal is known to be in range; kept in
// step with every write and undo of the assignment.
#pragma once

#include <cstdint>
#include <span>

#include "runtime/list.hpp"
#include "satisfiability/challenge.hpp"
#include "satisfiability/dpll_backtracking/literal.hpp"
#include "satisfiability/dpll_backtracking/value.hpp"

namespace vorn::algorithms::satisfiability::dpll_backtracking {

class ClauseCounters {
  public:
    // Counts for `clauses` under `entries`; every literal must be in range.
    ClauseCounters(std::span<const vorn::satisfiability::Clause> clauses, std::span<const Value> entries);

    void on_assign(std::uint64_t position, Value value);
    void on_unassign(std::uint64_t position, Value value);

    bool all_satisfied() const { return unsatisfied_ == 0; }
    bool any_falsified() const { return falsified_ != 0; }

    // Unsatisfied clauses with exactly one unassigned literal occurrence among
    // those that contain the now-false literal of a position in `written`; each once.
    template <typename Visit>
    void for_each_unit_touched_by(std::span<const std::uint64_t> written, std::span<const Value> entries,
                                  Visit &&visit);

    // Unassigned variables that occur in a clause holding the now-true literal
    // of a position in `written`; each once.
    template <typename Visit>
    void for_each_variable_near(std::span<const std::uint64_t> written, std::span<const Value> entries,
                                Visit &&visit);

    // Occurrences of +v and -v in unsatisfied clauses.
    std::uint64_t positive_in_unsatisfied(std::uint64_t position) const {
        return position < positions_ ? unsatisfied_occurrences_[2 * position] : 0;
    }
    std::uint64_t negative_in_unsatisfied(std::uint64_t position) const {
        return position < positions_ ? unsatisfied_occurrences_[2 * position + 1] : 0;
    }

  private:
    // Literals are numbered 2 * position for +v and 2 * position + 1 for -v.
    static std::uint64_t literal_index(Literal literal) {
        return 2 * position_of(literal) + (polarity_of(literal) ? 0 : 1);
    }
    std::span<const std::uint64_t> occurrences(std::uint64_t literal) const {
        return {occurrence_clauses_.data() + occurrence_start_[literal],
                static_cast<std::size_t>(occurrence_start_[literal + 1] - occurrence_start_[literal])};
    }
    // The literal that a position's value makes true, and its negation.
    static std::uint64_t true_literal(std::uint64_t position, Value value) {
        return 2 * position + (value == Value::true_value ? 0 : 1);
    }
    void count_unsatisfied_occurrences(std::uint64_t clause, bool add);

    std::span<const vorn::satisfiability::Clause> clauses_;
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
void ClauseCounters::for_each_unit_touched_by(std::span<const std::uint64_t> written, std::span<const Value> entries,
                                              Visit &&visit) {
    ++stamp_;
    for (std::uint64_t position : written) {
        if (position >= positions_) continue;
        for (std::uint64_t clause : occurrences(true_literal(position, entries[position]) ^ 1)) {
            if (true_count_[clause] != 0 || unassigned_count_[clause] != 1 || clause_stamp_[clause] == stamp_) continue;
            clause_stamp_[clause] = stamp_;
            visit(clauses_[clause]);
        }
    }
}

template <typename Visit>
void ClauseCounters::for_each_variable_near(std::span<const std::uint64_t> written, std::span<const Value> entries,
                                            Visit &&visit) {
    ++stamp_;
    for (std::uint64_t position : written) {
        if (position >= positions_) continue;
        for (std::uint64_t clause : occurrences(true_literal(position, entries[position]))) {
            if (clause_stamp_[clause] == stamp_) continue;
            clause_stamp_[clause] = stamp_;
            for (Literal literal : clauses_[clause]) {
                std::uint64_t near = position_of(literal);
                if (entries[near] != Value::unassigned || variable_stamp_[near] == stamp_) continue;
                variable_stamp_[near] = stamp_;
                visit(near, variable_of(literal));
            }
        }
    }
}

}  // namespace vorn::algorithms::satisfiability::dpll_backtracking
