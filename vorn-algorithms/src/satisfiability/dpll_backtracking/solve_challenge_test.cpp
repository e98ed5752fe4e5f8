/*
 * Runs the solver driver on small hand-written clause tables and compares everything a host could
 * observe: the deliveries in order, the panic message and the released errors. One shared case
 * table feeds three tests, which repeat it with a plain callback, with a callback that answers
 * with errors, and with a hyperparameter pointer that must not be read. The first two also compare
 * the allocator's live bytes around each solve, so the panicking cases check that unwinding gives
 * storage back. Separate tests cover the solve without variables and the help text.
 */
#include "satisfiability/dpll_backtracking/dpll_backtracking.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/allocator.hpp"
#include "runtime/panic.hpp"
#include "satisfiability/dpll_backtracking/test_support.hpp"

namespace vorn::algorithms::satisfiability::dpll_backtracking {
namespace {

using testing::ClauseTable;
using testing::make_challenge;
using testing::RecordingCallback;

using Deliveries = std::vector<std::vector<bool>>;
constexpr bool T = true;
constexpr bool F = false;

struct Outcome {
    Deliveries deliveries;
    std::optional<std::string> panic;  // the panic's message; none when the call returned success
    int errors_released = 0;
};

// Builds the challenge and a fresh recorder for one solve, so no state carries over between cases.
Outcome solve(std::uint64_t num_variables, const ClauseTable &clauses, bool callback_errors = false,
              const json::Object *hyperparameters = nullptr) {
    auto challenge = make_challenge(num_variables, clauses);
    RecordingCallback recorder(callback_errors);
    Outcome outcome;
    ::testing::internal::CaptureStderr();
    // A caught panic continues below, so the capture of stderr is ended on both paths and the
    // deliveries made before the panic are still reported.
    try {
        EXPECT_EQ(solve_challenge(challenge, recorder.callback(), hyperparameters), nullptr);
    } catch (const rt::Panic &panic) {
        outcome.panic = panic.message();
    }
    ::testing::internal::GetCapturedStderr();
    outcome.deliveries = recorder.deliveries;
    outcome.errors_released = recorder.errors_released;
    return outcome;
}

// The expected deliveries include the all-false fallback, so one entry means that no model was
// found and two that one was.
struct DriverCase {
    const char *name;
    std::uint64_t num_variables;
    ClauseTable clauses;
    Deliveries deliveries;
    std::optional<std::string> panic;
};

// Expected models are exact, also for variables that no clause mentions: with only {1, -2},
// variable 3 must come out true and 4 false. Panic indices are positions, one below the variable:
// literal 5 gives 4, and literal 0 wraps to 18446744073709551615. The last case expects no
// delivery at all, because the fallback's own list is already too large to allocate.
const std::vector<DriverCase> &driver_cases() {
    static const std::vector<DriverCase> cases = {
        {"no variables, no clauses", 0, {}, {{}, {}}, std::nullopt},
        {"no clauses", 3, {}, {{F, F, F}, {F, F, F}}, std::nullopt},
        {"empty clause", 2, {{1, 2}, {}}, {{F, F}}, std::nullopt},
        {"opposite units", 1, {{1}, {-1}}, {{F}}, std::nullopt},
        {"opposite units, three variables", 3, {{3}, {-3}}, {{F, F, F}}, std::nullopt},
        {"repeated unit", 2, {{2}, {2}}, {{F, F}, {T, T}}, std::nullopt},
        {"both polarities", 2, {{1, -2}, {-1, 2}}, {{F, F}, {T, T}}, std::nullopt},
        {"unassigned delivered as false", 4, {{1, -2}}, {{F, F, F, F}, {T, F, T, F}}, std::nullopt},
        {"unsatisfiable", 2, {{1, 2}, {1, -2}, {-1, 2}, {-1, -2}}, {{F, F}}, std::nullopt},
        {"unit out of range", 4, {{5}}, {{F, F, F, F}}, "index out of bounds: the len is 4 but the index is 4"},
        {"literal zero", 2, {{1, 2}, {0, 1}}, {{F, F}},
         "index out of bounds: the len is 2 but the index is 18446744073709551615"},
        {"no variables, one unit", 0, {{1}}, {{}}, "index out of bounds: the len is 0 but the index is 0"},
        {"variables too many to hold", std::uint64_t{1} << 63, {}, {}, "capacity overflow"},
    };
    return cases;
}

TEST(SolveChallenge, DeliveriesAndResults) {
    for (const DriverCase &c : driver_cases()) {
        std::int64_t start = host::allocator_stats().live_bytes;
        Outcome outcome = solve(c.num_variables, c.clauses);
        EXPECT_EQ(outcome.deliveries, c.deliveries) << c.name;
        EXPECT_EQ(outcome.panic, c.panic) << c.name;
        // This also holds for the cases that panic, whose lists must be released while the stack
        // unwinds.
        EXPECT_EQ(host::allocator_stats().live_bytes, start) << c.name;
    }
}

TEST(SolveChallenge, CallbackErrorsAreReleasedAndIgnored) {
    for (const DriverCase &c : driver_cases()) {
        std::int64_t start = host::allocator_stats().live_bytes;
        Outcome outcome = solve(c.num_variables, c.clauses, /*callback_errors=*/true);
        EXPECT_EQ(outcome.deliveries, c.deliveries) << c.name;
        EXPECT_EQ(outcome.panic, c.panic) << c.name;
        // Each delivery creates one error and each must be dropped once: two when a model is
        // found, one when only the fallback is sent, none when the fallback itself cannot be
        // built.
        EXPECT_EQ(outcome.errors_released, static_cast<int>(c.deliveries.size())) << c.name;
        EXPECT_EQ(host::allocator_stats().live_bytes, start) << c.name;
    }
}

// The map is never read, so any address (even one that is not a map) changes nothing.
TEST(SolveChallenge, HyperparametersChangeNothing) {
    int not_a_map = 0;
    const auto *present = reinterpret_cast<const json::Object *>(&not_a_map);
    for (const DriverCase &c : driver_cases()) {
        Outcome outcome = solve(c.num_variables, c.clauses, false, present);
        EXPECT_EQ(outcome.deliveries, c.deliveries) << c.name;
        EXPECT_EQ(outcome.panic, c.panic) << c.name;
    }
}

TEST(SolveChallenge, NoVariablesTakeNoStorage) {
    auto challenge = make_challenge(0, {});
    RecordingCallback recorder;
    // Taken after the challenge and the recorder exist, so only requests made during the solve can
    // change the count.
    auto before = host::allocator_stats();
    solve_challenge(challenge, recorder.callback(), nullptr);
    // Total requests are compared, not live bytes, so even storage taken and given back within the
    // solve would show.
    EXPECT_EQ(host::allocator_stats().requests, before.requests);
    EXPECT_EQ(recorder.deliveries.size(), 2u);
}

TEST(Help, PrintsOneLine) {
    ::testing::internal::CaptureStdout();
    help();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "No help information available.\n");
}

}  // namespace
}  // namespace vorn::algorithms::satisfiability::dpll_backtracking
