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
    explicit Assignment(std::span<Value> entries) : entries_(entries) {}

    std::uint64_t length() const { return entries_.size(); }
    std::span<const Value> entries() const { return entries_; }

    // From now on every write and undo is reported to `counters`.
    void attach(ClauseCounters *counters) { counters_ = counters; }
    ClauseCounters *counters() const { return counters_; }
    Value at(std::uint64_t position) const { return entries_[position]; }

    // A literal out of range reads as unassigned: only the first level meets
    // one, and it reports it once the clause list has passed the first checks.
    Truth truth_of(Literal literal) const {
        std::uint64_t position = position_of(literal);
        if (position >= entries_.size()) return Truth::unassigned;
        Value value = entries_[position];
        if (value == Value::unassigned) return Truth::unassigned;
        return (value == Value::true_value) == polarity_of(literal) ? Truth::is_true : Truth::is_false;
    }

    // Writes an unassigned entry and remembers it for undo.
    void assign(std::uint64_t position, Value value) {
        entries_[position] = value;
        trail_.push_back(position);
        if (counters_ != nullptr) counters_->on_assign(position, value);
    }

    // Changes an entry that is already on the trail (the branch's second value).
    void reassign(std::uint64_t position, Value value) {
        if (counters_ != nullptr) counters_->on_unassign(position, entries_[position]);
        entries_[position] = value;
        if (counters_ != nullptr) counters_->on_assign(position, value);
    }

    // The trail length now: what undo_to returns to.
    std::uint64_t mark() const { return trail_.size(); }

    // Unassigns every entry written since `mark`.
    void undo_to(std::uint64_t mark) {
        while (trail_.size() > mark) {
            std::uint64_t position = trail_.back();
            if (counters_ != nullptr) counters_->on_unassign(position, entries_[position]);
            entries_[position] = Value::unassigned;
            trail_.pop_back();
        }
    }

    // The positions written since `mark`, oldest first.
    std::span<const std::uint64_t> written_since(std::uint64_t mark) const {
        return trail_.span().subspan(static_cast<std::size_t>(mark));
    }

  private:
    std::span<Value> entries_;
    rt::List<std::uint64_t> trail_;
    ClauseCounters *counters_ = nullptr;
};

}  // namespace vorn::algorithms::satisfiability::dpll_backtracking
