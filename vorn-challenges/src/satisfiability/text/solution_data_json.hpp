// SolutionData as JSON: {"variables":[true,false,...]}, entry i for variable
// i + 1. The reader takes exactly that one field, with Boolean entries only.
#pragma once

#include <string>
#include <string_view>

#include "satisfiability/solution_data.hpp"
#include "satisfiability/text/parsed.hpp"

namespace vorn::satisfiability::text {

inline constexpr std::string_view solution_data_expectation = "struct SolutionData";

std::string format_solution_data_json(const SolutionData &data);
Parsed<SolutionData> parse_solution_data_json(std::string_view text);

}  // namespace vorn::satisfiability::text
