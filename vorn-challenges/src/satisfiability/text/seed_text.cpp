// Seeds as 64 hex digits.
#include "satisfiability/text/seed_text.hpp"

namespace vorn::satisfiability::text {

namespace {

// Seeds go out through a lookup in this table and come back through hex_value, two digits per byte
// with the high half first. A wrong length or a bad character ends parsing with a failed Parsed,
// so no half-filled seed is returned.
constexpr char hex_digits[] = "0123456789abcdef";

int hex_value(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    return -1;
}

}  // namespace

std::string format_seed_hex(const Seed &seed) {
    std::string text;
    text.reserve(2 * seed.size());
    for (std::uint8_t byte : seed) {
        text.push_back(hex_digits[byte >> 4]);
        text.push_back(hex_digits[byte & 0xF]);
    }
    return text;
}

Parsed<Seed> parse_seed_hex(std::string_view text) {
    constexpr std::size_t digits = 2 * sizeof(Seed);
    if (text.size() != digits) {
        return Parsed<Seed>::failure("expected exactly 64 hex digits (32 bytes, byte 0 first), got " +
                                     std::to_string(text.size()) + " characters");
    }
    Seed seed{};
    for (std::size_t i = 0; i < digits; ++i) {
        int value = hex_value(text[i]);
        if (value < 0) {
            return Parsed<Seed>::failure("expected exactly 64 hex digits (32 bytes, byte 0 first), character " +
                                         std::to_string(i + 1) + " is not a hex digit");
        }
        // For "a7" the first digit leaves 0x0A and the second turns it into 0xA0 | 7 = 0xA7. The
        // length check above keeps i / 2 inside the seed.
        seed[i / 2] = static_cast<std::uint8_t>(seed[i / 2] << 4 | value);
    }
    return Parsed<Seed>::success(seed);
}

}  // namespace vorn::satisfiability::text
