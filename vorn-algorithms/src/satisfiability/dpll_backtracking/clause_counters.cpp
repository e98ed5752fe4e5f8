// Every write moves each clause that holds the variable between the states
// unsatisfied, satisfied and falsified; undo runs the same moves backwards.
#include "satisfiability/dpll_backtracking/clause_counters.hpp"

namespace vorn::algorithms::satisfiability::dpll_backtracking {

using vorn::satisfiability::Clause;

// The literal index of a nonzero literal: 2 * (|literal| - 1), plus one when
// negative, with |literal| taken branch-free through the sign mask. A macro,
// not a function: in the metered build every function returns through a
// flush, and this runs for each literal of every clause when the copy is made.
// It reads its argument several times: pass a plain expression.
#define VORN_SIGN_MASK(literal) (static_cast<std::int64_t>(literal) >> 63)
#define VORN_LITERAL_INDEX(literal)                                                                            \
    (2 * static_cast<std::uint64_t>((static_cast<std::int64_t>(literal) ^ VORN_SIGN_MASK(literal)) -           \
                                    VORN_SIGN_MASK(literal)) -                                                 \
     2 + static_cast<std::uint64_t>(VORN_SIGN_MASK(literal) & 1))

bool ClauseCounters::fits(std::span<const Clause> clauses) {
    constexpr std::uint64_t limit = std::uint64_t{1} << 32;
    if (clauses.size() >= limit) return false;
    std::uint64_t occurrences = 0;
    for (const Clause *clause = clauses.data(), *end = clause + clauses.size(); clause != end; ++clause) {
        occurrences += clause->length;
        if (occurrences >= limit) return false;
    }
    return true;
}

// Runs once per search, but over every literal several times: the same
// call-free loops as the moves below.
ClauseCounters::ClauseCounters(std::span<const Clause> clauses, std::span<const Value> entries,
                               std::uint64_t trail_length)
    : clauses_(clauses.data()), clause_count_(clauses.size()), moved_(trail_length) {
    const Clause *const clauses_end = clauses.data() + clauses.size();
    literal_start_ = rt::List<std::uint32_t>::zeroed(clause_count_ + 1);
    std::uint64_t occurrences = 0;
    for (std::uint64_t c = 0; c < clause_count_; ++c) {
        literal_start_.ptr[c] = static_cast<std::uint32_t>(occurrences);
        occurrences += clauses_[c].length;
    }
    literal_start_.ptr[clause_count_] = static_cast<std::uint32_t>(occurrences);
    only_three_literal_clauses_ = occurrences == 3 * clause_count_;
    for (std::uint64_t c = 0; c < clause_count_ && only_three_literal_clauses_; ++c) {
        only_three_literal_clauses_ = clauses_[c].length == 3;
    }
    literals_ = rt::List<std::uint32_t>::zeroed(occurrences);
    {
        std::uint32_t *next = literals_.ptr;
        for (const Clause *clause = clauses.data(); clause != clauses_end; ++clause) {
            for (const Literal *literal = clause->ptr, *end = literal + clause->length; literal != end; ++literal) {
                const std::uint64_t index = VORN_LITERAL_INDEX(*literal);
                if (index / 2 + 1 > positions_) positions_ = index / 2 + 1;
                *next++ = static_cast<std::uint32_t>(index);
            }
        }
    }
    const std::uint64_t literal_count = 2 * positions_;
    occurrence_start_ = rt::List<std::uint32_t>::zeroed(literal_count + 1);
    std::uint32_t *start = occurrence_start_.ptr;
    const std::uint32_t *const literals = literals_.ptr;
    for (std::uint64_t i = 0; i < occurrences; ++i) ++start[literals[i] + 1];
    for (std::uint64_t i = 1; i < literal_count + 1; ++i) start[i] += start[i - 1];
    occurrence_clauses_ = rt::List<std::uint32_t>::zeroed(occurrences);
    {
        auto filled = rt::List<std::uint32_t>::zeroed(literal_count);
        std::uint32_t *occurrence = occurrence_clauses_.ptr;
        std::uint32_t *next = filled.ptr;
        for (std::uint64_t c = 0; c < clause_count_; ++c) {
            for (std::uint32_t i = literal_start_.ptr[c], end = literal_start_.ptr[c + 1]; i != end; ++i) {
                const std::uint32_t index = literals[i];
                occurrence[start[index] + next[index]++] = static_cast<std::uint32_t>(c);
            }
        }
    }
    states_ = rt::List<std::uint64_t>::zeroed(clause_count_);
    unsatisfied_occurrences_ = rt::List<std::uint32_t>::zeroed(literal_count);
    satisfied_by_writes_ = rt::List<std::uint32_t>::with_capacity(clause_count_ + 1);
    satisfied_from_ = rt::List<std::uint32_t>::zeroed(positions_);
    new_units_ = rt::List<std::uint32_t>::with_capacity(clause_count_ + 1);
    emptied_literals_ = rt::List<std::uint32_t>::with_capacity(literal_count + 1);
    unit_literals_ = rt::List<std::uint32_t>::zeroed(clause_count_);
    unit_clauses_ = rt::List<std::uint32_t>::zeroed(clause_count_);
    pure_literals_ = rt::List<std::uint32_t>::zeroed(positions_ + 1);
    literal_collection_ = rt::List<std::uint64_t>::zeroed(literal_count);
    tables_ = {occurrence_start_.ptr, occurrence_clauses_.ptr,      literal_start_.ptr,       literals_.ptr,
               states_.ptr,           unsatisfied_occurrences_.ptr, satisfied_by_writes_.ptr, satisfied_from_.ptr};
    count_clauses(entries);
}

// The starting states; every unit or falsified clause found here is a new
// unit to the first level below.
void ClauseCounters::count_clauses(std::span<const Value> entries) {
    const Value *values = entries.data();
    const std::uint32_t *literals = literals_.ptr;
    std::uint32_t *unsatisfied = unsatisfied_occurrences_.ptr;
    for (std::uint64_t c = 0; c < clause_count_; ++c) {
        std::uint64_t true_literals = 0, unassigned_literals = 0;
        const std::uint32_t first = literal_start_.ptr[c], end = literal_start_.ptr[c + 1];
        for (std::uint32_t i = first; i != end; ++i) {
            const Value value = values[literals[i] >> 1];
            const Value makes_true = (literals[i] & 1) != 0 ? Value::false_value : Value::true_value;
            unassigned_literals += static_cast<std::uint64_t>(value == Value::unassigned);
            true_literals += static_cast<std::uint64_t>(value == makes_true);
        }
        if (true_literals != 0) {
            // Never unsatisfied again (only writes made after this are undone),
            // but its false literals still lower the count.
            states_.ptr[c] = satisfied + unassigned_literals;
            continue;
        }
        states_.ptr[c] = unassigned_literals;
        if (unassigned_literals <= 1) new_units_.ptr[new_units_.length++] = static_cast<std::uint32_t>(c);
        ++unsatisfied_;
        for (std::uint32_t i = first; i != end; ++i) ++unsatisfied[literals[i]];
    }
}

// The operations the assignment and the tests use, each one call of advance:
// in the metered build a call returns through one flush, whatever it does.
void ClauseCounters::assign(std::uint64_t position, Value value, Value *entries, rt::List<std::uint64_t> &trail) {
    entries[position] = value;
    // Grows exactly as push_back would; only the growth is a call.
    if (trail.length == trail.capacity) trail.reserve(1);
    trail.ptr[trail.length++] = position;
    advance(Request{trail.length, false, false, false, false, 0, 0}, entries, trail);
}

void ClauseCounters::flip_newest(Value *entries, rt::List<std::uint64_t> &trail) {
    advance(Request{trail.length - 1, true, false, false, false, 0, 0}, entries, trail);
}

void ClauseCounters::undo_to(std::uint64_t mark, Value *entries, rt::List<std::uint64_t> &trail) {
    advance(Request{mark, false, false, false, false, 0, 0}, entries, trail);
}

ClauseCounters::UnitScan ClauseCounters::collect_units_since(std::uint64_t from, Value *entries,
                                                             rt::List<std::uint64_t> &trail) {
    return advance(Request{trail.length, false, true, false, false, from, 0}, entries, trail).units;
}

ClauseCounters::PureScan ClauseCounters::pure_literals_since(std::uint64_t from, Value *entries,
                                                             rt::List<std::uint64_t> &trail) {
    return advance(Request{trail.length, false, false, false, true, 0, from}, entries, trail).pure;
}

ClauseCounters::Step ClauseCounters::advance(const Request &request, Value *entries, rt::List<std::uint64_t> &trail) {
    if (only_three_literal_clauses_) return advance_with<true>(request, entries, trail);
    return advance_with<false>(request, entries, trail);
}

// The whole of one call is this one function, its loops written out in it:
// in the metered build every function, inlined or not, returns through a
// flush, and every block that does work carries an accumulator update.
//
// The moves are counted branch-free where they can be, and the loops step
// inside their body. The straight-line ones are written as a guarded endless
// loop that breaks at the bottom, so that each iteration is a single block
// (the test block of a for, while or do-while loop is one of its own, which
// the optimiser cannot merge with the body's past the body's stores). The
// change lists are written one past their length and kept by advancing it,
// through end pointers rather than base and length, which leaves registers
// for the tables in the inner loops. With `three_literals`, every clause has
// three literals from literal index 3c.
template <bool three_literals>
ClauseCounters::Step ClauseCounters::advance_with(const Request &request, Value *entries,
                                                  rt::List<std::uint64_t> &trail) {
    const auto [start, occurrence, literal_start, literals, states, unsatisfied, newly_satisfied, satisfied_from] =
        tables_;
    const std::uint64_t positions = positions_;
    // Only what a caller reads on the way that it takes is set.
    Step step;
    step.pure.count = 0;

    // 1. Undo, newest first. Every write after this one is undone before it,
    // so a clause that it satisfied has no true literal left and the count
    // it had then.
    if (request.undo_from < trail.length) {
        const std::uint64_t *const first = trail.ptr + request.undo_from;
        // The branch entry's other value: true (1) and false (2) swap as 3 - value.
        const auto flipped = static_cast<Value>(3 - static_cast<std::uint8_t>(entries[*first]));
        std::uint64_t satisfied_length = satisfied_by_writes_.length;
        const std::uint64_t satisfied_before = satisfied_length;
        std::uint64_t units_left = 0, refilled = 0;
        const std::uint64_t *at = trail.ptr + trail.length;
        for (;;) {
            if (at == first) break;
            const std::uint64_t position = *--at;
            const auto negated = static_cast<std::uint64_t>(entries[position] != Value::true_value);  // the true literal is -v
            entries[position] = Value::unassigned;
            if (position >= positions) continue;
            const std::uint64_t was_true = 2 * position + negated;
            // Two occurrences per step after an odd one, as in the writes below.
            const std::uint32_t *c = occurrence + start[was_true ^ 1];
            const std::uint32_t *end = occurrence + start[(was_true ^ 1) + 1];
            if (((end - c) & 1) != 0) units_left += static_cast<std::uint64_t>(states[*c++]++ == 1);
            for (;;) {
                if (c == end) break;
                const std::uint32_t one = c[0], two = c[1];
                c += 2;
                units_left += static_cast<std::uint64_t>(states[one]++ == 1);
                units_left += static_cast<std::uint64_t>(states[two]++ == 1);
            }
            c = newly_satisfied + satisfied_from[position];
            end = newly_satisfied + satisfied_length;
            satisfied_length = satisfied_from[position];
            for (;;) {
                if (c == end) break;
                const std::uint32_t clause = *c++;
                const std::uint32_t *literal =
                    literals + (three_literals ? 3 * std::uint64_t{clause} : literal_start[clause]);
                const std::uint32_t *const l_end = three_literals ? literal + 3 : literals + literal_start[clause + 1];
                states[clause] -= satisfied;
                if (three_literals || l_end - literal == 3) {
                    const std::uint32_t one = literal[0], two = literal[1], three = literal[2];
                    refilled += static_cast<std::uint64_t>(unsatisfied[one]++ == 0);
                    refilled += static_cast<std::uint64_t>(unsatisfied[two]++ == 0);
                    refilled += static_cast<std::uint64_t>(unsatisfied[three]++ == 0);
                    continue;
                }
                for (;;) {
                    refilled += static_cast<std::uint64_t>(unsatisfied[*literal]++ == 0);
                    ++literal;
                    if (literal == l_end) break;
                }
            }
        }
        unsatisfied_ += satisfied_before - satisfied_length;
        satisfied_by_writes_.length = satisfied_length;
        new_units_.length -= units_left;
        emptied_literals_.length -= refilled;
        // A flip keeps the write in place with its other value, for the moves below.
        trail.length = request.undo_from;
        if (request.flip) {
            entries[*first] = flipped;
            trail.length = request.undo_from + 1;
        }
        moved_ = request.undo_from;
    }

    bool units_written = false;
    for (;;) {
        // 2. The moves of every write not yet moved, oldest first.
        {
            std::uint32_t *emptied = emptied_literals_.ptr + emptied_literals_.length;
            std::uint32_t *satisfied_end = newly_satisfied + satisfied_by_writes_.length;
            std::uint32_t *units = new_units_.ptr + new_units_.length;
            const std::uint32_t *const satisfied_before = satisfied_end;
            const std::uint64_t *at = trail.ptr + moved_;
            const std::uint64_t *const at_end = trail.ptr + trail.length;
            for (;;) {
                if (at == at_end) break;
                const std::uint64_t position = *at++;
                if (position >= positions) continue;
                const std::uint64_t made_true = 2 * position + static_cast<std::uint64_t>(entries[position] != Value::true_value);
                satisfied_from[position] = static_cast<std::uint32_t>(satisfied_end - newly_satisfied);
                // A newly satisfied clause leaves the unsatisfied occurrence counts here:
                // it is the commonest move.
                const std::uint32_t *c = occurrence + start[made_true];
                const std::uint32_t *end = occurrence + start[made_true + 1];
                for (;;) {
                    if (c == end) break;
                    const std::uint32_t clause = *c++;
                    const std::uint64_t state = states[clause];
                    if (state < satisfied) {
                        states[clause] = state + satisfied;
                        *satisfied_end++ = clause;
                        const std::uint32_t *literal =
                            literals + (three_literals ? 3 * std::uint64_t{clause} : literal_start[clause]);
                        const std::uint32_t *const l_end =
                            three_literals ? literal + 3 : literals + literal_start[clause + 1];
                        // Three literals, the common length, written out; a literal may
                        // repeat, so each step reads the count the one before it left.
                        if (three_literals || l_end - literal == 3) {
                            const std::uint32_t one = literal[0], two = literal[1], three = literal[2];
                            *emptied = one;
                            emptied += static_cast<std::uint64_t>(--unsatisfied[one] == 0);
                            *emptied = two;
                            emptied += static_cast<std::uint64_t>(--unsatisfied[two] == 0);
                            *emptied = three;
                            emptied += static_cast<std::uint64_t>(--unsatisfied[three] == 0);
                            continue;
                        }
                        for (;;) {
                            const std::uint32_t index = *literal++;
                            const std::uint32_t left = --unsatisfied[index];
                            *emptied = index;
                            emptied += static_cast<std::uint64_t>(left == 0);
                            if (literal == l_end) break;
                        }
                    }
                }
                // A satisfied word is at least `satisfied`, so it is never taken for 1.
                // Two occurrences per step after an odd one: half the blocks. A clause
                // may be listed twice: each step reads the count the one before it left.
                c = occurrence + start[made_true ^ 1];
                end = occurrence + start[(made_true ^ 1) + 1];
                if (((end - c) & 1) != 0) {
                    const std::uint32_t clause = *c++;
                    *units = clause;
                    units += static_cast<std::uint64_t>(--states[clause] == 1);
                }
                for (;;) {
                    if (c == end) break;
                    const std::uint32_t one = c[0], two = c[1];
                    c += 2;
                    *units = one;
                    units += static_cast<std::uint64_t>(--states[one] == 1);
                    *units = two;
                    units += static_cast<std::uint64_t>(--states[two] == 1);
                }
            }
            unsatisfied_ -= static_cast<std::uint64_t>(satisfied_end - satisfied_before);
            satisfied_by_writes_.length = static_cast<std::uint64_t>(satisfied_end - newly_satisfied);
            emptied_literals_.length = static_cast<std::uint64_t>(emptied - emptied_literals_.ptr);
            new_units_.length = static_cast<std::uint64_t>(units - new_units_.ptr);
            moved_ = trail.length;
        }
        if (units_written || !request.collect_units) break;
        step.trail_mark = trail.length;

        // 3. The units since `units_from`. A three-literal unit's unassigned
        // literal is picked by masks rather than found by a loop: no
        // unpredictable exit, and one block per unit (a conditional expression
        // is a branch before optimisation). The first unassigned one is taken
        // either way, which matters only when a literal repeats.
        UnitScan &found = step.units;
        found.mark = new_units_.length;
        found.survey = Survey::open;
        found.agree = true;
        if (unsatisfied_ == 0) {
            found.survey = Survey::all_satisfied;
            return step;
        }
        {
            std::uint32_t *unit_literals = unit_literals_.ptr;
            std::uint32_t *unit_clauses = unit_clauses_.ptr;
            std::uint64_t *taken = literal_collection_.ptr;
            const std::uint64_t collection = ++collection_;
            std::uint64_t count = 0;
            bool agree = true;
            const std::uint32_t *at = new_units_.ptr + request.units_from;
            const std::uint32_t *const end = new_units_.ptr + found.mark;
            for (;;) {
                if (at == end) break;
                const std::uint32_t clause = *at++;
                const std::uint64_t state = states[clause];
                if (state == 0) {
                    found.survey = Survey::falsified_clause;
                    return step;
                }
                if (state != 1) continue;
                std::uint32_t index;
                if (three_literals) {
                    const std::uint32_t *literal = literals + 3 * std::uint64_t{clause};
                    const std::uint32_t one = literal[0], two = literal[1], three = literal[2];
                    const std::uint32_t one_open = 0u - static_cast<std::uint32_t>(entries[one >> 1] == Value::unassigned);
                    const std::uint32_t two_open = 0u - static_cast<std::uint32_t>(entries[two >> 1] == Value::unassigned);
                    const std::uint32_t later = three ^ ((two ^ three) & two_open);
                    index = later ^ ((one ^ later) & one_open);
                } else {
                    const std::uint32_t *literal = literals + literal_start[clause];
                    while (entries[*literal >> 1] != Value::unassigned) ++literal;
                    index = *literal;
                }
                unit_literals[count] = index;
                unit_clauses[count++] = clause;
                agree &= taken[index ^ 1] != collection;
                taken[index] = collection;
            }
            found.agree = agree;
            found.count = count;
            found.literals = unit_literals;
            found.clauses = unit_clauses;
            if (!agree) return step;
        }
        if (found.count == 0 || !request.write_units) break;

        // 4. The units' literals, each entry once (two units may share a
        // literal); their moves are made by the next round of step 2.
        if (trail.capacity - trail.length < found.count) trail.reserve(found.count);
        {
            std::uint64_t length = trail.length;
            std::uint64_t *written = trail.ptr;
            for (const std::uint32_t *literal = found.literals, *const end = literal + found.count; literal != end;
                 ++literal) {
                const std::uint64_t position = *literal >> 1;
                // Unassigned is 0, so an open entry takes the literal's value by an or.
                const Value before = entries[position];
                const auto open = static_cast<std::uint8_t>(before == Value::unassigned);
                entries[position] =
                    static_cast<Value>(static_cast<std::uint8_t>(before) | (open * (1 + (*literal & 1))));
                written[length] = position;
                length += open;
            }
            trail.length = length;
        }
        units_written = true;
    }

    // 5. The pure candidates since `pure_from`. Each literal index is listed
    // at most once and only while its count is 0, so a variable listed twice
    // has no unsatisfied occurrence at all and is skipped both times: no
    // variable is taken twice. Written one past the count, as the change
    // lists are.
    if (request.find_pure) {
        const std::uint32_t *unsatisfied_now = unsatisfied;
        std::uint32_t *pure = pure_literals_.ptr;
        std::uint64_t count = 0;
        const std::uint64_t mark = emptied_literals_.length;
        const std::uint32_t *at = emptied_literals_.ptr + request.pure_from;
        const std::uint32_t *const end = emptied_literals_.ptr + mark;
        for (;;) {
            if (at == end) break;
            // The polarity left is the other one: +v when -v (odd index) was emptied.
            const std::uint32_t left = *at++ ^ 1;
            pure[count] = left;
            count += static_cast<std::uint64_t>((entries[left >> 1] == Value::unassigned) &
                                                (unsatisfied_now[left] != 0));
        }
        step.pure = {pure, count, mark};
    }
    return step;
}

#undef VORN_LITERAL_INDEX
#undef VORN_SIGN_MASK

}  // namespace vorn::algorithms::satisfiability::dpll_backtracking
