// The steps of one level, by scans of the clause list or from the clause
// counters; the unit list and the polarity map are built and applied the same
// way in both.
#include "satisfiability/dpll_backtracking/level_steps.hpp"

#include "runtime/hash_map.hpp"
#include "runtime/panic.hpp"

namespace vorn::algorithms::satisfiability::dpll_backtracking {

namespace {

struct ClauseState {
    bool satisfied;
    // Unassigned literal occurrences, counted up to two: all the steps need.
    std::uint32_t unassigned;
};

// The truth of each literal is worked out in the loop: a helper call per
// literal would flush per literal. An out-of-range literal reads as
// unassigned: only the first level meets one, and it reports it once the
// clause list has passed the first checks.
ClauseState state_of(const Clause &clause, const Assignment &assignment) {
    ClauseState state{false, 0};
    const Value *entries = assignment.entries;
    const std::uint64_t length = assignment.length;
    for (const Literal *literal = clause.ptr, *end = literal + clause.length; literal != end; ++literal) {
        const auto bits = static_cast<std::uint32_t>(*literal);
        const std::uint32_t sign = 0u - (bits >> 31);
        const auto variable = static_cast<std::int32_t>((bits ^ sign) - sign);
        const std::uint64_t position = static_cast<std::uint64_t>(static_cast<std::int64_t>(variable)) - 1;
        const Value value = position < length ? entries[position] : Value::unassigned;
        if (value == Value::unassigned) {
            if (state.unassigned < 2) ++state.unassigned;
        } else if ((value == Value::true_value) == (*literal > 0)) {
            return {true, 0};
        }
    }
    return state;
}

bool is_unit(const Clause &clause, const Assignment &assignment) {
    ClauseState state = state_of(clause, assignment);
    return !state.satisfied && state.unassigned == 1;
}

// Polarities seen per variable in the pure-literal map.
constexpr std::uint8_t seen_positive = 1;
constexpr std::uint8_t seen_negative = 2;

// Each entry writes only its own variable, so the map's order changes nothing.
// The variables here are in range and positive, so v - 1 is the position. The
// map's slots are walked as a loop and the writes spelled out (a call per
// entry would flush per entry); the trail has room for `at_most` more.
// Attached counters make the writes' moves at their next call.
void write_pure_polarities(const rt::HashMap<std::int32_t, std::uint8_t> &polarities, std::uint64_t at_most,
                           Assignment &assignment) {
    Value *entries = assignment.entries;
    rt::List<std::uint64_t> &trail = assignment.trail;
    if (trail.capacity - trail.length < at_most) trail.reserve(at_most);
    std::uint64_t length = trail.length;
    const auto slots = polarities.slots();
    for (const auto *slot = slots.ptr, *end = slots.ptr + slots.length; slot != end; ++slot) {
        if (!slot->used || slot->value == (seen_positive | seen_negative)) continue;
        const std::uint64_t position = static_cast<std::uint64_t>(slot->key) - 1;
        entries[position] = slot->value == seen_positive ? Value::true_value : Value::false_value;
        trail.ptr[length++] = position;
    }
    trail.length = length;
}

}  // namespace

Survey survey_clauses(Clauses clauses, const Assignment &assignment) {
    bool any_unsatisfied = false;
    for (const Clause *clause = clauses.data(), *end = clause + clauses.size(); clause != end; ++clause) {
        ClauseState state = state_of(*clause, assignment);
        if (state.satisfied) continue;
        // A falsified clause is also unsatisfied, so answering at once keeps step 1 before step 2.
        if (state.unassigned == 0) return Survey::falsified_clause;
        any_unsatisfied = true;
    }
    return any_unsatisfied ? Survey::open : Survey::all_satisfied;
}

// A collected unit clause's literal is the one that is not false: the others
// were false when it was collected and stay so. When every literal is false,
// an earlier unit of this step gave the literal's variable the opposite value.
// An out-of-range literal reads as unassigned. The per-literal work is spelled
// out rather than called: a call per literal would flush per literal.
bool apply_unit_clauses(Clauses clauses, Assignment &assignment) {
    rt::List<const Clause *> units;
    for (const Clause *clause = clauses.data(), *end = clause + clauses.size(); clause != end; ++clause) {
        if (is_unit(*clause, assignment)) units.push_back(clause);
    }
    const Value *entries = assignment.entries;
    const std::uint64_t length = assignment.length;
    for (const Clause *const *unit = units.ptr, *const *units_end = unit + units.length; unit != units_end; ++unit) {
        const Literal *literal = (*unit)->ptr;
        const Literal *const end = literal + (*unit)->length;
        std::uint64_t position = 0;
        for (; literal != end; ++literal) {
            const auto bits = static_cast<std::uint32_t>(*literal);
            const std::uint32_t sign = 0u - (bits >> 31);
            const auto variable = static_cast<std::int32_t>((bits ^ sign) - sign);
            position = static_cast<std::uint64_t>(static_cast<std::int64_t>(variable)) - 1;
            if (position >= length) break;
            const Value value = entries[position];
            if (value == Value::unassigned || (value == Value::true_value) == (*literal > 0)) break;
        }
        if (literal == end) return false;
        if (position >= length) rt::index_out_of_range(position, length);
        if (entries[position] == Value::unassigned) {
            assignment.assign(position, *literal > 0 ? Value::true_value : Value::false_value);
        }
    }
    return true;
}

void check_literal_positions(Clauses clauses, std::uint64_t length) {
    // Once per search, but per literal: position_of spelled out.
    for (const Clause *clause = clauses.data(), *end = clause + clauses.size(); clause != end; ++clause) {
        for (const Literal *literal = clause->ptr, *l_end = literal + clause->length; literal != l_end; ++literal) {
            const auto bits = static_cast<std::uint32_t>(*literal);
            const std::uint32_t sign = 0u - (bits >> 31);
            const auto variable = static_cast<std::int32_t>((bits ^ sign) - sign);
            const std::uint64_t position = static_cast<std::uint64_t>(static_cast<std::int64_t>(variable)) - 1;
            if (position >= length) rt::index_out_of_range(position, length);
        }
    }
}

// Every literal is in range here (checked at the first level), so v - 1 is
// its position; the per-literal helpers are spelled out.
void assign_pure_literals(Clauses clauses, Assignment &assignment) {
    rt::HashMap<std::int32_t, std::uint8_t> polarities;
    const Value *entries = assignment.entries;
    for (const Clause *clause = clauses.data(), *end = clause + clauses.size(); clause != end; ++clause) {
        if (state_of(*clause, assignment).satisfied) continue;
        for (const Literal *literal = clause->ptr, *l_end = literal + clause->length; literal != l_end; ++literal) {
            const auto bits = static_cast<std::uint32_t>(*literal);
            const std::uint32_t sign = 0u - (bits >> 31);
            const auto variable = static_cast<std::int32_t>((bits ^ sign) - sign);
            if (entries[static_cast<std::uint64_t>(variable) - 1] != Value::unassigned) continue;
            polarities.get_or_insert(variable, 0) |= *literal > 0 ? seen_positive : seen_negative;
        }
    }
    write_pure_polarities(polarities, polarities.size(), assignment);
}

// Only pure variables are recorded: a map entry costs a hash and, at first, storage.
void assign_new_pure_literals(Assignment &assignment, const ClauseCounters::PureScan &pure) {
    rt::HashMap<std::int32_t, std::uint8_t> polarities;
    for (const std::uint32_t *literal = pure.literals, *end = literal + pure.count; literal != end; ++literal) {
        const auto variable = static_cast<std::int32_t>((*literal >> 1) + 1);
        polarities.get_or_insert(variable, (*literal & 1) != 0 ? seen_negative : seen_positive);
    }
    write_pure_polarities(polarities, pure.count, assignment);
}

std::uint64_t lowest_unassigned(const Assignment &assignment, std::uint64_t from) {
    const Value *entries = assignment.entries;
    const std::uint64_t length = assignment.length;
    std::uint64_t position = from;
    while (position < length && entries[position] != Value::unassigned) ++position;
    return position < length ? position : length;
}

}  // namespace vorn::algorithms::satisfiability::dpll_backtracking
