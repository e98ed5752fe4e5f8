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

}  // namespace vorn::host
