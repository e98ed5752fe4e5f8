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
    void attach_counters();
    void undo_first_level(std::uint64_t mark);

    Clauses clauses_;
    Assignment assignment_;
    Engine engine_;
    std::optional<ClauseCounters> counters_;
    bool counting_ = false;  // counters_ is attached: tested per level without a call
};

// The first level is the only one that can meet an out-of-range literal; once
// it has checked them all, the counters can index by position. Clause lists
// too large for their 32-bit arrays are left to the scans.
void Search::attach_counters() {
    if (engine_ != Engine::counters || !ClauseCounters::fits(clauses_)) return;
    counters_.emplace(clauses_, assignment_.values());
    assignment_.counters = &*counters_;
    counting_ = true;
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
LevelResult Search::run_level(const ParentMarks *parent, std::uint64_t scan_from) {
    // With counters attached (always below the first level) they answer from their lists.
    ClauseCounters *counters = assignment_.counters;
    switch (counters != nullptr ? counters->survey_since(parent->new_units) : survey_clauses(clauses_, assignment_)) {
        case Survey::all_satisfied: return {LevelResult::answered_true, 0, {}};
        case Survey::falsified_clause: return {LevelResult::answered_false, 0, {}};
        case Survey::open: break;
    }
    const ParentMarks *recent = counting_ ? parent : nullptr;
    std::uint64_t mark = assignment_.trail.length;
    // Before the counters exist (the first level) both lists are empty: they
    // start at 0, with the first level's remaining units in them.
    ChangeMarks changes{counters != nullptr ? counters->marks().units : 0, 0};
    if (!apply_unit_clauses(clauses_, assignment_, recent)) {
        assignment_.undo_to(mark);
        return {LevelResult::answered_false, 0, {}};
    }
    if (parent == nullptr) {
        check_literal_positions(clauses_, assignment_.length);
        attach_counters();
    }
    if (counting_) changes.pure = assignment_.counters->marks().pure;
    assign_pure_literals(clauses_, assignment_, recent);
    std::uint64_t position = lowest_unassigned(assignment_, scan_from);
    if (position != assignment_.length) return {LevelResult::branch, position, changes};
    // A complete assignment answers for itself: every clause is satisfied or falsified.
    counters = assignment_.counters;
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
        if (level.kind == LevelResult::branch) {
            // Grows exactly as push_back would; only the growth is a call.
            if (frames.length == frames.capacity) frames.reserve(1);
            frames.ptr[frames.length++] = {{mark, level.changes.units, level.changes.pure}, level.position, false};
            assignment_.assign(level.position, Value::true_value);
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
                assignment_.reassign(frame.position, Value::false_value);
                scan_from = frame.position + 1;
                break;
            }
            if (frames.length == 1) {
                undo_first_level(frame.marks.trail);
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
