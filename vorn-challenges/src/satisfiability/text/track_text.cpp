// Track text: key=value pairs separated by commas.
#include "satisfiability/text/track_text.hpp"

#include <charconv>
#include <cstdint>
#include <optional>

namespace vorn::satisfiability::text {

namespace {

constexpr std::string_view num_variables_key = "num_variables";
constexpr std::string_view ratio_key = "clauses_to_variables_ratio";

Parsed<Track> track_error(std::string_view detail) {
    return Parsed<Track>::failure("invalid track: " + std::string(detail) + "; expected " +
                                  std::string(track_expectation));
}

// Offending text as an error quotes it: between single quotes, cut after 40
// bytes (then followed by "..."), every byte outside printable ASCII and the
// quote and backslash written as \xHH, so that a line of any length or
// content gives one short, printable message.
std::string quoted(std::string_view text) {
    constexpr std::size_t limit = 40;
    constexpr char hex[] = "0123456789abcdef";
    std::string out = "'";
    for (unsigned char byte : text.substr(0, limit)) {
        if (byte >= 0x20 && byte < 0x7f && byte != '\'' && byte != '\\') {
            out += static_cast<char>(byte);
        } else {
            out += {'\\', 'x', hex[byte >> 4], hex[byte & 0xf]};
        }
    }
    out += '\'';
    if (text.size() > limit) out += "...";
    return out;
}

// Unsigned decimal digits only; nullopt when empty, not all digits or above `max`.
std::optional<std::uint64_t> parse_decimal(std::string_view digits, std::uint64_t max) {
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size() || value > max) return std::nullopt;
    return value;
}

struct Fields {
    std::optional<std::uint64_t> num_variables;
    std::optional<std::uint64_t> ratio;
};

// Reads one "key=value" pair into `fields`; returns an error detail, empty on success.
std::string read_pair(std::string_view pair, Fields &fields) {
    std::size_t equals = pair.find('=');
    if (pair.empty()) return "empty pair";
    if (equals == std::string_view::npos) return "pair " + quoted(pair) + " has no '='";
    std::string_view key = pair.substr(0, equals);
    std::string_view value = pair.substr(equals + 1);

    std::optional<std::uint64_t> *slot = nullptr;
    std::uint64_t max = 0;
    const char *range = "";
    if (key == num_variables_key) {
        slot = &fields.num_variables, max = UINT64_MAX, range = "an unsigned 64-bit decimal number";
    } else if (key == ratio_key) {
        slot = &fields.ratio, max = UINT32_MAX, range = "an unsigned 32-bit decimal number";
    } else {
        return "unknown key " + quoted(key) + " (the keys are num_variables and clauses_to_variables_ratio)";
    }
    if (slot->has_value()) return "key '" + std::string(key) + "' given twice";
    *slot = parse_decimal(value, max);
    if (!slot->has_value()) return "value " + quoted(value) + " of " + std::string(key) + " is not " + range;
    return {};
}

}  // namespace

std::string format_track(const Track &track) {
    return std::string(num_variables_key) + "=" + std::to_string(track.num_variables) + "," +
           std::string(ratio_key) + "=" + std::to_string(track.clauses_to_variables_ratio);
}

Parsed<Track> parse_track(std::string_view text) {
    Fields fields;
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = text.find(',', start);
        std::string_view pair = text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
        if (std::string detail = read_pair(pair, fields); !detail.empty()) return track_error(detail);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (!fields.num_variables) return track_error("missing key num_variables");
    if (!fields.ratio) return track_error("missing key clauses_to_variables_ratio");
    return Parsed<Track>::success(Track{*fields.num_variables, static_cast<std::uint32_t>(*fields.ratio)});
}

}  // namespace vorn::satisfiability::text
