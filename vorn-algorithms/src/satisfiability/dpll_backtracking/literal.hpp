// How a literal names its variable, its polarity and its assignment position.
#pragma once

#include <cstdint>

#include "satisfiability/challenge.hpp"

namespace vorn::algorithms::satisfiability::dpll_backtracking {

using vorn::satisfiability::Literal;

// The absolute value with 32-bit wrap-around: the most negative literal stays itself.
inline std::int32_t variable_of(Literal literal) {
    auto bits = static_cast<std::uint32_t>(literal);
    return static_cast<std::int32_t>(literal < 0 ? 0u - bits : bits);
}

// True for a positive literal; zero counts as negative.
inline bool polarity_of(Literal literal) { return literal > 0; }

// Variable v sits at v - 1, computed on the sign-extended variable with
// wrap-around: variable 0 and negative variables land far past any assignment.
inline std::uint64_t position_of(Literal literal) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(variable_of(literal))) - 1;
}

}  // namespace vorn::algorithms::satisfiability::dpll_backtracking
