// Why a read stopped and where: one enum of causes with one message table,
// and the line and column of the place, worked out only when a read fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/list.hpp"

namespace vorn::json {

enum class ErrorCode : std::uint8_t {
    eof_while_parsing_list,
    eof_while_parsing_object,
    eof_while_parsing_string,
    eof_while_parsing_value,
    expected_colon,
    expected_list_comma_or_end,
    expected_object_comma_or_end,
    expected_ident,
    expected_value,
    expected_string,
    invalid_escape,
    invalid_number,
    number_out_of_range,
    invalid_unicode_code_point,
    control_character_in_string,
    key_must_be_a_string,
    lone_leading_surrogate,
    trailing_comma,
    trailing_characters,
    unexpected_end_of_hex_escape,
    recursion_limit_exceeded,
    invalid_type,  // its message is built from what was found
};

// The fixed message of each code; invalid_type has none (empty).
std::string_view error_message(ErrorCode code);

// A failed read: the message, and the line and column of the place it stopped.
struct ReadError {
    rt::String message;
    std::uint64_t line;
    std::uint64_t column;
};

struct TextPosition {
    std::uint64_t line;
    std::uint64_t column;
};

// Line and column of a stop after the first `offset` bytes of `text`: the line is one
// more than the line feeds before the line's start, the column counts the bytes from
// that start to the offset. Offset 0 is line 1, column 0.
TextPosition position_of(const std::uint8_t *text, std::size_t offset);

// The fixed text that opens the panic raised when a read that had to succeed failed.
inline constexpr std::string_view required_success_text = "a result required to be a success was an error";

// "<required_success_text>: Error(\"<message, escaped>\", line: L, column: C)".
rt::String render_panic_message(const ReadError &error);

// Appends `text` with quotes, backslashes and control bytes escaped (\" \\ \n \r \t \u00XX);
// other bytes, UTF-8 included, are copied unchanged.
void append_escaped(rt::String &out, std::string_view text);
void append_text(rt::String &out, std::string_view text);
void append_decimal(rt::String &out, std::uint64_t value);

}  // namespace vorn::json
