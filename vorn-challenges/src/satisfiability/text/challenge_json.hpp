// A Challenge as JSON, compact, fields in this order:
//
//     {"seed":"<64 hex digits>","num_variables":N,"clauses":[[1,-2,3],[-1,2,2]]}
//
// The reader takes the three fields in any order (whitespace allowed), each
// exactly once; any other field is an error. It also checks the data model:
// every literal is a signed 32-bit integer other than 0 whose absolute value
// is at most num_variables. Clauses may have any length, empty included.
#pragma once

#include <string>
#include <string_view>

#include "satisfiability/challenge.hpp"
#include "satisfiability/text/parsed.hpp"

namespace vorn::satisfiability::text {

inline constexpr std::string_view challenge_expectation = "struct Challenge";

std::string format_challenge_json(const Challenge &challenge);
Parsed<Challenge> parse_challenge_json(std::string_view text);

}  // namespace vorn::satisfiability::text
