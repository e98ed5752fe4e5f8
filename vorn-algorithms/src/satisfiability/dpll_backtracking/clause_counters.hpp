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

    // No clause is left unsatisfied.
    bool all_satisfied() const { return unsatisfied_ == 0; }

    ChangeMarks marks() const { return {new_units_.length, emptied_literals_.length}; }

    // Steps 1 to 3 for a level whose parent collected its units at mark
    // `from` of the new units (0 for the first level below the counters'
    // start), before the level writes anything. A clause can only be
    // falsified after it was a unit, so such a clause is either among the
    // units recorded since the mark or was a unit (or falsified) at the mark,
    // when the parent wrote its literal (or answered false). A falsified
    // clause is also unsatisfied, so it is answered first; only an open scan
    // carries units.
    //
    // The units are each clause that became a unit after `from` and still is
    // one (unsatisfied, exactly one unassigned literal occurrence), in the
    // order they became units, with the index of its unassigned literal at
    // the same place. Every current unit that was none at the mark is among
    // them, each once. `agree` is false when two of them are opposite
    // literals of one variable, which is exactly when writing them one after
    // another would meet a unit whose literals are all false.
    struct UnitScan {
        Survey survey;
        bool agree;
        std::uint64_t count;            // units collected
        const std::uint32_t *literals;  // their literal indices, valid until the next scan
        const std::uint32_t *clauses;   // their clause indices, likewise
        std::uint64_t mark;             // the new units' length now: a child level's `from`
    };
    UnitScan collect_units_since(std::uint64_t from, const Value *entries);

    // Step 5's candidates: the literals of unassigned variables that occur
    // with one polarity only in the unsatisfied clauses and whose other
    // polarity lost its last unsatisfied occurrence after mark `from` of the
    // emptied literals, each variable once. Every variable that is pure now
    // and was not at the mark is among them.
    struct PureScan {
        const std::uint32_t *literals;  // literal indices (the polarity left), valid until the next scan
        std::uint64_t count;
        std::uint64_t mark;             // the emptied literals' length now: a child level's `from`
    };
    PureScan pure_literals_since(std::uint64_t from, const Value *entries);

    // The assignment's changes with the counters attached, each one call that
    // changes `entries` and `trail` (positions written, oldest first) and
    // moves the counters, so that the search's loop calls them directly
    // rather than through a helper that would return through a flush of its own.
    //
    // Writes `value` into the unassigned entry at `position`.
    void assign(std::uint64_t position, Value value, Value *entries, rt::List<std::uint64_t> &trail);
    // Writes the literals of the units of an open scan whose units agree
    // (two units may share a literal: it is written once).
    void write_units(const UnitScan &units, Value *entries, rt::List<std::uint64_t> &trail);
    // Gives the newest write still in place, at `*written`, the other value.
    void on_flip(const std::uint64_t *written, Value *entries);
    // Unassigns every entry written since the trail was `mark` long, newest first.
    void undo_to(std::uint64_t mark, Value *entries, rt::List<std::uint64_t> &trail);

  private:
    void count_clauses(std::span<const Value> entries);
    // Inlined into the functions above, so that a call of one of those
    // returns through one flush, not two. With `unassign`, the undo also
    // unassigns each entry once it has read its value.
    template <bool three_literals>
    [[gnu::always_inline]] void write_moves(const std::uint64_t *positions, std::uint64_t count,
                                            const Value *entries);
    template <bool three_literals, bool unassign>
    [[gnu::always_inline]] void undo_moves(const std::uint64_t *positions, std::uint64_t count, Value *entries);
    template <bool three_literals>
    [[gnu::always_inline]] UnitScan collect_units(std::uint64_t from, const Value *entries);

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
    // The literals and clauses of the units collected last, the literals of
    // the pure variables found last, and per literal index the collection
    // that last took it (collections are numbered from 1). Each holds every
    // entry a scan can find (each clause, or each variable, once), so no
    // scan grows storage.
    rt::List<std::uint32_t> unit_literals_;
    rt::List<std::uint32_t> unit_clauses_;
    rt::List<std::uint32_t> pure_literals_;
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

}  // namespace vorn::algorithms::satisfiability::dpll_backtracking
