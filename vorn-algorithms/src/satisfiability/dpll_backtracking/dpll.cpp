// One level runs its steps and either answers or branches; a branch pushes a
// frame instead of recursing, and answers travel back up the frame stack.
#include "satisfiability/dpll_backtracking/dpll.hpp"

#include <optional>

#include "runtime/list.hpp"
#include "satisfiability/dpll_backtracking/assignment.hpp"
#include "satisfiability/dpll_backtracking/clause_counters.hpp"
#include "satisfiability/dpll_backtracking/level_steps.hpp"

namespace vorn::algorithms::satisfiability::dpll_backtracking {

namespace {

// A level waiting on its nested call.
struct Frame {
    ParentMarks marks;      // where this level began, collected its units and built its map
    std::uint64_t position; // the branching entry
    std::uint64_t branch;   // its index on the trail
    bool tried_false;       // the nested call now runs with false in it
};

struct LevelResult {
    enum Kind { answered_true, answered_false, branch } kind;
    std::uint64_t position;  // the branching entry, for `branch`
    ChangeMarks changes;     // the counters' lists at the unit and pure steps, for `branch`
};

// Undoing nothing: the trail index at which a level entered by its parent's
// true branch asks the counters to undo.
constexpr std::uint64_t nothing_to_undo = UINT64_MAX;

class Search {
  public:
    Search(Clauses clauses, std::span<Value> entries, Engine engine)
        : clauses_(clauses), assignment_(entries), engine_(engine) {}

    bool run(SearchStats *stats);

  private:
    LevelResult run_scanning_level(const ParentMarks *parent, std::uint64_t scan_from);
    LevelResult answer_complete(const ParentMarks *parent, std::uint64_t mark);
    void attach_counters();
    void undo_first_level(std::uint64_t mark);

    Clauses clauses_;
    Assignment assignment_;
    Engine engine_;
    std::optional<ClauseCounters> counters_;
};

// The first level is the only one that can meet an out-of-range literal; once
// it has checked them all, the counters can index by position. Clause lists
// too large for their 32-bit arrays are left to the scans.
void Search::attach_counters() {
    if (engine_ != Engine::counters || !ClauseCounters::fits(clauses_)) return;
    counters_.emplace(clauses_, assignment_.values(), assignment_.trail.length);
    assignment_.counters = &*counters_;
}

// The first level's undo also takes back the writes made before the counters
// were attached, which their change lists never saw; the search answers false
// right after it, so the counters are let go first instead of kept in step.
void Search::undo_first_level(std::uint64_t mark) {
    assignment_.counters = nullptr;
    assignment_.undo_to(mark);
}

// The first level, and every level when the counters are not used. A level
// that answers false has undone its writes. `scan_from` is the parent's
// branching position plus one: every entry below it was assigned when the
// parent branched and stays so while this level runs.
LevelResult Search::run_scanning_level(const ParentMarks *parent, std::uint64_t scan_from) {
    switch (survey_clauses(clauses_, assignment_)) {
        case Survey::all_satisfied: return {LevelResult::answered_true, 0, {}};
        case Survey::falsified_clause: return {LevelResult::answered_false, 0, {}};
        case Survey::open: break;
    }
    const std::uint64_t mark = assignment_.trail.length;
    if (!apply_unit_clauses(clauses_, assignment_)) {
        assignment_.undo_to(mark);
        return {LevelResult::answered_false, 0, {}};
    }
    if (parent == nullptr) {
        check_literal_positions(clauses_, assignment_.length);
        attach_counters();
    }
    // Counters attached here start both change lists empty, with the first
    // level's remaining units and its pure writes to come in them.
    assign_pure_literals(clauses_, assignment_);
    const std::uint64_t position = lowest_unassigned(assignment_, scan_from);
    if (position != assignment_.length) return {LevelResult::branch, position, {0, 0}};
    return answer_complete(parent, mark);
}

// A complete assignment answers for itself: every clause is satisfied or
// falsified. A false answer undoes the level's writes since `mark`.
LevelResult Search::answer_complete(const ParentMarks *parent, std::uint64_t mark) {
    ClauseCounters *counters = assignment_.counters;
    bool satisfied;
    if (counters != nullptr) {
        // The pure step's writes are moved here, as no level below will.
        counters->advance({assignment_.trail.length, false, false, false, false, 0, 0}, assignment_.entries,
                          assignment_.trail);
        satisfied = counters->all_satisfied();
    } else {
        satisfied = survey_clauses(clauses_, assignment_) == Survey::all_satisfied;
    }
    if (satisfied) return {LevelResult::answered_true, 0, {}};
    if (parent == nullptr) {
        undo_first_level(mark);
    } else {
        assignment_.undo_to(mark);
    }
    return {LevelResult::answered_false, 0, {}};
}

// With counters attached (always below the first level), a level is one call
// of theirs, which first catches up with the parent's branch (and its pure
// writes) or backtracks to it, then finds the units and writes them, then
// finds the pure candidates; a backtrack's undo waits for that call too. The
// rest of the level is spelled out in this loop, and the frame stack read
// through its fields: every function returns through a flush in the
// metered build, so a helper or accessor call per level would flush per level.
bool Search::run(SearchStats *stats) {
    rt::List<Frame> frames;
    std::uint64_t scan_from = 0;
    std::uint64_t undo_from = nothing_to_undo;  // with counters: the branch entry to flip, trail index
    for (;;) {
        if (stats != nullptr) ++stats->levels;
        ClauseCounters *counters = assignment_.counters;
        Value *entries = assignment_.entries;
        rt::List<std::uint64_t> &trail = assignment_.trail;
        LevelResult level;
        std::uint64_t mark = trail.length;
        if (counters == nullptr) {
            const ParentMarks *parent = frames.length == 0 ? nullptr : &frames.ptr[frames.length - 1].marks;
            level = run_scanning_level(parent, scan_from);
        } else {
            const ParentMarks &parent = frames.ptr[frames.length - 1].marks;
            const bool flip = undo_from != nothing_to_undo;
            const ClauseCounters::Step step = counters->advance(
                {flip ? undo_from : trail.length, flip, true, true, true, parent.new_units, parent.emptied_literals},
                entries, trail);
            mark = step.trail_mark;
            const ClauseCounters::UnitScan &units = step.units;
            if (units.survey == Survey::all_satisfied) return true;
            // Opposite units are a conflict found before any write, so there is nothing to undo.
            if (units.survey == Survey::falsified_clause || !units.agree) {
                level.kind = LevelResult::answered_false;
            } else {
                if (step.pure.count != 0) assign_new_pure_literals(assignment_, step.pure);
                const std::uint64_t length = assignment_.length;
                std::uint64_t position = scan_from;
                while (position < length && entries[position] != Value::unassigned) ++position;
                if (position < length) {
                    level = {LevelResult::branch, position, {units.mark, step.pure.mark}};
                } else {
                    // A complete assignment that falsifies a clause: the undo waits for the backtrack.
                    counters->advance({trail.length, false, false, false, false, 0, 0}, entries, trail);
                    if (counters->all_satisfied()) return true;
                    level.kind = LevelResult::answered_false;
                }
            }
        }
        if (level.kind == LevelResult::branch) {
            // Grows exactly as push_back would; only the growth is a call.
            if (frames.length == frames.capacity) frames.reserve(1);
            frames.ptr[frames.length++] = {
                {mark, level.changes.units, level.changes.pure}, level.position, trail.length, false};
            // Written as the assignment's assign writes without counters;
            // attached counters catch up at the next level's call.
            entries[level.position] = Value::true_value;
            if (trail.length == trail.capacity) trail.reserve(1);
            trail.ptr[trail.length++] = level.position;
            scan_from = level.position + 1;
            undo_from = nothing_to_undo;
            continue;
        }
        if (level.kind == LevelResult::answered_true) return true;
        // A false answer: each waiting level tries its false branch, or undoes itself and answers false.
        for (;;) {
            if (frames.length == 0) return false;
            Frame &frame = frames.ptr[frames.length - 1];
            if (!frame.tried_false) {
                frame.tried_false = true;
                // The branch's entry is the newest write still wanted: true becomes false.
                if (counters != nullptr) {
                    undo_from = frame.branch;
                } else {
                    assignment_.flip_newest();
                }
                scan_from = frame.position + 1;
                break;
            }
            if (frames.length == 1) {
                undo_first_level(frame.marks.trail);
                counters = nullptr;
            } else if (counters == nullptr) {
                assignment_.undo_to(frame.marks.trail);
            }
            --frames.length;  // frames are trivially destructible
        }
    }
}

}  // namespace

bool dpll(std::span<const vorn::satisfiability::Clause> clauses, std::span<Value> entries, SearchStats *stats,
          Engine engine) {
    Search search(clauses, entries, engine);
    return search.run(stats);
}

}  // namespace vorn::algorithms::satisfiability::dpll_backtracking
