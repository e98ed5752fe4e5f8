// `vorn run` with extreme option values: every value outside its range is a
// usage error of one short line, every value inside it means what it says.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "command.hpp"

namespace vorn::testing {
namespace {

// Runs the real binary on one small generated instance and varies a single option at a time.
// Values outside a range must end with status 2, an empty standard output and one exact error
// line. Values inside it are followed into the JSON report, where budget, use and timeout have to
// come back with the meaning they were given. Both paths build their arguments with run_args, and
// run_json adds the report format and checks the status.
const std::string vorn = VORN_BINARY_DIR "/bin/vorn";
const std::string seed = "0000000000000000000000000000000000000000000000000000000000000001";
// One clause per variable, 20 in all, is far below the hard region, so the calls that are not
// limited can be expected to succeed.
const std::string track = "num_variables=20,clauses_to_variables_ratio=1000";

// The extra options come after a complete instance, so a case that fails does so because of its
// own option.
std::vector<std::string> run_args(std::vector<std::string> extra) {
    std::vector<std::string> args = {"run", "--seed", seed, "--track", track};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

TEST(RunOptions, OutOfRangeValuesAreOneLineUsageErrors) {
    struct Case { std::vector<std::string> extra; std::string message; };
    const std::string fuel_range = "is not a whole number from -9223372036854775808 to 9223372036854775807";
    const std::string timeout_range = "is not a number of seconds above 0 and at most 604800 (one week)";
    // Rows sit just past an edge as well as far outside: 9223372036854775808 is one more than the
    // largest 64-bit signed value. The text 1e9 names a whole number but is not written as one, so
    // the fuel option refuses it.
    const Case cases[] = {
        {{"--timeout", "1e10"}, "--timeout: '1e10' " + timeout_range},
        {{"--timeout", "nan"}, "--timeout: 'nan' " + timeout_range},
        {{"--timeout", "inf"}, "--timeout: 'inf' " + timeout_range},
        {{"--timeout", "0"}, "--timeout: '0' " + timeout_range},
        {{"--timeout", "-1"}, "--timeout: '-1' " + timeout_range},
        {{"--timeout", ""}, "--timeout: '' " + timeout_range},
        {{"--fuel", "99999999999999999999"}, "--fuel: '99999999999999999999' " + fuel_range},
        {{"--fuel", "-99999999999999999999"}, "--fuel: '-99999999999999999999' " + fuel_range},
        {{"--fuel", "9223372036854775808"}, "--fuel: '9223372036854775808' " + fuel_range},
        {{"--fuel", ""}, "--fuel: '' " + fuel_range},
        {{"--fuel", "1e9"}, "--fuel: '1e9' " + fuel_range},
        {{"--module", ""}, "--module: the value is empty"},
        {{"--hyperparameters-file", ""}, "--hyperparameters-file: the value is empty"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        CommandResult result = run_command(vorn, run_args(c.extra));
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(result.out, "");
        // The comparison is exact, so a second line or a longer usage text would fail as much as a
        // wrong message.
        EXPECT_EQ(result.err, "Error: " + c.message + "; see 'vorn run --help'\n");
    }
    // Kept out of the table because run_args already names an instance by seed and track, and a
    // second one is a usage error of its own.
    CommandResult empty_cnf = run_command(vorn, {"run", "--cnf", ""});
    EXPECT_EQ(empty_cnf.exit_status, 2);
    EXPECT_EQ(empty_cnf.err, "Error: --cnf: the value is empty; see 'vorn run --help'\n");
}

nlohmann::json run_json(const std::vector<std::string> &extra, int expected_status) {
    std::vector<std::string> args = run_args(extra);
    args.push_back("--json");
    CommandResult result = run_command(vorn, args);
    EXPECT_EQ(result.exit_status, expected_status) << result.err;
    // With exceptions turned off, output that is not JSON gives a discarded value, and the failed
    // status above keeps its message.
    return nlohmann::json::parse(result.out, nullptr, false);
}

// A negative budget stops the module at its first flush of any work, however
// far below zero it lies: the bottom of the range must not wrap to a large budget.
TEST(RunOptions, EveryNegativeBudgetStopsAtTheFirstFlush) {
    // The last value is the one at risk: taking 1 from the smallest 64-bit number wraps to the
    // largest, which would act as a nearly endless budget.
    for (std::string fuel : {"-1", "-2", "-9223372036854775807", "-9223372036854775808"}) {
        SCOPED_TRACE(fuel);
        nlohmann::json report = run_json({"--fuel", fuel}, 4);
        EXPECT_EQ(report["outcome"], "out_of_fuel");
        EXPECT_EQ(report["fuel"]["budget"], -1) << "written as -1, the negative budget that cannot wrap";
        // Has to hold before the typed reads below, which throw when the value is not a number.
        ASSERT_TRUE(report["fuel"]["used"].is_number());
        EXPECT_GT(report["fuel"]["used"].get<std::int64_t>(), 0);
        EXPECT_LT(report["fuel"]["used"].get<std::int64_t>(), 100000) << "stopped at the first flush, not later";
    }
}

TEST(RunOptions, WithoutFuelTheBudgetHasNoLimitAndTheReportShowsTheUse) {
    nlohmann::json report = run_json({}, 0);
    EXPECT_EQ(report["outcome"], "returned_success");
    EXPECT_EQ(report["fuel"]["budget"], INT64_MAX);
    std::int64_t used = report["fuel"]["used"];
    EXPECT_GT(used, 0);
    // Used and remaining must add up to the budget, also when that budget is the largest value.
    EXPECT_EQ(report["fuel"]["remaining"], INT64_MAX - used);
}

TEST(RunOptions, TimeoutsInRangeAreTaken) {
    // The first value is the upper limit itself, which is included; the second shows that
    // fractions are kept. 60.5 has an exact binary form, so comparing for equality works.
    for (std::string seconds : {"604800", "60.5"}) {
        nlohmann::json report = run_json({"--timeout", seconds}, 0);
        EXPECT_EQ(report["outcome"], "returned_success") << seconds;
        EXPECT_EQ(report["timeout_seconds"], std::stod(seconds));
    }
}

}  // namespace
}  // namespace vorn::testing
