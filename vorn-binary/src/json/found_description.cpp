// Names a top-level value that is not an object, for the invalid-type message.
#include <charconv>

#include <cstring>

#include "json/parser.hpp"

namespace vorn::json {

namespace {

void append_signed(rt::String &out, std::int64_t value) {
    if (value < 0) out.push_back('-');
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    append_decimal(out, magnitude);
}

void append_zeros(rt::String &out, std::int64_t count) {
    for (; count > 0; --count) out.push_back('0');
}

// The shortest digits that read back as the same double, written out without an
// exponent (padded with zeros, not with the binary value's exact digits), with ".0"
// added to a whole number so that it still reads as floating point.
void append_floating(rt::String &out, double value) {
    char text[32];  // "-d.ddddddddddddddddde-324" at most
    auto [end, status] = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
    if (status != std::errc()) return;
    std::string_view written(text, static_cast<std::size_t>(end - text));
    std::size_t e = written.find('e');
    std::string_view mantissa = written.substr(0, e);
    int exponent = 0;
    std::from_chars(written.data() + e + 1 + (written[e + 1] == '+'), written.data() + written.size(), exponent);
    if (mantissa.front() == '-') {
        out.push_back('-');
        mantissa.remove_prefix(1);
    }
    char digits[17];  // the mantissa without its point
    std::size_t count = 0;
    for (char c : mantissa) {
        if (c != '.') digits[count++] = c;
    }
    std::int64_t point = exponent + 1;  // digits ahead of the decimal point
    if (point <= 0) {
        append_text(out, "0.");
        append_zeros(out, -point);
        append_text(out, {digits, count});
    } else if (static_cast<std::size_t>(point) >= count) {
        append_text(out, {digits, count});
        append_zeros(out, point - static_cast<std::int64_t>(count));
        append_text(out, ".0");
    } else {
        append_text(out, {digits, static_cast<std::size_t>(point)});
        out.push_back('.');
        append_text(out, {digits + point, count - static_cast<std::size_t>(point)});
    }
}

}  // namespace

rt::String describe_found(const Value &value) {
    rt::String out;
    switch (value.kind()) {
        case Value::Kind::null: append_text(out, "null"); break;
        case Value::Kind::boolean: append_text(out, value.as_bool() ? "boolean `true`" : "boolean `false`"); break;
        case Value::Kind::unsigned_integer:
            append_text(out, "integer `");
            append_decimal(out, value.as_u64());
            out.push_back('`');
            break;
        case Value::Kind::signed_integer:
            append_text(out, "integer `");
            append_signed(out, value.as_i64());
            out.push_back('`');
            break;
        case Value::Kind::floating:
            append_text(out, "floating point `");
            append_floating(out, value.as_f64());
            out.push_back('`');
            break;
        case Value::Kind::string:
            append_text(out, "string \"");
            append_escaped(out, value.as_string());
            out.push_back('"');
            break;
        case Value::Kind::array: append_text(out, "sequence"); break;
        case Value::Kind::object: append_text(out, "map"); break;
    }
    return out;
}

}  // namespace vorn::json
