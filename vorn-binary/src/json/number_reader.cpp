// Numbers: the JSON grammar checked byte by byte, integers kept exactly when
// they fit 64 bits, everything else converted to the nearest double.
#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

#include "json/parser.hpp"

namespace vorn::json {

namespace {

constexpr bool is_digit(std::uint8_t byte) { return byte >= '0' && byte <= '9'; }

// The shape of a number as scanned, enough to decide how to convert it.
struct NumberShape {
    std::size_t begin;           // the sign or first digit
    std::size_t digits;          // first digit of the integer part
    std::size_t integer_end;     // one past the integer part
    bool fractional = false;     // has a fraction or an exponent
    bool nonzero = false;        // some digit of the integer part or fraction is not 0
    std::int64_t magnitude = 0;  // decimal exponent of the leading nonzero digit, roughly
};

bool fits_exponent(std::int32_t exponent, std::uint8_t digit) {
    constexpr std::int32_t limit = std::numeric_limits<std::int32_t>::max();
    return exponent < limit / 10 || (exponent == limit / 10 && digit - '0' <= limit % 10);
}

// The integer part as a u64, or false when it has more than 64 bits.
bool integer_value(const std::uint8_t *digits, std::size_t count, std::uint64_t &out) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t digit = digits[i] - '0';
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

}  // namespace

// Entered after a minus sign (`negative`) or at the first digit.
bool Parser::read_number(bool negative, Value &out) {
    NumberShape shape;
    shape.begin = negative ? index_ - 1 : index_;
    shape.digits = index_;
    if (at_end()) return fail_here(ErrorCode::invalid_number);
    std::uint8_t lead = text_[index_++];
    if (lead == '0') {
        if (!at_end() && is_digit(current())) return fail_at_peek(ErrorCode::invalid_number);
    } else if (is_digit(lead)) {
        while (!at_end() && is_digit(current())) ++index_;
        shape.nonzero = true;
    } else {
        return fail_here(ErrorCode::invalid_number);
    }
    shape.integer_end = index_;
    std::size_t leading_zeros = 0;  // fraction zeros ahead of the first nonzero digit, for 0.000ddd
    if (!at_end() && current() == '.') {
        ++index_;
        shape.fractional = true;
        if (at_end() || !is_digit(current())) return fail_at_peek(ErrorCode::invalid_number);
        for (; !at_end() && is_digit(current()); ++index_) {
            if (current() != '0') {
                shape.nonzero = true;
            } else if (!shape.nonzero) {
                ++leading_zeros;
            }
        }
    }
    std::int64_t exponent = 0;
    if (!at_end() && (current() == 'e' || current() == 'E')) {
        ++index_;
        shape.fractional = true;
        bool negative_exponent = false;
        if (!at_end() && (current() == '+' || current() == '-')) negative_exponent = text_[index_++] == '-';
        if (at_end()) return fail_here(ErrorCode::invalid_number);
        std::uint8_t digit = text_[index_++];
        if (!is_digit(digit)) return fail_here(ErrorCode::invalid_number);
        std::int32_t value = digit - '0';
        while (!at_end() && is_digit(current())) {
            digit = text_[index_++];
            if (!fits_exponent(value, digit)) {
                // Beyond any double: too large unless it scales zero or scales down.
                if (shape.nonzero && !negative_exponent) return fail_here(ErrorCode::number_out_of_range);
                while (!at_end() && is_digit(current())) ++index_;
                out = Value::floating(negative ? -0.0 : 0.0);
                return true;
            }
            value = value * 10 + (digit - '0');
        }
        exponent = negative_exponent ? -static_cast<std::int64_t>(value) : value;
    }
    if (!shape.fractional) {
        std::uint64_t magnitude;
        if (integer_value(text_ + shape.digits, shape.integer_end - shape.digits, magnitude)) {
            if (!negative) {
                out = Value::unsigned_integer(magnitude);
                return true;
            }
            if (magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
                out = Value::signed_integer(static_cast<std::int64_t>(0 - magnitude));
                return true;
            }
        }
    }
    std::int64_t integer_digits = shape.nonzero && text_[shape.digits] != '0'
                                      ? static_cast<std::int64_t>(shape.integer_end - shape.digits)
                                      : -static_cast<std::int64_t>(leading_zeros);
    shape.magnitude = integer_digits + exponent;
    double value = 0;
    auto *first = reinterpret_cast<const char *>(text_ + shape.begin);
    auto *last = reinterpret_cast<const char *>(text_ + index_);
    auto [end, status] = std::from_chars(first, last, value, std::chars_format::general);
    if (status == std::errc::result_out_of_range) {
        if (shape.magnitude > 0) return fail_here(ErrorCode::number_out_of_range);
        value = negative ? -0.0 : 0.0;
    } else if (status != std::errc() || end != last) {
        return fail_here(ErrorCode::invalid_number);  // not reached: the grammar was checked above
    }
    out = Value::floating(value);
    return true;
}

}  // namespace vorn::json
