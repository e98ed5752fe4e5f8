// Numbers: the JSON grammar checked byte by byte, integers kept exactly when
// they fit 64 bits, everything else converted to the nearest double.
#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

#include "json/parser.hpp"

namespace vorn::json {

namespace {

// The shape of a number as scanned, enough to decide how to convert it. No member
// has an initializer, so that the type has no constructor: in metered code making one
// would be a flush per number. read_number sets every field before it is read.
struct NumberShape {
    std::size_t begin;       // the sign or first digit
    std::size_t digits;      // first digit of the integer part
    std::size_t integer_end; // one past the integer part
    bool fractional;         // has a fraction or an exponent
    bool nonzero;            // some digit of the integer part or fraction is not 0
    std::int64_t magnitude;  // decimal exponent of the leading nonzero digit, roughly
};

// Limits as constants: a call of numeric_limits<>::max() inside a loop would be a
// call per digit in metered code.
constexpr std::int32_t exponent_limit = std::numeric_limits<std::int32_t>::max();
constexpr std::uint64_t u64_limit = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t i64_magnitude_limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;

constexpr std::size_t exact_digit_limit = 19;  // any 19 digits fit 64 bits

// The integer part as a u64, or false when it has more than 64 bits.
bool integer_value(const std::uint8_t *digits, std::size_t count, std::uint64_t &out) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t digit = digits[i] - '0';
        if (value > (u64_limit - digit) / 10) return false;
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

}  // namespace

// Entered after a minus sign (`negative`) or at the first digit. The scan runs on a
// local pointer and tests digits inline, so metered code pays no flush per digit;
// `index_` is written back before each failure and at the end.
bool Parser::read_number(bool negative, Value &out) {
    const std::uint8_t *end = text_ + length_;
    const std::uint8_t *at = text_ + index_;
    NumberShape shape;
    shape.begin = negative ? index_ - 1 : index_;
    shape.digits = index_;
    shape.integer_end = index_;
    shape.fractional = false;
    shape.nonzero = false;
    shape.magnitude = 0;
    if (at == end) return fail_here(ErrorCode::invalid_number);
    std::uint8_t lead = *at++;
    index_ = static_cast<std::size_t>(at - text_);
    std::uint64_t magnitude = 0;  // of the integer part, exact while it has at most 19 digits
    if (lead == '0') {
        if (at != end && *at >= '0' && *at <= '9') return fail_at_peek(ErrorCode::invalid_number);
    } else if (lead >= '1' && lead <= '9') {
        magnitude = lead - '0';
        while (at != end && *at >= '0' && *at <= '9') magnitude = magnitude * 10 + (*at++ - '0');
        shape.nonzero = true;
    } else {
        return fail_here(ErrorCode::invalid_number);
    }
    shape.integer_end = static_cast<std::size_t>(at - text_);
    std::size_t leading_zeros = 0;  // fraction zeros ahead of the first nonzero digit, for 0.000ddd
    // Every digit, integer part and fraction, as one integer: exact while there are at
    // most 19 of them, for the fast conversion below.
    std::uint64_t mantissa = magnitude;
    const std::uint8_t *fraction = at;
    std::size_t fraction_digits = 0;
    if (at != end && *at == '.') {
        ++at;
        index_ = static_cast<std::size_t>(at - text_);
        shape.fractional = true;
        if (at == end || *at < '0' || *at > '9') return fail_at_peek(ErrorCode::invalid_number);
        fraction = at;
        if (!shape.nonzero) {
            const std::uint8_t *zeros = at;
            while (at != end && *at == '0') ++at;
            leading_zeros = static_cast<std::size_t>(at - zeros);
            if (at != end && *at >= '1' && *at <= '9') shape.nonzero = true;
        }
        while (at != end && *at >= '0' && *at <= '9') mantissa = mantissa * 10 + (*at++ - '0');
        fraction_digits = static_cast<std::size_t>(at - fraction);
    }
    std::int64_t exponent = 0;
    if (at != end && (*at == 'e' || *at == 'E')) {
        ++at;
        shape.fractional = true;
        bool negative_exponent = false;
        if (at != end && (*at == '+' || *at == '-')) negative_exponent = *at++ == '-';
        index_ = static_cast<std::size_t>(at - text_);
        if (at == end) return fail_here(ErrorCode::invalid_number);
        std::uint8_t digit = *at++;
        index_ = static_cast<std::size_t>(at - text_);
        if (digit < '0' || digit > '9') return fail_here(ErrorCode::invalid_number);
        std::int32_t value = digit - '0';
        while (at != end && *at >= '0' && *at <= '9') {
            digit = *at++;
            bool fits = value < exponent_limit / 10 ||
                        (value == exponent_limit / 10 && digit - '0' <= exponent_limit % 10);
            if (!fits) {
                // Beyond any double: too large unless it scales zero or scales down.
                index_ = static_cast<std::size_t>(at - text_);
                if (shape.nonzero && !negative_exponent) return fail_here(ErrorCode::number_out_of_range);
                while (at != end && *at >= '0' && *at <= '9') ++at;
                index_ = static_cast<std::size_t>(at - text_);
                out.kind_ = Value::Kind::floating;
                out.floating_ = negative ? -0.0 : 0.0;
                return true;
            }
            value = value * 10 + (digit - '0');
        }
        exponent = negative_exponent ? -static_cast<std::int64_t>(value) : value;
    }
    index_ = static_cast<std::size_t>(at - text_);
    if (!shape.fractional) {
        // Nineteen digits always fit 64 bits; longer integer parts are checked digit by digit.
        std::size_t digit_count = shape.integer_end - shape.digits;
        bool fits = digit_count <= 19 || integer_value(text_ + shape.digits, digit_count, magnitude);
        if (fits) {
            if (!negative) {
                out.kind_ = Value::Kind::unsigned_integer;
                out.unsigned_ = magnitude;
                return true;
            }
            if (magnitude <= i64_magnitude_limit) {
                out.kind_ = Value::Kind::signed_integer;
                out.signed_ = static_cast<std::int64_t>(0 - magnitude);
                return true;
            }
        }
    }
    // A mantissa below 2^53 and a power of ten up to 10^22 are both exact doubles, so
    // one multiplication or division, rounded once as IEEE rounds, gives the nearest
    // double: the very result of the full conversion, at a fraction of its cost.
    std::size_t digit_count = shape.integer_end - shape.digits + fraction_digits;
    std::int64_t scale = exponent - static_cast<std::int64_t>(fraction_digits);
    if (digit_count <= exact_digit_limit && mantissa < number::exact_mantissa_limit && scale >= -number::exact_power_limit &&
        scale <= number::exact_power_limit) {
        double exact = static_cast<double>(mantissa);
        exact = scale < 0 ? exact / number::exact_powers_of_ten[-scale] : exact * number::exact_powers_of_ten[scale];
        out.kind_ = Value::Kind::floating;
        out.floating_ = negative ? -exact : exact;
        return true;
    }
    std::int64_t integer_digits = shape.nonzero && text_[shape.digits] != '0'
                                      ? static_cast<std::int64_t>(shape.integer_end - shape.digits)
                                      : -static_cast<std::int64_t>(leading_zeros);
    shape.magnitude = integer_digits + exponent;
    double value = 0;
    auto *first = reinterpret_cast<const char *>(text_ + shape.begin);
    auto *last = reinterpret_cast<const char *>(text_ + index_);
    auto [converted_end, status] = std::from_chars(first, last, value, std::chars_format::general);
    if (status == std::errc::result_out_of_range) {
        if (shape.magnitude > 0) return fail_here(ErrorCode::number_out_of_range);
        value = negative ? -0.0 : 0.0;
    } else if (status != std::errc() || converted_end != last) {
        return fail_here(ErrorCode::invalid_number);  // not reached: the grammar was checked above
    }
    out.kind_ = Value::Kind::floating;
    out.floating_ = value;
    return true;
}

}  // namespace vorn::json
