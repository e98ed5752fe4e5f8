// A Solution as text: base64 (standard alphabet, padded) of a zlib stream
// (RFC 1950) whose content is the binary serialization
//
//     bytes 0..7   n, the number of variables, unsigned 64-bit little-endian
//     bytes 8..    n bytes, entry i for variable i + 1: 0 false, 1 true
//
// with nothing after the last entry. Readers refuse n above 2^31 - 2, the
// largest variable count a literal can name.
#pragma once

#include <string>
#include <string_view>

#include "satisfiability/challenge.hpp"
#include "satisfiability/text/parsed.hpp"

namespace vorn::satisfiability::text {

inline constexpr std::string_view solution_expectation =
    "a base64-encoded, zlib-compressed, binary-serialized Solution";

std::string format_solution(const Solution &solution);
Parsed<Solution> parse_solution(std::string_view text);

}  // namespace vorn::satisfiability::text
