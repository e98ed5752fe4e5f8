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
    bool tried_false;       // the nested call now runs with false in it
};

struct LevelResult {
    enum Kind { answered_true, answered_false, branch } kind;
    std::uint64_t position;  // the branching entry, for `branch`
    ChangeMarks changes;     // the counters' lists at the unit and pure steps, for `branch`
};

class Search {
  public:
    Search(Clauses clauses, std::span<Value> entries, Engine engine)
        : clauses_(clauses), assignment_(entries), engine_(engine) {}

    bool run(SearchStats *stats);

  private:
    LevelResult run_level(const ParentMarks *parent, std::uint64_t scan_from);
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
    counters_.emplace(clauses_, assignment_.values());
    assignment_.counters = &*counters_;
}

// The first level's undo also takes back the writes made before the counters
// were attached, which their change lists never saw; the search answers false
// right after it, so the counters are let go first instead of kept in step.
void Search::undo_first_level(std::uint64_t mark) {
    assignment_.counters = nullptr;
    assignment_.undo_to(mark);
}

// Steps 1 to 6 of one level. A level that answers false has undone its writes.
// `scan_from` is the parent's branching position plus one: every entry below
// it was assigned when the parent branched and stays so while this level runs.
// With counters attached (always below the first level) they answer from
// their lists; the steps between their scans are spelled out or kept to one
// call each, since every function returns through a flush in the metered build.
LevelResult Search::run_level(const ParentMarks *parent, std::uint64_t scan_from) {
    ClauseCounters *counters = assignment_.counters;
    if (counters == nullptr) return run_scanning_level(parent, scan_from);
    Value *entries = assignment_.entries;
    const ClauseCounters::UnitScan units = counters->collect_units_since(parent->new_units, entries);
    if (units.survey == Survey::all_satisfied) return {LevelResult::answered_true, 0, {}};
    // Opposite units are a conflict found before any write, so there is nothing to undo.
    if (units.survey == Survey::falsified_clause || !units.agree) return {LevelResult::answered_false, 0, {}};
    const std::uint64_t mark = assignment_.trail.length;
    // Only clauses that became units after the parent collected its own are
    // candidates: any other unit clause was one then, and the parent wrote its literal.
    if (units.count != 0) counters->write_units(units, entries, assignment_.trail);
    const ClauseCounters::PureScan pure = counters->pure_literals_since(parent->emptied_literals, entries);
    if (pure.count != 0) assign_new_pure_literals(assignment_, pure);
    const std::uint64_t length = assignment_.length;
    std::uint64_t position = scan_from;
    while (position < length && entries[position] != Value::unassigned) ++position;
    if (position < length) return {LevelResult::branch, position, {units.mark, pure.mark}};
    return answer_complete(parent, mark);
}

// The first level, and every level when the counters are not used.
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
    const bool satisfied =
        counters != nullptr ? counters->all_satisfied() : survey_clauses(clauses_, assignment_) == Survey::all_satisfied;
    if (satisfied) return {LevelResult::answered_true, 0, {}};
    if (parent == nullptr) {
        undo_first_level(mark);
    } else {
        assignment_.undo_to(mark);
    }
    return {LevelResult::answered_false, 0, {}};
}

// The frame stack is read through its fields: an accessor call per level
// would flush per level.
bool Search::run(SearchStats *stats) {
    rt::List<Frame> frames;
    std::uint64_t scan_from = 0;
    for (;;) {
        if (stats != nullptr) ++stats->levels;
        std::uint64_t mark = assignment_.trail.length;
        const ParentMarks *parent = frames.length == 0 ? nullptr : &frames.ptr[frames.length - 1].marks;
        LevelResult level = run_level(parent, scan_from);
        // With counters attached, the branch's writes and undos call them
        // directly: the assignment's helpers would return through a flush of
        // their own after each call.
        ClauseCounters *counters = assignment_.counters;
        if (level.kind == LevelResult::branch) {
            // Grows exactly as push_back would; only the growth is a call.
            if (frames.length == frames.capacity) frames.reserve(1);
            frames.ptr[frames.length++] = {{mark, level.changes.units, level.changes.pure}, level.position, false};
            if (counters != nullptr) {
                counters->assign(level.position, Value::true_value, assignment_.entries, assignment_.trail);
            } else {
                assignment_.assign(level.position, Value::true_value);
            }
            scan_from = level.position + 1;
            continue;
        }
        if (level.kind == LevelResult::answered_true) return true;
        // A false answer: each waiting level tries its false branch, or undoes itself and answers false.
        for (;;) {
            if (frames.length == 0) return false;
            Frame &frame = frames.ptr[frames.length - 1];
            if (!frame.tried_false) {
                frame.tried_false = true;
                // The branch's entry is the newest on the trail: true becomes false.
                if (counters != nullptr) {
                    counters->on_flip(assignment_.trail.ptr + assignment_.trail.length - 1, assignment_.entries);
                } else {
                    assignment_.flip_newest();
                }
                scan_from = frame.position + 1;
                break;
            }
            if (frames.length == 1) {
                undo_first_level(frame.marks.trail);
            } else if (counters != nullptr && assignment_.trail.length > frame.marks.trail) {
                counters->undo_to(frame.marks.trail, assignment_.entries, assignment_.trail);
            } else {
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
