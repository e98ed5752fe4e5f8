// Validated option values shared by the verbs that run modules: the fuel
// budget, the wall-time bound and paths that must not be empty. Each refuses
// a bad value with one line naming the accepted range.
//
//     std::int64_t fuel = unlimited_fuel;
//     add_fuel_option(command, fuel, "the budget written before the call");
//     std::optional<Timeout> timeout;
//     add_timeout_option(command, timeout, "kill the call after SECONDS of wall time");
//     command.add_option("--output", path)->check(non_empty_value());
#pragma once

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::cli {

// The largest budget: no limit in practice.
inline constexpr std::int64_t unlimited_fuel = std::numeric_limits<std::int64_t>::max();

// Beyond a week a bound on one call is no bound; the limit keeps every conversion exact.
inline constexpr double max_timeout_seconds = 7 * 24 * 3600.0;

struct Timeout {
    double seconds = 0;                  // as given, for the report
    std::chrono::milliseconds duration;  // rounded to the nearest millisecond, at least 1
};

// A whole number in the signed 64-bit range, written in decimal without a '+'.
// On failure returns nullopt and sets `why`.
std::optional<std::int64_t> parse_fuel(std::string_view text, std::string &why);

// A finite number of seconds above 0 and at most max_timeout_seconds.
std::optional<Timeout> parse_timeout(std::string_view text, std::string &why);

// The budget to write for `fuel`. Every negative budget must stop the module
// at its first flush of any work; written as is, one near the bottom of the
// range would wrap around to a large positive value at that flush, while -1
// cannot wrap and stops there.
inline std::int64_t budget_to_write(std::int64_t fuel) { return fuel < 0 ? -1 : fuel; }

// Adds `--fuel N` to `command`, parsed by parse_fuel into `fuel`.
CLI::Option *add_fuel_option(CLI::App &command, std::int64_t &fuel, const std::string &description);

// Adds `--timeout SECONDS` to `command`, parsed by parse_timeout into `timeout`.
CLI::Option *add_timeout_option(CLI::App &command, std::optional<Timeout> &timeout, const std::string &description);

// Refuses an empty value: an empty path would otherwise mean "the default" or "standard output".
CLI::Validator non_empty_value();

}  // namespace vorn::cli
