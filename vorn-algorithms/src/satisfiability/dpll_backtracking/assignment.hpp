// The search's view of the assignment: three-valued entries owned by the
// caller, plus the trail of entries written since the search began, so that
// a level that answers false can put back exactly what it found.
#pragma once

#include <cstdint>
#include <span>

#include "satisfiability/dpll_backtracking/literal.hpp"
#include "runtime/list.hpp"

namespace vorn::algorithms::satisfiability::dpll_backtracking {

// One byte per variable. Zero is unassigned, so zero-filled storage starts the search.
enum class Value : std::uint8_t { unassigned = 0, true_value = 1, false_value = 2 };

inline Value value_of_polarity(bool polarity) { return polarity ? Value::true_value : Value::false_value; }

enum class Truth { is_false, is_true, unassigned };

class Assignment {
  public:
    explicit Assignment(std::span<Value> entries) : entries_(entries) {}

    std::uint64_t length() const { return entries_.size(); }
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
    }

    // Changes an entry that is already on the trail (the branch's second value).
    void reassign(std::uint64_t position, Value value) { entries_[position] = value; }

    // The trail length now: what undo_to returns to.
    std::uint64_t mark() const { return trail_.size(); }

    // Unassigns every entry written since `mark`.
    void undo_to(std::uint64_t mark) {
        while (trail_.size() > mark) {
            entries_[trail_.back()] = Value::unassigned;
            trail_.pop_back();
        }
    }

  private:
    std::span<Value> entries_;
    rt::List<std::uint64_t> trail_;
};

}  // namespace vorn::algorithms::satisfiability::dpll_backtracking
