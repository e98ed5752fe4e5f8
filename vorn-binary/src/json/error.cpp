// The reader's message table, positions of failures, and the panic message
// that a failed read turns into.
#include "json/error.hpp"

#include <array>
#include <cstring>

namespace vorn::json {

namespace {

// Turns a failed read into text. A code picks its fixed message by indexing a constant table, an
// offset becomes a line and column by scanning the text up to it, and render_panic_message joins
// message, line and column into one string. That string is built piece by piece by the append
// functions, which write to the end of the caller's string and keep no state between calls.
struct MessageEntry {
    ErrorCode code;
    std::string_view text;
};

// In the order of ErrorCode, so that a code indexes its own row.
constexpr std::array<MessageEntry, 22> messages{{
    {ErrorCode::eof_while_parsing_list, "EOF while parsing a list"},
    {ErrorCode::eof_while_parsing_object, "EOF while parsing an object"},
    {ErrorCode::eof_while_parsing_string, "EOF while parsing a string"},
    {ErrorCode::eof_while_parsing_value, "EOF while parsing a value"},
    {ErrorCode::expected_colon, "expected `:`"},
    {ErrorCode::expected_list_comma_or_end, "expected `,` or `]`"},
    {ErrorCode::expected_object_comma_or_end, "expected `,` or `}`"},
    {ErrorCode::expected_ident, "expected ident"},
    {ErrorCode::expected_value, "expected value"},
    {ErrorCode::expected_string, "expected `\"`"},
    {ErrorCode::invalid_escape, "invalid escape"},
    {ErrorCode::invalid_number, "invalid number"},
    {ErrorCode::number_out_of_range, "number out of range"},
    {ErrorCode::invalid_unicode_code_point, "invalid unicode code point"},
    {ErrorCode::control_character_in_string, "control character (\\u0000-\\u001F) found while parsing a string"},
    {ErrorCode::key_must_be_a_string, "key must be a string"},
    {ErrorCode::lone_leading_surrogate, "lone leading surrogate in hex escape"},
    {ErrorCode::trailing_comma, "trailing comma"},
    {ErrorCode::trailing_characters, "trailing characters"},
    {ErrorCode::unexpected_end_of_hex_escape, "unexpected end of hex escape"},
    {ErrorCode::recursion_limit_exceeded, "recursion limit exceeded"},
    {ErrorCode::invalid_type, ""},
}};

// Runs at compile time, so a row out of step with the enum stops the build. It looks at the
// table's rows only: a code added at the end of the enum needs its own row and a larger array size
// too.
constexpr bool table_follows_enum() {
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (static_cast<std::size_t>(messages[i].code) != i) return false;
    }
    return true;
}
static_assert(table_follows_enum(), "message table rows must follow ErrorCode");

constexpr char hex_digits[] = "0123456789abcdef";

}  // namespace

// The index is not checked here, so `code` must be one of the enumerators.
std::string_view error_message(ErrorCode code) { return messages[static_cast<std::size_t>(code)].text; }

TextPosition position_of(const std::uint8_t *text, std::size_t offset) {
    std::size_t line_start = offset;
    while (line_start > 0 && text[line_start - 1] != '\n') --line_start;
    std::uint64_t line = 1;
    for (std::size_t i = 0; i < line_start; ++i) line += text[i] == '\n' ? 1 : 0;
    return {line, offset - line_start};
}

void append_text(rt::String &out, std::string_view text) {
    if (text.empty()) return;
    // Reserves room beyond the current length; the data pointer is taken afterwards because
    // growing may move the bytes.
    out.reserve(text.size());
    std::memcpy(out.data() + out.size(), text.data(), text.size());
    out.length += text.size();
}

void append_decimal(rt::String &out, std::uint64_t value) {
    // The largest 64-bit value has 20 digits.
    char digits[20];
    std::size_t count = 0;
    do {
        // Digits come out lowest first, so they fill the array from its end; the do-while gives 0
        // its one digit.
        digits[sizeof digits - 1 - count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    append_text(out, {digits + sizeof digits - count, count});
}

void append_escaped(rt::String &out, std::string_view text) {
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the `< 0x20` test
        // below.
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': append_text(out, "\\\""); break;
            case '\\': append_text(out, "\\\\"); break;
            case '\n': append_text(out, "\\n"); break;
            case '\r': append_text(out, "\\r"); break;
            case '\t': append_text(out, "\\t"); break;
            default:
                if (byte < 0x20 || byte == 0x7f) {
                    char escape[6] = {'\\', 'u', '0', '0', hex_digits[byte >> 4], hex_digits[byte & 15]};
                    append_text(out, {escape, sizeof escape});
                } else {
                    out.push_back(c);
                }
        }
    }
}

rt::String render_panic_message(const ReadError &error) {
    rt::String out;
    append_text(out, required_success_text);
    append_text(out, ": Error(\"");
    append_escaped(out, {error.message.data(), error.message.size()});
    append_text(out, "\", line: ");
    append_decimal(out, error.line);
    append_text(out, ", column: ");
    append_decimal(out, error.column);
    append_text(out, ")");
    return out;
}

}  // namespace vorn::json
