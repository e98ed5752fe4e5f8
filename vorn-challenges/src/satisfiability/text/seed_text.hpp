// A seed as text: exactly 64 hex digits, two per byte, byte 0 first.
//
//     Parsed<Seed> seed = parse_seed_hex(argument);
//     if (!seed.ok()) fail(seed.error);
#pragma once

#include <string>
#include <string_view>

#include "satisfiability/challenge.hpp"
#include "satisfiability/text/parsed.hpp"

namespace vorn::satisfiability::text {

// Lower-case digits.
std::string format_seed_hex(const Seed &seed);

// Either case is accepted; no prefix, sign or whitespace.
Parsed<Seed> parse_seed_hex(std::string_view text);

}  // namespace vorn::satisfiability::text
