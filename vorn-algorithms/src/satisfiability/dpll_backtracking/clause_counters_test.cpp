// The clause counters against a plain recount of the clause list, through
// random writes, flips and undos of a real Assignment, and the search's
// level calls that catch up with entries written in place or backtrack: the survey after every
// move, and for every mark still in place the units and pure variables the
// change lists report since it.
#include "satisfiability/dpll_backtracking/clause_counters.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/allocator.hpp"
#include "satisfiability/dpll_backtracking/assignment.hpp"
#include "satisfiability/dpll_backtracking/test_support.hpp"

namespace vorn::algorithms::satisfiability::dpll_backtracking {
namespace {

using testing::ClauseTable;
using testing::make_challenge;

// What a full scan sees under the current entries.
struct Recount {
    Survey survey = Survey::all_satisfied;
    std::set<std::uint64_t> units;                     // clause indices
    std::set<std::uint64_t> falsified;
    std::set<std::pair<std::int32_t, bool>> pure;      // unassigned variables with their one polarity
};

Recount recount(const ClauseTable &clauses, const std::vector<Value> &entries) {
    Recount result;
    std::vector<std::uint8_t> seen(entries.size(), 0);  // 1: positive, 2: negative, in unsatisfied clauses
    bool falsified = false, open = false;
    for (std::uint64_t c = 0; c < clauses.size(); ++c) {
        bool satisfied = false;
        int unassigned = 0;
        for (std::int32_t literal : clauses[c]) {
            Value value = entries[std::abs(literal) - 1];
            if (value == Value::unassigned) ++unassigned;
            if (value == (literal > 0 ? Value::true_value : Value::false_value)) satisfied = true;
        }
        if (satisfied) continue;
        open = true;
        if (unassigned == 0) falsified = true, result.falsified.insert(c);
        if (unassigned == 1) result.units.insert(c);
        for (std::int32_t literal : clauses[c]) seen[std::abs(literal) - 1] |= literal > 0 ? 1 : 2;
    }
    result.survey = falsified ? Survey::falsified_clause : open ? Survey::open : Survey::all_satisfied;
    for (std::size_t p = 0; p < entries.size(); ++p) {
        if (entries[p] == Value::unassigned && (seen[p] == 1 || seen[p] == 2)) {
            result.pure.insert({static_cast<std::int32_t>(p + 1), seen[p] == 1});
        }
    }
    return result;
}

// A moment of the run: the trail's length, the change marks and what a scan saw then.
struct Snapshot {
    std::uint64_t trail;
    ChangeMarks marks;
    Recount seen;
};

// Lengths 1 to 4, or 3 throughout (which the counters lay out apart), with
// repeated and opposite literals of one variable allowed.
ClauseTable random_clauses(std::mt19937 &random, std::int32_t variables, bool three_literals) {
    ClauseTable clauses(std::uniform_int_distribution<int>(1, 14)(random));
    for (auto &clause : clauses) {
        clause.resize(three_literals ? 3 : std::uniform_int_distribution<int>(1, 4)(random));
        for (std::int32_t &literal : clause) {
            literal = std::uniform_int_distribution<std::int32_t>(1, variables)(random);
            if (random() & 1) literal = -literal;
        }
    }
    return clauses;
}

// Falsified is reported only when so, and always when a clause became
// falsified from neither unit nor falsified at the mark; an open scan reports
// each unit once, each still one now, and every one that is new since the mark.
void expect_units_since(ClauseCounters &counters, const Snapshot &at, const Recount &now, std::vector<Value> &entries,
                        rt::List<std::uint64_t> &trail, const ClauseTable &table, const std::string &where) {
    const ClauseCounters::UnitScan scan = counters.collect_units_since(at.marks.units, entries.data(), trail);
    EXPECT_EQ(scan.mark, counters.marks().units) << where;
    bool newly_falsified = false;
    for (std::uint64_t c : now.falsified) newly_falsified |= !at.seen.units.count(c) && !at.seen.falsified.count(c);
    if (scan.survey == Survey::falsified_clause) EXPECT_EQ(now.survey, Survey::falsified_clause) << where;
    if (newly_falsified) EXPECT_EQ(scan.survey, Survey::falsified_clause) << where;
    if (now.survey != Survey::falsified_clause) EXPECT_EQ(scan.survey, now.survey) << where;
    if (scan.survey != Survey::open) return;
    std::multiset<std::uint64_t> units;
    std::set<std::int32_t> literals;
    for (std::uint64_t i = 0; i < scan.count; ++i) {
        const std::uint64_t clause = scan.clauses[i];
        units.insert(clause);
        // The unit's literal is its one unassigned literal, as an index 2p or 2p + 1.
        const std::uint32_t index = scan.literals[i];
        const std::int32_t variable = static_cast<std::int32_t>(index >> 1) + 1;
        const std::int32_t literal = (index & 1) != 0 ? -variable : variable;
        EXPECT_EQ(entries[index >> 1], Value::unassigned) << where;
        ASSERT_LT(clause, table.size()) << where;
        EXPECT_NE(std::find(table[clause].begin(), table[clause].end(), literal), table[clause].end()) << where;
        literals.insert(literal);
    }
    bool opposite = false;
    for (std::int32_t literal : literals) opposite |= literals.count(-literal) != 0;
    EXPECT_EQ(scan.agree, !opposite) << where;
    for (std::uint64_t unit : units) {
        EXPECT_EQ(units.count(unit), 1u) << where << " unit " << unit;
        EXPECT_TRUE(now.units.count(unit)) << where << " unit " << unit;
    }
    for (std::uint64_t unit : now.units) {
        if (!at.seen.units.count(unit)) EXPECT_TRUE(units.count(unit)) << where << " missed unit " << unit;
    }
}

// Each pure variable reported once, each still pure now, and every one that is new since the mark among them.
void expect_pure_since(ClauseCounters &counters, const Snapshot &at, const Recount &now, std::vector<Value> &entries,
                       rt::List<std::uint64_t> &trail, const std::string &where) {
    const ClauseCounters::PureScan scan = counters.pure_literals_since(at.marks.pure, entries.data(), trail);
    EXPECT_EQ(scan.mark, counters.marks().pure) << where;
    std::multiset<std::pair<std::int32_t, bool>> pure;
    for (std::uint64_t i = 0; i < scan.count; ++i) {
        pure.insert({static_cast<std::int32_t>(scan.literals[i] >> 1) + 1, (scan.literals[i] & 1) == 0});
    }
    for (const auto &entry : pure) {
        EXPECT_EQ(pure.count(entry), 1u) << where << " pure " << entry.first;
        EXPECT_TRUE(now.pure.count(entry)) << where << " pure " << entry.first;
    }
    for (const auto &entry : now.pure) {
        if (!at.seen.pure.count(entry)) EXPECT_TRUE(pure.count(entry)) << where << " missed pure " << entry.first;
    }
}

TEST(ClauseCounters, FollowWritesFlipsAndUndosAsARecountDoes) {
    std::mt19937 random(20261221);
    const std::int64_t start = host::live_bytes();
    for (int round = 0; round < 400; ++round) {
        const std::int32_t variables = std::uniform_int_distribution<std::int32_t>(1, 7)(random);
        const ClauseTable table = random_clauses(random, variables, round % 2 == 0);
        auto challenge = make_challenge(variables, table);
        // Some entries hold values before the counters are built, as the first level's units leave them.
        std::vector<Value> entries(variables, Value::unassigned);
        for (Value &entry : entries) {
            if (random() % 4 == 0) entry = random() & 1 ? Value::true_value : Value::false_value;
        }
        Assignment assignment(entries);
        ClauseCounters counters(challenge.clauses.span(), assignment.values());
        assignment.counters = &counters;
        // At the start both lists are empty but for the units found then, so
        // every current unit counts as new since that mark; pure variables of
        // the start are not listed.
        Recount at_start = recount(table, entries);
        at_start.units.clear();
        at_start.falsified.clear();
        std::vector<Snapshot> snapshots = {{0, {0, 0}, at_start}};
        for (int move = 0; move < 60; ++move) {
            const std::string where = "round " + std::to_string(round) + " move " + std::to_string(move);
            std::vector<std::uint64_t> free;
            for (std::uint64_t p = 0; p < entries.size(); ++p) {
                if (entries[p] == Value::unassigned) free.push_back(p);
            }
            const unsigned choice = random() % 10;
            if (choice >= 8) {
                // A level's call as the search makes it: entries written in
                // place first (the parent's pure writes and branch), or a
                // backtrack that flips an earlier write; then the units since
                // the newest mark, written by the counters.
                const bool backtrack = random() % 3 == 0 && assignment.trail.length > 0;
                if (!backtrack) {
                    for (std::uint64_t writes = random() % 3; writes > 0 && !free.empty(); --writes) {
                        const std::uint64_t at = random() % free.size();
                        entries[free[at]] = random() & 1 ? Value::true_value : Value::false_value;
                        assignment.trail.push_back(free[at]);
                        free.erase(free.begin() + static_cast<std::ptrdiff_t>(at));
                    }
                }
                std::uint64_t undo_from = assignment.trail.length;
                if (backtrack) {
                    undo_from = random() % assignment.trail.length;
                    while (snapshots.back().trail > undo_from) snapshots.pop_back();
                }
                const Value flipped_before = backtrack ? entries[assignment.trail.ptr[undo_from]] : Value::unassigned;
                const ClauseCounters::Step step = counters.advance(
                    {undo_from, backtrack, true, true, true, snapshots.back().marks.units, snapshots.back().marks.pure},
                    entries.data(), assignment.trail);
                const ClauseCounters::UnitScan &units = step.units;
                if (backtrack) {
                    ASSERT_GE(assignment.trail.length, undo_from + 1) << where;
                    ASSERT_EQ(entries[assignment.trail.ptr[undo_from]],
                              flipped_before == Value::true_value ? Value::false_value : Value::true_value)
                        << where;
                }
                if (units.survey == Survey::open && units.agree && units.count != 0) {
                    std::set<std::uint32_t> literals(units.literals, units.literals + units.count);
                    ASSERT_EQ(assignment.trail.length - step.trail_mark, literals.size()) << where;
                    for (std::uint32_t literal : literals) {
                        ASSERT_EQ(entries[literal >> 1], (literal & 1) != 0 ? Value::false_value : Value::true_value)
                            << where;
                    }
                } else {
                    ASSERT_EQ(assignment.trail.length, step.trail_mark) << where;
                }
            } else if (choice < 4 && !free.empty()) {
                assignment.assign(free[random() % free.size()], random() & 1 ? Value::true_value : Value::false_value);
            } else if (choice < 6 && assignment.trail.length > 0) {
                // A mark stays in place while the writes before it do.
                assignment.undo_to(random() % assignment.trail.length);
                while (snapshots.back().trail > assignment.trail.length) snapshots.pop_back();
            } else if (assignment.trail.length > 0) {
                // A flip changes the newest write in place: the marks taken after it are gone.
                const std::uint64_t last = assignment.trail.ptr[assignment.trail.length - 1];
                const Value before = entries[last];
                assignment.flip_newest();
                ASSERT_EQ(entries[last], before == Value::true_value ? Value::false_value : Value::true_value) << where;
                while (snapshots.back().trail >= assignment.trail.length) snapshots.pop_back();
            }
            const Recount now = recount(table, entries);
            ASSERT_EQ(counters.collect_units_since(0, entries.data(), assignment.trail).survey, now.survey) << where;
            ASSERT_EQ(counters.all_satisfied(), now.survey == Survey::all_satisfied) << where;
            for (const Snapshot &at : snapshots) {
                expect_units_since(counters, at, now, entries, assignment.trail, table, where);
                expect_pure_since(counters, at, now, entries, assignment.trail, where);
            }
            if (::testing::Test::HasFailure()) return;
            if (random() % 3 == 0) snapshots.push_back({assignment.trail.length, counters.marks(), now});
        }
        assignment.counters = nullptr;
    }
    EXPECT_EQ(host::live_bytes(), start);
}

}  // namespace
}  // namespace vorn::algorithms::satisfiability::dpll_backtracking
