// One level runs its steps and either answers or branches; a branch pushes a
// frame instead of recursing, and answers travel back up the frame stack.
#include "satisfiability/dpll_backtracking/dpll.hpp"

#include "satisfiability/dpll_backtracking/level_steps.hpp"
#include "runtime/list.hpp"

namespace vorn::algorithms::satisfiability::dpll_backtracking {

namespace {

// A level waiting on its nested call.
struct Frame {
    std::uint64_t trail_mark;  // where this level's own writes begin
    std::uint64_t position;    // the branching entry
    bool tried_false;          // the nested call now runs with false in it
};

struct LevelResult {
    enum Kind { answered_true, answered_false, branch } kind;
    std::uint64_t position;  // the branching entry, for `branch`
};

// Steps 1 to 6 of one level. A level that answers false has undone its writes.
// `scan_from` is the parent's branching position plus one: every entry below
// it was assigned when the parent branched and stays so while this level runs.
LevelResult run_level(Clauses clauses, Assignment &assignment, bool first_level, std::uint64_t scan_from) {
    switch (survey_clauses(clauses, assignment)) {
        case Survey::all_satisfied: return {LevelResult::answered_true, 0};
        case Survey::falsified_clause: return {LevelResult::answered_false, 0};
        case Survey::open: break;
    }
    std::uint64_t mark = assignment.mark();
    if (!apply_unit_clauses(clauses, assignment)) {
        assignment.undo_to(mark);
        return {LevelResult::answered_false, 0};
    }
    if (first_level) check_literal_positions(clauses, assignment.length());
    assign_pure_literals(clauses, assignment);
    if (auto position = lowest_unassigned(assignment, scan_from)) return {LevelResult::branch, *position};
    // A complete assignment answers for itself.
    if (survey_clauses(clauses, assignment) == Survey::all_satisfied) return {LevelResult::answered_true, 0};
    assignment.undo_to(mark);
    return {LevelResult::answered_false, 0};
}

}  // namespace

bool dpll(std::span<const vorn::satisfiability::Clause> clauses, std::span<Value> entries, SearchStats *stats) {
    Assignment assignment(entries);
    rt::List<Frame> frames;
    std::uint64_t scan_from = 0;
    for (;;) {
        if (stats != nullptr) ++stats->levels;
        std::uint64_t mark = assignment.mark();
        LevelResult level = run_level(clauses, assignment, frames.empty(), scan_from);
        if (level.kind == LevelResult::branch) {
            frames.push_back({mark, level.position, false});
            assignment.assign(level.position, Value::true_value);
            scan_from = level.position + 1;
            continue;
        }
        if (level.kind == LevelResult::answered_true) return true;
        // A false answer: each waiting level tries its false branch, or undoes itself and answers false.
        for (;;) {
            if (frames.empty()) return false;
            Frame &frame = frames.back();
            if (!frame.tried_false) {
                frame.tried_false = true;
                assignment.reassign(frame.position, Value::false_value);
                scan_from = frame.position + 1;
                break;
            }
            assignment.undo_to(frame.trail_mark);
            frames.pop_back();
        }
    }
}

}  // namespace vorn::algorithms::satisfiability::dpll_backtracking
