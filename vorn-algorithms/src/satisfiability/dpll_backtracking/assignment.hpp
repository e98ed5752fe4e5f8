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

class Assignment {
  public:
    explicit Assignment(std::span<Value> entries) : entries_(entries.data()), length_(entries.size()) {}

    std::uint64_t length() const { return length_; }
    // The entries, `length()` of them, for loops that must not call per entry.
    const Value *data() const { return entries_; }
    std::span<const Value> entries() const { return {entries_, static_cast<std::size_t>(length_)}; }

    // From now on every write and undo is reported to `counters`.
    void attach(ClauseCounters *counters) { counters_ = counters; }
    ClauseCounters *counters() const { return counters_; }
    Value at(std::uint64_t position) const { return entries_[position]; }

    // A literal out of range reads as unassigned: only the first level meets
    // one, and it reports it once the clause list has passed the first checks.
    Truth truth_of(Literal literal) const {
        std::uint64_t position = position_of(literal);
        if (position >= length_) return Truth::unassigned;
        Value value = entries_[position];
        if (value == Value::unassigned) return Truth::unassigned;
        return (value == Value::true_value) == polarity_of(literal) ? Truth::is_true : Truth::is_false;
    }

    // Writes an unassigned entry and remembers it for undo.
    void assign(std::uint64_t position, Value value) {
        entries_[position] = value;
        // Grows exactly as push_back would; only the growth is a call.
        if (trail_.length == trail_.capacity) trail_.reserve(1);
        trail_.ptr[trail_.length++] = position;
        if (counters_ != nullptr) counters_->on_assign(position, value);
    }

    // Changes an entry that is already on the trail (the branch's second value).
    void reassign(std::uint64_t position, Value value) {
        if (counters_ != nullptr) counters_->on_unassign(position, entries_[position]);
        entries_[position] = value;
        if (counters_ != nullptr) counters_->on_assign(position, value);
    }

    // The trail length now: what undo_to returns to.
    std::uint64_t mark() const { return trail_.length; }

    // Unassigns every entry written since `mark`, newest first.
    void undo_to(std::uint64_t mark) {
        while (trail_.length > mark) {
            std::uint64_t position = trail_.ptr[--trail_.length];
            if (counters_ != nullptr) counters_->on_unassign(position, entries_[position]);
            entries_[position] = Value::unassigned;
        }
    }

    // The positions written since `mark`, oldest first.
    Written written_since(std::uint64_t mark) const { return {trail_.ptr + mark, trail_.length - mark}; }

  private:
    Value *entries_;
    std::uint64_t length_;
    rt::List<std::uint64_t> trail_;
    ClauseCounters *counters_ = nullptr;
};

}  // namespace vorn::algorithms::satisfiability::dpll_backtracking
