// The three states of an assignment entry, one byte each.
#pragma once

#include <cstdint>

namespace vorn::algorithms::satisfiability::dpll_backtracking {

// Zero is unassigned, so zero-filled storage starts the search.
enum class Value : std::uint8_t { unassigned = 0, true_value = 1, false_value = 2 };

}  // namespace vorn::algorithms::satisfiability::dpll_backtracking
