// The child-process runner and module loading: every way a call can end is
// told apart, against the real module and a fixture module that misbehaves.
#include "host/runner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>

#include "host/module.hpp"
#include "host/records.hpp"
#include "host/report.hpp"
#include "host/verify_solution.hpp"
#include "satisfiability/challenge.hpp"

namespace vorn::host {
namespace {

namespace sat = vorn::satisfiability;

sat::Challenge challenge_of(std::uint64_t num_variables, std::initializer_list<std::initializer_list<int>> clauses,
                            std::uint8_t act = 0) {
    sat::Challenge challenge;
    challenge.num_variables = num_variables;
    challenge.seed[0] = act;
    for (const auto &literals : clauses) {
        sat::Clause clause;
        for (int literal : literals) clause.push_back(literal);
        challenge.clauses.push_back(std::move(clause));
    }
    return challenge;
}

std::unique_ptr<Module> load(const char *path) {
    LoadedModule loaded = Module::load(path);
    EXPECT_TRUE(loaded.module) << loaded.error;
    return std::move(loaded.module);
}

RunResult run(const Module &module, const sat::Challenge &challenge, std::optional<std::string> text = {},
              std::int64_t fuel = 1'000'000'000, std::optional<std::chrono::milliseconds> timeout = {}) {
    RunRequest request{&as_record(challenge), std::move(text), fuel, timeout, {}};
    std::string error;
    RunResult result = run_in_child(module, request, error);
    EXPECT_EQ(error, "");
    return result;
}

TEST(Runner, RealModuleDeliversAModelTheHostVerifies) {
    auto module = load(VORN_MODULE_PATH);
    sat::Challenge challenge = challenge_of(3, {{1, 2, 3}, {-1, 2, -3}, {1, -2, 3}});
    RunResult result = run(*module, challenge, "{}");
    EXPECT_EQ(result.outcome, Outcome::returned_success);
    EXPECT_EQ(result.deliveries, 2u);
    EXPECT_TRUE(verify_solution(as_record(challenge), result.last_delivery).satisfies);
    ASSERT_TRUE(result.counters);
    EXPECT_EQ(result.module_output, "");
}

TEST(Runner, RealModuleErrorComesBackWithItsMessage) {
    auto module = load(VORN_MODULE_PATH);
    sat::Challenge challenge = challenge_of(2, {{1, 2}, {3}});  // variable 3 out of range: a solver panic
    RunResult result = run(*module, challenge);
    EXPECT_EQ(result.outcome, Outcome::returned_error);
    EXPECT_EQ(result.error_message, "Panic occurred calling solve_challenge");
    EXPECT_EQ(result.deliveries, 1u);
    EXPECT_EQ(result.last_delivery, (std::vector<std::uint8_t>{0, 0}));
}

TEST(Runner, RealModuleOutOfFuelEndsOnlyTheChild) {
    auto module = load(VORN_MODULE_PATH);
    sat::Challenge challenge = challenge_of(3, {{1, 2, 3}, {-1, 2, -3}});
    RunResult unlimited = run(*module, challenge);
    ASSERT_TRUE(unlimited.counters);
    if (unlimited.counters->fuel_remaining == unlimited.fuel_budget) GTEST_SKIP() << "this module build is not metered";
    RunResult result = run(*module, challenge, std::nullopt, 0);
    EXPECT_EQ(result.outcome, Outcome::out_of_fuel);
    EXPECT_EQ(result.exit_status, 87);
    ASSERT_TRUE(result.printed_signature);
    ASSERT_TRUE(result.counters) << "the exit handler reports the counters";
    EXPECT_LT(result.counters->fuel_remaining, 0);
}

struct FixtureCase {
    const char *name;
    std::uint8_t act;
    Outcome outcome;
    int exit_status;
    int signal;
};

TEST(Runner, TellsEveryEndingApart) {
    auto module = load(VORN_FIXTURE_MODULE_PATH);
    const FixtureCase cases[] = {
        {"success", 0, Outcome::returned_success, 0, 0},
        {"error", 1, Outcome::returned_error, 0, 0},
        {"crash", 2, Outcome::killed_by_signal, 0, SIGSEGV},
        {"out of fuel", 3, Outcome::out_of_fuel, 87, 0},
        {"other exit status", 5, Outcome::exited_early, 3, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sat::Challenge challenge = challenge_of(4, {{1}}, c.act);
        RunResult result = run(*module, challenge);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.exit_status, c.exit_status);
        EXPECT_EQ(result.signal, c.signal);
        EXPECT_EQ(result.deliveries, 1u) << "the delivery made before the end is kept";
        EXPECT_EQ(result.last_delivery, (std::vector<std::uint8_t>{0, 0, 0, 0}));
    }
}

TEST(Runner, ReportsWhatEachEndingLeaves) {
    auto module = load(VORN_FIXTURE_MODULE_PATH);
    RunResult error = run(*module, challenge_of(1, {}, 1), std::nullopt, 100);
    EXPECT_EQ(error.error_message, "fixture failed");
    ASSERT_TRUE(error.counters);
    EXPECT_EQ(error.counters->fuel_remaining, 93);
    EXPECT_EQ(error.counters->runtime_signature, 0x1234u);
    EXPECT_EQ(error.counters->curr_memory_usage, 1);
    EXPECT_EQ(error.counters->total_memory_usage, 2);
    EXPECT_EQ(error.counters->max_memory_usage, 3);

    RunResult out_of_fuel = run(*module, challenge_of(1, {}, 3));
    EXPECT_EQ(out_of_fuel.printed_signature, 0x1234u);
    ASSERT_TRUE(out_of_fuel.counters);
    EXPECT_EQ(out_of_fuel.counters->fuel_remaining, -5);

    RunResult crash = run(*module, challenge_of(1, {}, 2));
    EXPECT_FALSE(crash.counters);

    RunResult printing = run(*module, challenge_of(1, {}, 6));
    EXPECT_EQ(printing.outcome, Outcome::returned_success);
    EXPECT_EQ(printing.module_output, "fixture output\n");
}

TEST(Runner, TimeoutKillsAHangingCall) {
    auto module = load(VORN_FIXTURE_MODULE_PATH);
    RunResult result = run(*module, challenge_of(2, {}, 4), std::nullopt, 10, std::chrono::milliseconds(200));
    EXPECT_EQ(result.outcome, Outcome::timed_out);
    EXPECT_EQ(result.deliveries, 1u);
    EXPECT_GE(result.wall_seconds, 0.2);
}

TEST(Runner, ReportsProgressWhileTheChildRuns) {
    auto module = load(VORN_FIXTURE_MODULE_PATH);
    sat::Challenge challenge = challenge_of(2, {}, 4);
    std::vector<double> seen;
    RunRequest request{&as_record(challenge), std::nullopt, 10, std::chrono::milliseconds(600), {}};
    request.on_progress = [&seen](double seconds) { seen.push_back(seconds); };
    std::string error;
    RunResult result = run_in_child(*module, request, error);
    EXPECT_EQ(result.outcome, Outcome::timed_out);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_LE(seen.back(), result.wall_seconds);
}

TEST(Runner, PassesTheTextByteForByte) {
    auto module = load(VORN_FIXTURE_MODULE_PATH);
    std::string text("{\"a\":\0\xff\xfe}", 9);
    RunResult present = run(*module, challenge_of(0, {}, 7), text);
    EXPECT_EQ(std::string(present.last_delivery.begin(), present.last_delivery.end()), text);
    RunResult empty = run(*module, challenge_of(0, {}, 7), "");
    EXPECT_EQ(empty.deliveries, 1u);
    EXPECT_TRUE(empty.last_delivery.empty());
    RunResult absent = run(*module, challenge_of(0, {}, 7));
    EXPECT_EQ(absent.last_delivery, (std::vector<std::uint8_t>{0xff}));
}

TEST(Runner, HelpRunsInAChild) {
    auto module = load(VORN_FIXTURE_MODULE_PATH);
    std::string error;
    std::fflush(stdout);
    RunResult result = run_help_in_child(*module, error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(result.outcome, Outcome::returned_success);
}

TEST(ModuleLoading, NamesWhatIsWrong) {
    struct Case {
        std::string path;
        std::string message_part;
    };
    std::string text_file = testing::TempDir() + "not_a_module.so";
    std::FILE *file = std::fopen(text_file.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("this is text\n", file);
    std::fclose(file);
    const Case cases[] = {
        {"/nonexistent/module.so", "cannot load module /nonexistent/module.so: No such file or directory"},
        {"/", "it is a directory"},
        {text_file, "cannot load module " + text_file + ": "},
        {VORN_NOT_A_MODULE_PATH, "is not a vorn module: it does not export `entry_point`"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        LoadedModule loaded = Module::load(c.path);
        EXPECT_FALSE(loaded.module);
        EXPECT_NE(loaded.error.find(c.message_part), std::string::npos) << loaded.error;
    }
    std::remove(text_file.c_str());
}

}  // namespace
}  // namespace vorn::host
