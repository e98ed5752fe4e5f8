// Every write moves each clause that holds the variable between the states
// unsatisfied, satisfied and falsified; undo runs the same moves backwards.
#include "satisfiability/dpll_backtracking/clause_counters.hpp"

namespace vorn::algorithms::satisfiability::dpll_backtracking {

using vorn::satisfiability::Clause;

ClauseCounters::ClauseCounters(std::span<const Clause> clauses, std::span<const Value> entries)
    : clauses_(clauses) {
    for (const Clause &clause : clauses) {
        for (Literal literal : clause) {
            std::uint64_t position = position_of(literal);
            if (position + 1 > positions_) positions_ = position + 1;
        }
    }
    occurrence_start_ = rt::List<std::uint64_t>::zeroed(2 * positions_ + 1);
    for (const Clause &clause : clauses) {
        for (Literal literal : clause) ++occurrence_start_[literal_index(literal) + 1];
    }
    for (std::uint64_t i = 1; i < occurrence_start_.size(); ++i) occurrence_start_[i] += occurrence_start_[i - 1];
    occurrence_clauses_ = rt::List<std::uint64_t>::zeroed(occurrence_start_[2 * positions_]);
    {
        auto filled = rt::List<std::uint64_t>::zeroed(2 * positions_);
        for (std::uint64_t c = 0; c < clauses.size(); ++c) {
            for (Literal literal : clauses[c]) {
                std::uint64_t index = literal_index(literal);
                occurrence_clauses_[occurrence_start_[index] + filled[index]++] = c;
            }
        }
    }
    true_count_ = rt::List<std::uint64_t>::zeroed(clauses.size());
    unassigned_count_ = rt::List<std::uint64_t>::zeroed(clauses.size());
    clause_stamp_ = rt::List<std::uint64_t>::zeroed(clauses.size());
    unsatisfied_occurrences_ = rt::List<std::uint64_t>::zeroed(2 * positions_);
    variable_stamp_ = rt::List<std::uint64_t>::zeroed(positions_);
    for (std::uint64_t c = 0; c < clauses.size(); ++c) {
        for (Literal literal : clauses[c]) {
            Value value = entries[position_of(literal)];
            if (value == Value::unassigned) {
                ++unassigned_count_[c];
            } else if ((value == Value::true_value) == polarity_of(literal)) {
                ++true_count_[c];
            }
        }
        if (true_count_[c] != 0) continue;
        ++unsatisfied_;
        count_unsatisfied_occurrences(c, true);
        if (unassigned_count_[c] == 0) ++falsified_;
    }
}

void ClauseCounters::count_unsatisfied_occurrences(std::uint64_t clause, bool add) {
    for (Literal literal : clauses_[clause]) {
        std::uint64_t &count = unsatisfied_occurrences_[literal_index(literal)];
        count = add ? count + 1 : count - 1;
    }
}

void ClauseCounters::on_assign(std::uint64_t position, Value value) {
    if (position >= positions_) return;
    std::uint64_t made_true = true_literal(position, value);
    for (std::uint64_t clause : occurrences(made_true)) {
        --unassigned_count_[clause];
        if (true_count_[clause]++ == 0) {
            --unsatisfied_;
            count_unsatisfied_occurrences(clause, false);
        }
    }
    for (std::uint64_t clause : occurrences(made_true ^ 1)) {
        if (--unassigned_count_[clause] == 0 && true_count_[clause] == 0) ++falsified_;
    }
}

void ClauseCounters::on_unassign(std::uint64_t position, Value value) {
    if (position >= positions_) return;
    std::uint64_t was_true = true_literal(position, value);
    for (std::uint64_t clause : occurrences(was_true ^ 1)) {
        if (unassigned_count_[clause]++ == 0 && true_count_[clause] == 0) --falsified_;
    }
    for (std::uint64_t clause : occurrences(was_true)) {
        ++unassigned_count_[clause];
        if (--true_count_[clause] == 0) {
            ++unsatisfied_;
            count_unsatisfied_occurrences(clause, true);
        }
    }
}

}  // namespace vorn::algorithms::satisfiability::dpll_backtracking
