/*
 * These tests run the search on hand-written tables, generated instances and random clause lists,
 * and check the answer, the entries left behind, the number of levels and the bytes still
 * allocated. Table rows hold an input with its expected outcome, and a shared helper builds the
 * challenge and searches a copy of the starting entries. The comparison tests instead give the
 * same input to both engines and use the scans as the reference for the counters. Allocation
 * checks read the live byte count before the challenge is built and again once it is gone, so a
 * search must release its frames, trail and counters on every path tested, panics included.
 */
#include "satisfiability/dpll_backtracking/dpll.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "host/allocator.hpp"
#include "runtime/panic.hpp"
#include "satisfiability/dpll_backtracking/test_support.hpp"

namespace vorn::algorithms::satisfiability::dpll_backtracking {
namespace {

using testing::ClauseTable;
using testing::make_challenge;
using testing::table_of;

constexpr Value U = Value::unassigned;
constexpr Value T = Value::true_value;
constexpr Value F = Value::false_value;

using host::live_bytes;

// The entries as the search left them: a satisfying assignment on true, the starting entries again
// on false.
struct SearchRun {
    bool answer;
    std::vector<Value> assignment;
};

constexpr Engine engines[] = {Engine::counters, Engine::scans};

const char *name_of(Engine engine) { return engine == Engine::counters ? "counters" : "scans"; }

// The entries come in by value because dpll writes into the span it is given; the caller's start
// stays intact for the next engine. Their count also sets the number of variables. The challenge
// dies on return, so a caller can compare live bytes straight afterwards.
SearchRun search(const ClauseTable &clauses, std::vector<Value> assignment, Engine engine = Engine::counters) {
    auto challenge = make_challenge(assignment.size(), clauses);
    bool answer = dpll(challenge.clauses.span(), assignment, nullptr, engine);
    return {answer, assignment};
}

// For a false answer the expected assignment must equal the start, given values included, since
// the search undoes its own writes.
struct SearchCase {
    const char *name;
    ClauseTable clauses;
    std::vector<Value> start;
    bool answer;
    std::vector<Value> assignment;
};

// In "pure literals", {1, -2} over four variables first gets 1 true and 2 false as pure. Variable
// 3 is then the lowest unassigned, so it is branched on as true, and the next level finds every
// clause satisfied and stops, leaving variable 4 unassigned. In "pure only in unsatisfied
// clauses", the unit 1 satisfies {1, 2}, so 2 remains only as -2 and becomes false.
TEST(Dpll, AnswersAndAssignments) {
    const std::vector<SearchCase> cases = {
        {"no clauses", {}, {U, U, U}, true, {U, U, U}},
        {"no clauses, no variables", {}, {}, true, {}},
        {"empty clause after a unit", {{1, 2}, {}, {3}}, {U, U, U}, false, {U, U, U}},
        {"opposite units", {{3}, {-3}}, {U, U, U}, false, {U, U, U}},
        {"repeated unit", {{2}, {2}}, {U, U}, true, {T, T}},
        {"both polarities", {{1, -2}, {-1, 2}}, {U, U}, true, {T, T}},
        {"pure literals", {{1, -2}}, {U, U, U, U}, true, {T, F, T, U}},
        {"pure only in unsatisfied clauses", {{1}, {1, 2}, {-2, 3}}, {U, U, U}, true, {T, F, T}},
        {"false branch", {{-1, 2}, {-1, -2}, {1, 3}, {1, -3, 2}}, {U, U, U}, true, {F, T, T}},
        {"all four clauses over two variables", {{1, 2}, {1, -2}, {-1, 2}, {-1, -2}}, {U, U}, false, {U, U}},
        {"duplicate literals are not a unit", {{2, 2}, {-2, -2, 1}, {-1, -2}}, {U, U}, false, {U, U}},
        {"unit conflict under a given value", {{-1, 2}, {-1, -2}}, {T, U, U}, false, {T, U, U}},
        {"given values are kept", {{1, 2}}, {F, U}, true, {F, T}},
    };
    for (Engine engine : engines) {
        for (const SearchCase &c : cases) {
            std::int64_t start = live_bytes();
            SearchRun result = search(c.clauses, c.start, engine);
            EXPECT_EQ(result.answer, c.answer) << c.name << ", " << name_of(engine);
            EXPECT_EQ(result.assignment, c.assignment) << c.name << ", " << name_of(engine);
            // The result is still alive here, so this equality also depends on live_bytes leaving
            // its standard vector out of the count.
            EXPECT_EQ(live_bytes(), start) << c.name << ", " << name_of(engine);
        }
    }
}

// Each case starts with all of its variables unassigned.
struct PanicCase {
    const char *name;
    ClauseTable clauses;
    std::uint64_t num_variables;
    std::optional<std::string> message;  // none: the search answers false instead
};

// The whole message is compared, so this text must match the runtime's index panic word for word.
std::string out_of_range(std::uint64_t index, std::uint64_t length) {
    return "index out of bounds: the len is " + std::to_string(length) + " but the index is " + std::to_string(index);
}

// The first level looks for a falsified clause, then applies units in clause order, and only then
// checks the remaining literals. So {5}, {1}, {-1} over one variable panics at index 4, while {1},
// {-1}, {5} answers false at the conflict, and an empty clause wins even over an earlier {5}.
TEST(Dpll, OutOfRangeLiteralsPanicBeforeTheFirstBranch) {
    const std::int32_t most_negative = std::numeric_limits<std::int32_t>::min();
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // A literal's index is its absolute value minus one in unsigned 64-bit arithmetic: 5 gives 4,
    // and 0 wraps to the maximum. The most negative literal has no positive 32-bit counterpart, so
    // its expected index is 2^64 - 2^31 - 1.
    const std::vector<PanicCase> cases = {
        {"unit above the variables", {{5}}, 4, out_of_range(4, 4)},
        {"zero in a unit", {{0}}, 2, out_of_range(max, 2)},
        {"zero in a longer clause", {{1, 2}, {2, 0, 1}}, 2, out_of_range(max, 2)},
        {"most negative literal", {{most_negative}}, 3, out_of_range(max - 2147483648ULL, 3)},
        {"no variables", {{1}}, 0, out_of_range(0, 0)},
        {"no variables, longer clause", {{1, -2}}, 0, out_of_range(0, 0)},
        {"first out-of-range literal in clause order", {{1, 7}, {9, 1}}, 2, out_of_range(6, 2)},
        {"out-of-range unit before a conflict", {{5}, {1}, {-1}}, 1, out_of_range(4, 1)},
        {"out-of-range literal in a long clause", {{1, 2}, {-1, 2}, {1, -2}, {-1, -2, 3}}, 2, out_of_range(2, 2)},
        {"conflict before an out-of-range unit", {{1}, {-1}, {5}}, 1, std::nullopt},
        {"conflict before an out-of-range clause", {{1}, {-1}, {5, 1}}, 1, std::nullopt},
        {"empty clause before anything", {{5}, {}}, 1, std::nullopt},
    };
    for (Engine engine : engines) {
    for (const PanicCase &c : cases) {
        std::int64_t start = live_bytes();
        {
            std::vector<Value> assignment(c.num_variables, U);
            auto challenge = make_challenge(c.num_variables, c.clauses);
            ::testing::internal::CaptureStderr();
            std::optional<std::string> message;
            // Starts as true so that an unexpected panic in a case without a message also fails
            // the check for a false answer.
            bool answer = true;
            // Catching the panic here lets the stderr capture end on both paths; the next case
            // could not start its own capture otherwise.
            try {
                answer = dpll(challenge.clauses.span(), assignment, nullptr, engine);
            } catch (const rt::Panic &panic) {
                message = panic.message();
            }
            ::testing::internal::GetCapturedStderr();
            // An empty optional equals only another empty one, so this also fails when a panic was
            // raised but none expected.
            EXPECT_EQ(message, c.message) << c.name << ", " << name_of(engine);
            if (!c.message) EXPECT_FALSE(answer) << c.name << ", " << name_of(engine);
        }
        // Read after the inner block, once the challenge is destroyed, so what remains would be
        // memory lost while the panic unwound.
        EXPECT_EQ(live_bytes(), start) << c.name << ", " << name_of(engine);
    }
    }
}

// Every level's map has a key of its own, so its order differs from run to run; the answer must not.
TEST(Dpll, SameInstanceSameAssignment) {
    ClauseTable clauses = {{1, 2, -3}, {-1, 3, 4}, {2, -4, 5}, {-2, -5, 1}, {3, 5, -1}, {-3, -2, 4}, {4, 5, 6}};
    SearchRun first = search(clauses, std::vector<Value>(6, U));
    for (int i = 0; i < 200; ++i) EXPECT_EQ(search(clauses, std::vector<Value>(6, U)).assignment, first.assignment);
}

// One free variable per level until the two constrained ones: the search is as
// deep as the instance has variables, far beyond what recursion would survive.
TEST(Dpll, MillionLevelsDeep) {
    const std::int32_t n = 1'000'002;
    for (Engine engine : engines) {
    std::int64_t start = live_bytes();
    {
        // Variables n - 1 and n must differ, and each occurs in both polarities, so neither is a
        // unit or pure at the start.
        auto challenge = make_challenge(n, {{n - 1, n}, {-(n - 1), -n}});
        // Zeroed entries have to read as unassigned, or the level count below would not come out.
        auto assignment = rt::List<Value>::zeroed(n);
        // The search adds to levels without resetting it, so each engine needs a fresh
        // SearchStats.
        SearchStats stats;
        EXPECT_TRUE(dpll(challenge.clauses.span(), assignment.span(), &stats, engine));
        // The first n - 2 levels each branch on a free variable, level n - 1 sets variable n - 1
        // to true, and level n gets n false as a unit and answers: n levels with no backtracking.
        EXPECT_EQ(stats.levels, static_cast<std::uint64_t>(n));
        EXPECT_EQ(assignment[0], T);
        EXPECT_EQ(assignment[n - 2], T);
        EXPECT_EQ(assignment[n - 1], F);
    }
    EXPECT_EQ(live_bytes(), start);
    }
}

// x1 = x2 = ... = xk by implication chains, and not both x1 and xk: the true
// branch of x1 runs deep along the chain before its conflict, and every level
// it passed must be undone for the false branch to succeed.
TEST(Dpll, LongChainBacktracksToTheRoot) {
    const std::int32_t k = 3000;
    ClauseTable clauses;
    for (std::int32_t v = 1; v < k; ++v) {
        // Each pair forces v and v + 1 to be equal: for v = 1, {-1, 2} rules out true then false
        // and {1, -2} rules out false then true.
        clauses.push_back({-v, v + 1});
        clauses.push_back({v, -(v + 1)});
    }
    clauses.push_back({-1, -k});
    for (Engine engine : engines) {
        std::int64_t start = live_bytes();
        SearchRun result = search(clauses, std::vector<Value>(k, U), engine);
        EXPECT_TRUE(result.answer);
        // All variables are equal and 1 and k cannot both be true, so all false is the only model
        // and can be compared exactly.
        EXPECT_EQ(result.assignment, std::vector<Value>(k, F));
        EXPECT_EQ(live_bytes(), start);
    }
}

// The counters must make exactly the decisions of the scans: the same number
// of levels and the same final assignment, on instances with repeated and
// opposite literals in a clause as well as on plain ones.
TEST(Dpll, CountersDecideAsScansDo) {
    std::uint32_t index = 0;
    for (std::uint64_t n : {3, 8, 20, 35, 50}) {
        for (std::uint32_t ratio : {2000, 4267, 6000}) {
            for (int s = 0; s < 12; ++s, ++index) {
                vorn::satisfiability::Seed seed{};
                // The index runs on across all three loops, 180 instances in total, and is split
                // over two bytes so that seeds stay distinct beyond 256.
                seed[0] = static_cast<std::uint8_t>(index);
                seed[1] = static_cast<std::uint8_t>(index >> 8);
                seed[31] = 0xC3;
                auto challenge = vorn::satisfiability::Challenge::generate_instance(seed, {n, ratio});
                std::vector<Value> by_counters(n, U), by_scans(n, U);
                SearchStats counted, scanned;
                bool a = dpll(challenge.clauses.span(), by_counters, &counted, Engine::counters);
                bool b = dpll(challenge.clauses.span(), by_scans, &scanned, Engine::scans);
                EXPECT_EQ(a, b) << "n " << n << " ratio " << ratio << " seed " << index;
                EXPECT_EQ(counted.levels, scanned.levels) << "n " << n << " ratio " << ratio << " seed " << index;
                EXPECT_EQ(by_counters, by_scans) << "n " << n << " ratio " << ratio << " seed " << index;
            }
        }
    }
}

// The same on clause lists the generator never makes: lengths 1 to 6 (the
// counters write three-literal clauses out and loop over the others), literals
// repeated or opposite within a clause, and entries given values before the
// search, which the counters count from when they start.
TEST(Dpll, CountersDecideAsScansDoOnMixedLengthsAndGivenValues) {
    // The fixed seed lets a failing round be replayed with the same build; the distributions may
    // draw other values under another standard library.
    std::mt19937 random(4267);
    for (int round = 0; round < 300; ++round) {
        const std::int32_t n = std::uniform_int_distribution<std::int32_t>(2, 24)(random);
        ClauseTable clauses(std::uniform_int_distribution<int>(1, 5 * n)(random));
        for (auto &clause : clauses) {
            clause.resize(std::uniform_int_distribution<int>(1, 6)(random));
            for (std::int32_t &literal : clause) {
                // Magnitudes run from 1 to n, never 0, so no literal is out of range and both
                // engines reach an answer instead of a panic.
                literal = std::uniform_int_distribution<std::int32_t>(1, n)(random) * (random() & 1 ? 1 : -1);
            }
        }
        std::vector<Value> start(n, U);
        for (Value &entry : start) {
            if (random() % 6 == 0) entry = random() & 1 ? T : F;
        }
        auto challenge = make_challenge(n, clauses);
        std::vector<Value> by_counters = start, by_scans = start;
        SearchStats counted, scanned;
        bool a = dpll(challenge.clauses.span(), by_counters, &counted, Engine::counters);
        bool b = dpll(challenge.clauses.span(), by_scans, &scanned, Engine::scans);
        EXPECT_EQ(a, b) << "round " << round;
        EXPECT_EQ(counted.levels, scanned.levels) << "round " << round;
        EXPECT_EQ(by_counters, by_scans) << "round " << round;
        // Stops at the first round that differs, so its number is not buried under later failures.
        if (::testing::Test::HasFailure()) return;
    }
}

}  // namespace
}  // namespace vorn::algorithms::satisfiability::dpll_backtracking
