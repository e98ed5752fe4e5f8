// Offending input quoted in an error message: short, on one line, and safe
// to print whatever bytes it holds.
//
//     excerpt("p cnf\0 3")  ->  'p cnf\x00 3'
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorn::host {

// The longest stretch of input that an error message quotes.
inline constexpr std::size_t excerpt_limit = 40;

// `text` between single quotes, cut after `limit` bytes (then followed by "..."),
// with every byte outside printable ASCII, the quote and the backslash written as \xHH.
std::string excerpt(std::string_view text, std::size_t limit = excerpt_limit);

// `text` with its control bytes (below 0x20, and 0x7f) written as \xHH, so
// that a message cannot move the cursor, clear the screen or end early.
std::string without_control_bytes(std::string_view text);

// `text` (a file or folder name, say) as a table cell or a CSV field may show
// it: valid UTF-8 is kept as it is, while every control character (C0, DEL
// and the C1 range), every byte that is not part of valid UTF-8 and the
// backslash are written as \xHH, so that a name cannot move the cursor and
// an escape cannot be mistaken for the name's own text.
//
//     printable_text("caf\xc3\xa9\x1b[2J")  ->  café\x1b[2J  (the escape byte as the four characters \x1b)
std::string printable_text(std::string_view text);

// The terminal columns taken by `text`, valid UTF-8 (as printable_text
// makes it): one per character, two for the wide ones of East Asian
// scripts, none for combining marks.
std::size_t display_width(std::string_view text);

}  // namespace vorn::host
