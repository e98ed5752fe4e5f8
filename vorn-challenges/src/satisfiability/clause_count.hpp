// The number of clauses a track asks for, computed in IEEE-754 doubles.
#pragma once

#include <cstdint>

#include "satisfiability/challenge.hpp"

namespace vorn::satisfiability {

// floor(double(num_variables) * double(ratio) / 1000.0), saturating at 2^64 - 1.
// Below 2^53 this is the integer quotient of the product by 1000; above it the
// doubles decide, by design, so every platform agrees bit for bit.
std::uint64_t clause_count(const Track &track);

}  // namespace vorn::satisfiability
