// Every write moves each clause that holds the variable between the states
// unsatisfied, satisfied and falsified; undo runs the same moves backwards.
#include "satisfiability/dpll_backtracking/clause_counters.hpp"

namespace vorn::algorithms::satisfiability::dpll_backtracking {

using vorn::satisfiability::Clause;

// The literal index of a nonzero literal: 2 * (|literal| - 1), plus one when
// negative, with |literal| taken branch-free through the sign mask. A macro,
// not a function: in the metered build every function returns through a
// flush, and this runs for each literal of every clause that changes state.
// It reads its argument several times: pass a plain expression.
#define VORN_SIGN_MASK(literal) (static_cast<std::int64_t>(literal) >> 63)
#define VORN_LITERAL_INDEX(literal)                                                                            \
    (2 * static_cast<std::uint64_t>((static_cast<std::int64_t>(literal) ^ VORN_SIGN_MASK(literal)) -           \
                                    VORN_SIGN_MASK(literal)) -                                                 \
     2 + static_cast<std::uint64_t>(VORN_SIGN_MASK(literal) & 1))

// Runs once per search, but over every literal several times: the same
// call-free loops as the moves below.
ClauseCounters::ClauseCounters(std::span<const Clause> clauses, std::span<const Value> entries)
    : clauses_(clauses.data()) {
    const Clause *const clauses_end = clauses.data() + clauses.size();
    for (const Clause *clause = clauses.data(); clause != clauses_end; ++clause) {
        for (const Literal *literal = clause->ptr, *end = literal + clause->length; literal != end; ++literal) {
            const std::uint64_t index = VORN_LITERAL_INDEX(*literal);
            if (index / 2 + 1 > positions_) positions_ = index / 2 + 1;
        }
    }
    occurrence_start_ = rt::List<std::uint64_t>::zeroed(2 * positions_ + 1);
    std::uint64_t *start = occurrence_start_.ptr;
    for (const Clause *clause = clauses.data(); clause != clauses_end; ++clause) {
        for (const Literal *literal = clause->ptr, *end = literal + clause->length; literal != end; ++literal) {
            ++start[VORN_LITERAL_INDEX(*literal) + 1];
        }
    }
    for (std::uint64_t i = 1; i < 2 * positions_ + 1; ++i) start[i] += start[i - 1];
    occurrence_clauses_ = rt::List<std::uint64_t>::zeroed(start[2 * positions_]);
    {
        auto filled = rt::List<std::uint64_t>::zeroed(2 * positions_);
        std::uint64_t *occurrence = occurrence_clauses_.ptr;
        std::uint64_t *next = filled.ptr;
        for (std::uint64_t c = 0; c < clauses.size(); ++c) {
            const Clause &clause = clauses_[c];
            for (const Literal *literal = clause.ptr, *end = literal + clause.length; literal != end; ++literal) {
                const std::uint64_t index = VORN_LITERAL_INDEX(*literal);
                occurrence[start[index] + next[index]++] = c;
            }
        }
    }
    true_count_ = rt::List<std::uint64_t>::zeroed(clauses.size());
    unassigned_count_ = rt::List<std::uint64_t>::zeroed(clauses.size());
    clause_stamp_ = rt::List<std::uint64_t>::zeroed(clauses.size());
    unsatisfied_occurrences_ = rt::List<std::uint64_t>::zeroed(2 * positions_);
    variable_stamp_ = rt::List<std::uint64_t>::zeroed(positions_);
    const Value *values = entries.data();
    for (std::uint64_t c = 0; c < clauses.size(); ++c) {
        const Clause &clause = clauses_[c];
        std::uint64_t true_literals = 0, unassigned_literals = 0;
        for (const Literal *literal = clause.ptr, *end = literal + clause.length; literal != end; ++literal) {
            const Value value = values[VORN_LITERAL_INDEX(*literal) / 2];
            unassigned_literals += static_cast<std::uint64_t>(value == Value::unassigned);
            true_literals += static_cast<std::uint64_t>(value != Value::unassigned &&
                                                        (value == Value::true_value) == (*literal > 0));
        }
        true_count_.ptr[c] = true_literals;
        unassigned_count_.ptr[c] = unassigned_literals;
        if (true_literals != 0) continue;
        ++unsatisfied_;
        count_unsatisfied_occurrences(c, true);
        if (unassigned_literals == 0) ++falsified_;
    }
}

void ClauseCounters::count_unsatisfied_occurrences(std::uint64_t clause, bool add) {
    std::uint64_t *unsatisfied = unsatisfied_occurrences_.ptr;
    const std::uint64_t step = add ? 1 : ~std::uint64_t{0};
    const Literal *literal = clauses_[clause].ptr;
    for (const Literal *end = literal + clauses_[clause].length; literal != end; ++literal) {
        unsatisfied[VORN_LITERAL_INDEX(*literal)] += step;
    }
}

// The moves are counted branch-free where they can be, and the loops step
// inside their body. The straight-line ones are written as a guarded endless
// loop that breaks at the bottom, so that each iteration is a single block:
// in the metered build every block that does work carries an accumulator
// update of its own, and the test block of a for, while or do-while loop is
// one (the optimiser cannot merge it with the body's past the body's stores).
void ClauseCounters::on_assign(std::uint64_t position, Value value) {
    if (position >= positions_) return;
    const std::uint64_t made_true = 2 * position + (value == Value::true_value ? 0 : 1);
    const std::uint64_t *start = occurrence_start_.ptr;
    const std::uint64_t *occurrence = occurrence_clauses_.ptr;
    std::uint64_t *true_count = true_count_.ptr;
    std::uint64_t *unassigned_count = unassigned_count_.ptr;
    std::uint64_t *unsatisfied = unsatisfied_occurrences_.ptr;
    // A newly satisfied clause leaves the unsatisfied occurrence counts here,
    // not in a call: it is the commonest move.
    const std::uint64_t *c = occurrence + start[made_true];
    const std::uint64_t *end = occurrence + start[made_true + 1];
    for (;;) {
        if (c == end) break;
        const std::uint64_t clause = *c++;
        --unassigned_count[clause];
        if (true_count[clause]++ == 0) {
            --unsatisfied_;
            const Literal *literal = clauses_[clause].ptr;
            const Literal *l_end = literal + clauses_[clause].length;
            if (literal != l_end) {
                for (;;) {
                    --unsatisfied[VORN_LITERAL_INDEX(*literal)];
                    ++literal;
                    if (literal == l_end) break;
                }
            }
        }
    }
    std::uint64_t falsified = 0;
    c = occurrence + start[made_true ^ 1];
    end = occurrence + start[(made_true ^ 1) + 1];
    if (c != end) {
        for (;;) {
            const std::uint64_t clause = *c++;
            const std::uint64_t left = --unassigned_count[clause];
            falsified += static_cast<std::uint64_t>((left | true_count[clause]) == 0);
            if (c == end) break;
        }
    }
    falsified_ += falsified;
}

void ClauseCounters::on_unassign(std::uint64_t position, Value value) {
    if (position >= positions_) return;
    const std::uint64_t was_true = 2 * position + (value == Value::true_value ? 0 : 1);
    const std::uint64_t *start = occurrence_start_.ptr;
    const std::uint64_t *occurrence = occurrence_clauses_.ptr;
    std::uint64_t *true_count = true_count_.ptr;
    std::uint64_t *unassigned_count = unassigned_count_.ptr;
    std::uint64_t *unsatisfied = unsatisfied_occurrences_.ptr;
    std::uint64_t restored = 0;
    const std::uint64_t *c = occurrence + start[was_true ^ 1];
    const std::uint64_t *end = occurrence + start[(was_true ^ 1) + 1];
    if (c != end) {
        for (;;) {
            const std::uint64_t clause = *c++;
            const std::uint64_t before = unassigned_count[clause]++;
            restored += static_cast<std::uint64_t>((before | true_count[clause]) == 0);
            if (c == end) break;
        }
    }
    falsified_ -= restored;
    c = occurrence + start[was_true];
    end = occurrence + start[was_true + 1];
    for (;;) {
        if (c == end) break;
        const std::uint64_t clause = *c++;
        ++unassigned_count[clause];
        if (--true_count[clause] == 0) {
            ++unsatisfied_;
            const Literal *literal = clauses_[clause].ptr;
            const Literal *l_end = literal + clauses_[clause].length;
            if (literal != l_end) {
                for (;;) {
                    ++unsatisfied[VORN_LITERAL_INDEX(*literal)];
                    ++literal;
                    if (literal == l_end) break;
                }
            }
        }
    }
}

void ClauseCounters::collect_units_touched_by(Written written, const Value *entries,
                                              rt::List<const Clause *> &units) {
    const std::uint64_t stamp = ++stamp_;
    const std::uint64_t *start = occurrence_start_.ptr;
    const std::uint64_t *occurrence = occurrence_clauses_.ptr;
    const std::uint64_t *true_count = true_count_.ptr;
    const std::uint64_t *unassigned_count = unassigned_count_.ptr;
    std::uint64_t *clause_stamp = clause_stamp_.ptr;
    const std::uint64_t *at = written.first;
    const std::uint64_t *const written_end = at + written.count;
    for (;;) {
        if (at == written_end) break;
        const std::uint64_t position = *at++;
        if (position >= positions_) continue;
        const std::uint64_t made_false = 2 * position + (entries[position] == Value::true_value ? 1 : 0);
        const std::uint64_t *c = occurrence + start[made_false];
        const std::uint64_t *const end = occurrence + start[made_false + 1];
        for (;;) {
            if (c == end) break;
            const std::uint64_t clause = *c++;
            // Unsatisfied, one unassigned occurrence, not yet collected; tested without short-circuits.
            const bool unit = ((true_count[clause] | (unassigned_count[clause] ^ 1)) == 0) &
                              (clause_stamp[clause] != stamp);
            if (unit) {
                clause_stamp[clause] = stamp;
                // Grows exactly as push_back would; only the growth is a call.
                if (units.length == units.capacity) units.reserve(1);
                units.ptr[units.length++] = clauses_ + clause;
            }
        }
    }
}

#undef VORN_LITERAL_INDEX
#undef VORN_SIGN_MASK

}  // namespace vorn::algorithms::satisfiability::dpll_backtracking
