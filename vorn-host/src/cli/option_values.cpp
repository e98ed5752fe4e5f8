/*
 * Turns option text into checked values in two layers. The parse functions read the entire text
 * with std::from_chars and explain a refusal in why; the add functions bind them to a CLI11 option
 * and turn that refusal into a ValidationError. The bound variable is captured by reference, so it
 * must outlive the parsing of the command line.
 */
#include "cli/option_values.hpp"

#include <charconv>
#include <cmath>

#include "host/text_excerpt.hpp"

namespace vorn::cli {

std::optional<std::int64_t> parse_fuel(std::string_view text, std::string &why) {
    std::int64_t value = 0;
    auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so comparing end with the end of the
    // text is what refuses "5 " and "1e9".
    if (text.empty() || code != std::errc() || end != text.data() + text.size()) {
        why = host::excerpt(text) + " is not a whole number from " +
              std::to_string(std::numeric_limits<std::int64_t>::min()) + " to " + std::to_string(unlimited_fuel);
        return std::nullopt;
    }
    return value;
}

std::optional<Timeout> parse_timeout(std::string_view text, std::string &why) {
    double seconds = 0;
    auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    bool whole = !text.empty() && code == std::errc() && end == text.data() + text.size();
    // from_chars also reads nan and inf; nan would slip through both range comparisons, so
    // isfinite has to reject it.
    if (!whole || !std::isfinite(seconds) || seconds <= 0 || seconds > max_timeout_seconds) {
        why = host::excerpt(text) + " is not a number of seconds above 0 and at most " +
              std::to_string(static_cast<long>(max_timeout_seconds)) + " (one week)";
        return std::nullopt;
    }
    // 0.0001 s rounds to 0 ms, which the lower bound raises to 1.
    auto milliseconds = std::max<std::int64_t>(1, std::llround(seconds * 1000.0));
    return Timeout{seconds, std::chrono::milliseconds(milliseconds)};
}

CLI::Option *add_fuel_option(CLI::App &command, std::int64_t &fuel, const std::string &description) {
    auto parse = [&fuel](const std::string &text) {
        std::string why;
        std::optional<std::int64_t> value = parse_fuel(text, why);
        if (!value) throw CLI::ValidationError("--fuel", why);
        fuel = *value;
    };
    return command.add_option_function<std::string>("--fuel", parse, description)->type_name("N");
}

CLI::Option *add_timeout_option(CLI::App &command, std::optional<Timeout> &timeout, const std::string &description) {
    auto parse = [&timeout](const std::string &text) {
        std::string why;
        // A refused value leaves timeout empty, whereas a refused --fuel leaves the earlier number
        // in place.
        timeout = parse_timeout(text, why);
        if (!timeout) throw CLI::ValidationError("--timeout", why);
    };
    return command.add_option_function<std::string>("--timeout", parse, description)->type_name("SECONDS");
}

CLI::Validator non_empty_value() {
    return CLI::Validator([](const std::string &value) { return value.empty() ? std::string("the value is empty") : std::string(); },
                          "", "non-empty");
}

}  // namespace vorn::cli
