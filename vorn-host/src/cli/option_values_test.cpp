// The option validators: every value in range is taken exactly, everything
// else is refused with a message naming the range and quoting the value safely.
#include "cli/option_values.hpp"

#include <gtest/gtest.h>

namespace vorn::cli {
namespace {

TEST(OptionValues, FuelTakesTheWholeSigned64BitRangeAndNothingElse) {
    // text is a std::string so that the last case can hold an embedded NUL; an absent value means
    // the text must be refused.
    struct Case { std::string text; std::optional<std::int64_t> value; };
    const Case cases[] = {
        {"0", 0},
        {"-1", -1},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"-99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+5", std::nullopt},
        {"5 ", std::nullopt},
        {" 5", std::nullopt},
        {"1e9", std::nullopt},
        {"0x10", std::nullopt},
        {std::string("5\0", 2), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        std::string why;
        EXPECT_EQ(parse_fuel(c.text, why), c.value);
        // The bounds are spelled out as digits, so a change to unlimited_fuel or to the wording of
        // the range shows up here.
        if (!c.value) EXPECT_NE(why.find("from -9223372036854775808 to 9223372036854775807"), std::string::npos) << why;
    }
}

TEST(OptionValues, TimeoutIsFinitePositiveAndAtMostAWeek) {
    struct Case { const char *text; std::optional<std::int64_t> milliseconds; };
    // 604800 is the limit itself and passes, while 604800.001 does not. 0.0001 is a tenth of a
    // millisecond and comes back as 1. 1e400 and 1e-400 lie outside what a double can hold, so
    // from_chars reports an error for both.
    const Case cases[] = {
        {"1", 1000},        {"0.25", 250},     {"0.0001", 1},      {"604800", 604'800'000},
        {"1.5e1", 15000},   {"0", std::nullopt}, {"-1", std::nullopt}, {"-0", std::nullopt},
        {"604800.001", std::nullopt},           {"1e10", std::nullopt}, {"1e400", std::nullopt},
        {"nan", std::nullopt}, {"inf", std::nullopt}, {"", std::nullopt},  {"5s", std::nullopt},
        {"1e-400", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        std::string why;
        std::optional<Timeout> timeout = parse_timeout(c.text, why);
        // An assertion rather than an expectation, because the branch below dereferences
        // milliseconds whenever a timeout came back.
        ASSERT_EQ(timeout.has_value(), c.milliseconds.has_value()) << why;
        if (timeout) {
            EXPECT_EQ(timeout->duration.count(), *c.milliseconds);
        } else {
            EXPECT_NE(why.find("above 0 and at most 604800"), std::string::npos) << why;
            EXPECT_LT(why.size(), 120u) << why;
        }
    }
}

TEST(OptionValues, RefusedValuesAreQuotedShortAndPrintable) {
    std::string why;
    // The range wording alone takes 71 characters, so staying under 120 leaves at most 48 for the
    // quoted value, out of the 100001 given.
    EXPECT_FALSE(parse_fuel(std::string(100000, '7') + "\x01", why));
    EXPECT_LT(why.size(), 120u);
    EXPECT_EQ(why.find('\x01'), std::string::npos);
    // The explicit length keeps the NUL and what follows it; without it the string would be just
    // "1", a valid timeout.
    EXPECT_FALSE(parse_timeout(std::string("1\0\x1b[2J", 6), why));
    // rfind with position 0 can match only at the start, so this checks how the message begins.
    EXPECT_EQ(why.rfind("'1\\x00\\x1b[2J' is not", 0), 0u) << why;
}

// Both -5 and INT64_MIN must become -1, while 0 and the largest budget pass through unchanged.
TEST(OptionValues, NegativeBudgetsAreWrittenSoThatTheFirstFlushStops) {
    EXPECT_EQ(budget_to_write(INT64_MIN), -1);
    EXPECT_EQ(budget_to_write(-5), -1);
    EXPECT_EQ(budget_to_write(0), 0);
    EXPECT_EQ(budget_to_write(INT64_MAX), INT64_MAX);
}

TEST(OptionValues, OptionsReportTheirNameAndTakeTheValue) {
    CLI::App app;
    std::int64_t fuel = unlimited_fuel;
    std::optional<Timeout> timeout;
    std::string path = "unset";
    add_fuel_option(app, fuel, "");
    add_timeout_option(app, timeout, "");
    app.add_option("--output", path)->check(non_empty_value());

    // CLI11 takes a vector of arguments in reverse order.
    app.parse(std::vector<std::string>{"-9223372036854775808", "--fuel", "2.5", "--timeout", "x", "--output"});
    // The option stores the number as given; turning negatives into -1 is left to budget_to_write.
    EXPECT_EQ(fuel, INT64_MIN);
    ASSERT_TRUE(timeout);
    EXPECT_EQ(timeout->seconds, 2.5);
    EXPECT_EQ(path, "x");

    struct Case { std::vector<std::string> args; std::string message; };
    const Case cases[] = {
        {{"--fuel", ""}, "--fuel: '' is not a whole number"},
        {{"--timeout", "nan"}, "--timeout: 'nan' is not a number of seconds"},
        {{"--output", ""}, "--output: the value is empty"},
    };
    // A new App for each case keeps one parse from affecting the next; fuel, timeout and path are
    // reused, since only the error text is checked.
    for (const auto &c : cases) {
        CLI::App again;
        add_fuel_option(again, fuel, "");
        add_timeout_option(again, timeout, "");
        again.add_option("--output", path)->check(non_empty_value());
        std::vector<std::string> reversed(c.args.rbegin(), c.args.rend());
        try {
            again.parse(reversed);
            ADD_FAILURE() << c.message;
        } catch (const CLI::ParseError &error) {
            EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << error.what();
        }
    }
}

}  // namespace
}  // namespace vorn::cli
