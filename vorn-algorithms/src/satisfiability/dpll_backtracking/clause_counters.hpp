// Incremental bookkeeping for the search below the first level: occurrence
// lists and per-clause counters that answer the level steps without scanning
// the clause list. Built once every literal is known to be in range; kept in
// step with every write and undo of the assignment.
//
// The clause list is copied once into flat 32-bit arrays (literal indices,
// clause offsets, occurrence lists), so a visit reads neighbouring words
// instead of each clause's own block. Every write also records the clauses
// that it turned into units and the literals whose last unsatisfied
// occurrence it removed; an undo cuts both lists back, so each holds exactly
// the changes of the writes still in place, oldest first, and a level reads
// only what was recorded since its parent looked.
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

enum class Survey {
    all_satisfied,     // no clause is left unsatisfied
    falsified_clause,  // some clause has no literal that is true or unassigned
    open,              // neither: the level goes on
};

// Lengths of the two change lists at some moment: what was recorded after it
// lies past these marks.
struct ChangeMarks {
    std::uint64_t units;
    std::uint64_t pure;
};

class ClauseCounters {
  public:
    // Whether the 32-bit arrays can hold `clauses`: fewer than 2^32 clauses
    // and fewer than 2^32 literal occurrences in all.
    static bool fits(std::span<const vorn::satisfiability::Clause> clauses);

    // Counts for `clauses` under `entries`; every literal must be in range and
    // the clauses must fit. The clauses that are units or falsified under
    // `entries` start the list of new units.
    ClauseCounters(std::span<const vorn::satisfiability::Clause> clauses, std::span<const Value> entries);

    // The writes of `count` entries at `positions`, oldest first, already
    // made in `entries`. One call for many writes: in the metered build each
    // call returns through a flush.
    void on_writes(const std::uint64_t *positions, std::uint64_t count, const Value *entries);
    // The undo of the latest `count` writes still in place, at `positions`
    // (oldest first, undone newest first), their values still in `entries`.
    void on_undos(const std::uint64_t *positions, std::uint64_t count, const Value *entries);

    // No clause is left unsatisfied.
    bool all_satisfied() const { return unsatisfied_ == 0; }

    // Steps 1 and 2 for a level whose parent collected its units at mark
    // `from` of the new units (0 for the first level below the counters'
    // start). A clause can only be falsified after it was a unit, so such a
    // clause is either among the units recorded since the mark or was a unit
    // (or falsified) at the mark, when the parent wrote its literal (or
    // answered false). A falsified clause is also unsatisfied, so it is
    // answered first.
    Survey survey_since(std::uint64_t from) const;

    ChangeMarks marks() const { return {new_units_.length, emptied_literals_.length}; }

    // Appends to `units` each clause that became a unit after `from` and still
    // is one (unsatisfied, exactly one unassigned literal occurrence), in the
    // order they became units, and the index of its unassigned literal to
    // `unit_literals()` at the same place. Every current unit that was none at
    // the mark is among them, each once. Answers whether their literals agree:
    // false when two of them are opposite literals of one variable, which is
    // exactly when writing them one after another would meet a unit whose
    // literals are all false.
    bool collect_units_since(std::uint64_t from, const Value *entries,
                             rt::List<const vorn::satisfiability::Clause *> &units);
    const std::uint32_t *unit_literals() const { return unit_literals_.ptr; }

    // Unassigned variables that occur with one polarity only in the
    // unsatisfied clauses and whose other polarity lost its last unsatisfied
    // occurrence after `from`: `visit(variable, polarity)` for each, once.
    // Every variable that is pure now and was not at the mark is among them.
    template <typename Visit>
    void for_each_pure_variable_since(std::uint64_t from, const Value *entries, Visit &&visit) const;

  private:
    void count_clauses(std::span<const Value> entries);
    template <bool three_literals>
    void write_moves(const std::uint64_t *positions, std::uint64_t count, const Value *entries);
    template <bool three_literals>
    void undo_moves(const std::uint64_t *positions, std::uint64_t count, const Value *entries);

    // Literals are numbered 2 * position for +v and 2 * position + 1 for -v.
    // A clause's state is one word: its number of unassigned literal
    // occurrences, plus `satisfied` while it holds a true literal, so that
    // "falsified" and "unit" are the words 0 and 1. The write that satisfies a
    // clause adds `satisfied` and leaves its count alone, as do later true
    // literals; false ones lower the count whether satisfied or not. An undo
    // reverses exactly these moves, so the count is right again whenever the
    // clause is unsatisfied, and it never falls below 0 while the clause is
    // satisfied: it counts every occurrence that can still turn false.
    static constexpr std::uint64_t satisfied = std::uint64_t{1} << 32;

    const vorn::satisfiability::Clause *clauses_;
    std::uint64_t clause_count_ = 0;
    std::uint64_t positions_ = 0;                   // positions that occur in some clause: 0 to the highest
    bool only_three_literal_clauses_ = false;       // then clause c's literals start at 3c
    rt::List<std::uint32_t> literal_start_;         // per clause, plus one past the end
    rt::List<std::uint32_t> literals_;              // literal indices, clause after clause
    rt::List<std::uint32_t> occurrence_start_;      // per literal index, plus one past the end
    rt::List<std::uint32_t> occurrence_clauses_;    // clause indices, one per literal occurrence
    rt::List<std::uint64_t> states_;                // per clause, as above
    rt::List<std::uint32_t> unsatisfied_occurrences_;  // per literal index
    // The clauses that each write satisfied, so that its undo visits only
    // those, with per position where its entries begin.
    rt::List<std::uint32_t> satisfied_by_writes_;
    rt::List<std::uint32_t> satisfied_from_;        // per position
    // The change lists. These three lists have room for every entry they can
    // hold at once (each clause or each literal index at most once) plus one:
    // entries are written unconditionally and kept by advancing the length.
    rt::List<std::uint32_t> new_units_;             // clause indices
    rt::List<std::uint32_t> emptied_literals_;      // literal indices whose unsatisfied count fell to 0
    // The literals of the units collected last, and per literal index the
    // collection that last took it (collections are numbered from 1).
    rt::List<std::uint32_t> unit_literals_;
    rt::List<std::uint64_t> literal_collection_;
    std::uint64_t collection_ = 0;
    // The storage that every write and undo walks, taken into locals at once:
    // none of these lists moves once built.
    struct Tables {
        const std::uint32_t *occurrence_start;
        const std::uint32_t *occurrence_clauses;
        const std::uint32_t *literal_start;
        const std::uint32_t *literals;
        std::uint64_t *states;
        std::uint32_t *unsatisfied_occurrences;
        std::uint32_t *satisfied_by_writes;
        std::uint32_t *satisfied_from;
    };
    Tables tables_{};
    std::uint64_t unsatisfied_ = 0;
};

template <typename Visit>
void ClauseCounters::for_each_pure_variable_since(std::uint64_t from, const Value *entries, Visit &&visit) const {
    const std::uint32_t *unsatisfied = unsatisfied_occurrences_.ptr;
    // Each literal index is listed at most once and only while its count is 0,
    // so a variable listed twice has no unsatisfied occurrence at all and is
    // skipped both times: no variable is visited twice.
    const std::uint32_t *at = emptied_literals_.ptr + from;
    const std::uint32_t *const end = emptied_literals_.ptr + emptied_literals_.length;
    for (;;) {
        if (at == end) break;
        const std::uint32_t emptied = *at++;
        const std::uint32_t position = emptied >> 1;
        const bool pure = (entries[position] == Value::unassigned) & (unsatisfied[emptied ^ 1] != 0);
        // The polarity left is the other one: +v when -v (odd index) was emptied.
        if (pure) visit(static_cast<std::int32_t>(position + 1), (emptied & 1) != 0);
    }
}

}  // namespace vorn::algorithms::satisfiability::dpll_backtracking
