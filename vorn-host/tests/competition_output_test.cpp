// Competition output: a model is claimed only when the host verified it, and
// its "v" lines keep to the line limit.
#include "host/competition_output.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace vorn::host {
namespace {

// Checks the text and exit status produced from run reports built by hand, without running a
// solver. This helper makes a report of one successful delivery whose verdict is given by the
// caller, so a test can pair any assignment with either verdict. The tests compare short outputs
// literally, and parse a long one back into literals to compare it with the assignment.
RunReport report_with(std::vector<std::uint8_t> delivery, bool satisfies) {
    RunReport report;
    report.result.outcome = Outcome::returned_success;
    report.result.deliveries = 1;
    report.result.last_delivery = std::move(delivery);
    report.last_delivery = Verdict{satisfies, satisfies ? "" : "clause 1 is false"};
    return report;
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

TEST(CompetitionOutput, ClaimsOnlyVerifiedModels) {
    RunReport verified = report_with({1, 0, 1}, true);
    // Byte i stands for variable i + 1, and a zero byte gives a negative literal: {1, 0, 1}
    // becomes 1 -2 3, then the closing 0.
    EXPECT_EQ(render_competition_output(verified), "c returned success\ns SATISFIABLE\nv 1 -2 3 0\n");
    EXPECT_EQ(competition_exit_status(verified), 10);

    RunReport wrong = report_with({0, 0, 0}, false);
    EXPECT_EQ(render_competition_output(wrong), "c returned success\ns UNKNOWN\n");
    EXPECT_EQ(competition_exit_status(wrong), 0);

    // This report has no delivery and no verdict set, as when a run dies before delivering.
    RunReport nothing;
    nothing.result.outcome = Outcome::killed_by_signal;
    nothing.result.signal = 11;
    EXPECT_EQ(lines_of(render_competition_output(nothing)).back(), "s UNKNOWN");
    EXPECT_EQ(competition_exit_status(nothing), 0);
}

TEST(CompetitionOutput, EmptyModelIsJustTheTerminator) {
    EXPECT_EQ(render_competition_output(report_with({}, true)), "c returned success\ns SATISFIABLE\nv 0\n");
}

TEST(CompetitionOutput, SplitsValueLinesAtTheLimit) {
    std::vector<std::uint8_t> variables(5000);
    // Sets variables 1, 4, 7 and so on, so the expected literals begin 1 -2 -3 4.
    for (std::size_t i = 0; i < variables.size(); ++i) variables[i] = i % 3 == 0;
    std::vector<std::string> lines = lines_of(render_competition_output(report_with(variables, true)));
    // More than three lines means at least two value lines after the "c" and "s" lines, so a split
    // really took place.
    ASSERT_GT(lines.size(), 3u);
    std::vector<long> literals;
    for (std::size_t i = 2; i < lines.size(); ++i) {
        EXPECT_LE(lines[i].size(), competition_line_limit);
        ASSERT_EQ(lines[i].rfind("v ", 0), 0u);
        std::istringstream values(lines[i].substr(2));
        for (long literal; values >> literal;) literals.push_back(literal);
    }
    // 5000 literals and one terminator; a 0 closing each value line would make the count too high.
    ASSERT_EQ(literals.size(), variables.size() + 1);
    EXPECT_EQ(literals.back(), 0);
    for (std::size_t i = 0; i < variables.size(); ++i) {
        long variable = static_cast<long>(i + 1);
        EXPECT_EQ(literals[i], variables[i] ? variable : -variable);
    }
}

}  // namespace
}  // namespace vorn::host
