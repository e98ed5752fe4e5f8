// The search's view of the assignment: three-valued entries owned by the
// caller, plus the trail of entries written since the search began, so that
// a level that answers false can put back exactly what it found. Attached
// clause counters follow every write and undo.
#pragma once

#include <cstdint>
#include <span>

#include "satisfiability/dpll_backtracking/clause_counters.hpp"
#include "satisfiability/dpll_backtracking/literal.hpp"
#include "satisfiability/dpll_backtracking/value.hpp"
#include "runtime/list.hpp"

namespace vorn::algorithms::satisfiability::dpll_backtracking {

// The fields are public so that the level steps read them in their loops
// without an accessor call (each call would flush in the metered build).
struct Assignment {
    explicit Assignment(std::span<Value> values) : entries(values.data()), length(values.size()) {}

    Value *entries;
    std::uint64_t length;
    rt::List<std::uint64_t> trail;           // positions written, oldest first; its length is a mark
    ClauseCounters *counters = nullptr;      // when attached, told of every write and undo

    std::span<const Value> values() const { return {entries, static_cast<std::size_t>(length)}; }

    // Writes an unassigned entry and remembers it for undo. The steps that
    // write several entries write them in place; attached counters catch up
    // with such writes at their next call.
    void assign(std::uint64_t position, Value value) {
        if (counters != nullptr) return counters->assign(position, value, entries, trail);
        entries[position] = value;
        // Grows exactly as push_back would; only the growth is a call.
        if (trail.length == trail.capacity) trail.reserve(1);
        trail.ptr[trail.length++] = position;
    }

    // Gives the newest entry on the trail its other value (the branch's second value).
    void flip_newest() {
        if (counters != nullptr) return counters->flip_newest(entries, trail);
        Value &entry = entries[trail.ptr[trail.length - 1]];
        entry = entry == Value::true_value ? Value::false_value : Value::true_value;
    }

    // Unassigns every entry written since the trail was `mark` long, newest first.
    void undo_to(std::uint64_t mark) {
        if (trail.length <= mark) return;
        if (counters != nullptr) return counters->undo_to(mark, entries, trail);
        for (const std::uint64_t *at = trail.ptr + mark, *end = trail.ptr + trail.length; at != end; ++at) {
            entries[*at] = Value::unassigned;
        }
        trail.length = mark;
    }
};

}  // namespace vorn::algorithms::satisfiability::dpll_backtracking
