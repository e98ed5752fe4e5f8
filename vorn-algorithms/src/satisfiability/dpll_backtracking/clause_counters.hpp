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
    // `entries` start the list of new units. The first `trail_length` writes
    // of the trail are in `entries` already.
    ClauseCounters(std::span<const vorn::satisfiability::Clause> clauses, std::span<const Value> entries,
                   std::uint64_t trail_length = 0);

    // No clause is left unsatisfied (once every write has been moved).
    bool all_satisfied() const { return unsatisfied_ == 0; }

    ChangeMarks marks() const { return {new_units_.length, emptied_literals_.length}; }

    // The units of a level whose parent collected its own at mark `from` of
    // the new units (0 for the first level below the counters' start). A
    // clause can only be falsified after it was a unit, so such a clause is
    // either among the units recorded since the mark or was a unit (or
    // falsified) at the mark, when the parent wrote its literal (or answered
    // false). A falsified clause is also unsatisfied, so it is answered
    // first; only an open scan carries units.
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

    // The pure candidates of a level: the literals of unassigned variables
    // that occur with one polarity only in the unsatisfied clauses and whose
    // other polarity lost its last unsatisfied occurrence after mark `from`
    // of the emptied literals, each variable once. Every variable that is
    // pure now and was not at the mark is among them.
    struct PureScan {
        const std::uint32_t *literals;  // literal indices (the polarity left), valid until the next scan
        std::uint64_t count;
        std::uint64_t mark;             // the emptied literals' length now: a child level's `from`
    };

    // One call of `advance` runs, in this order, the steps that the request
    // asks for:
    //   1. undo every write from trail index `undo_from` on (none when it is
    //      the trail's length), newest first; with `flip`, the write at
    //      `undo_from` stays on the trail with its other value;
    //   2. the moves of every write on the trail not yet moved: the search
    //      writes entries and the trail itself, and the next call catches up;
    //   3. with `collect_units`, the units since `units_from`;
    //   4. with `write_units`, when they agree, their literals, then step 2
    //      again for them;
    //   5. with `find_pure`, the pure candidates since `pure_from`.
    // It stops after step 3 when that answers (all satisfied, a falsified
    // clause, or units that disagree). A level of the search is one call, so
    // in the metered build one flush.
    struct Request {
        std::uint64_t undo_from;
        bool flip;
        bool collect_units;
        bool write_units;
        bool find_pure;
        std::uint64_t units_from;
        std::uint64_t pure_from;
    };
    struct Step {
        UnitScan units;
        PureScan pure;
        std::uint64_t trail_mark;  // the trail's length after step 2: where the units' writes begin
    };
    Step advance(const Request &request, Value *entries, rt::List<std::uint64_t> &trail);

    // Single steps of `advance`, for the assignment's helpers and the tests.
    // Writes `value` into the unassigned entry at `position`, and moves it.
    void assign(std::uint64_t position, Value value, Value *entries, rt::List<std::uint64_t> &trail);
    // Gives the newest write on the trail its other value.
    void flip_newest(Value *entries, rt::List<std::uint64_t> &trail);
    // Unassigns every entry written since the trail was `mark` long, newest first.
    void undo_to(std::uint64_t mark, Value *entries, rt::List<std::uint64_t> &trail);
    UnitScan collect_units_since(std::uint64_t from, Value *entries, rt::List<std::uint64_t> &trail);
    PureScan pure_literals_since(std::uint64_t from, Value *entries, rt::List<std::uint64_t> &trail);

  private:
    void count_clauses(std::span<const Value> entries);
    template <bool three_literals>
    Step advance_with(const Request &request, Value *entries, rt::List<std::uint64_t> &trail);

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
    std::uint64_t moved_;                           // the trail's writes whose moves have been made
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
