// SolutionData: the structured, host-side counterpart of a Solution, read
// from and written to JSON by the text forms; the module never sees one.
#pragma once

#include <vector>

#include "satisfiability/challenge.hpp"

namespace vorn::satisfiability {

struct SolutionData {
    // Entry i is the value of variable i + 1.
    std::vector<bool> variables;
};

inline Solution to_solution(const SolutionData &data) {
    Solution solution{rt::List<bool>::with_capacity(data.variables.size())};
    for (bool value : data.variables) solution.variables.push_back(value);
    return solution;
}

inline SolutionData to_solution_data(const Solution &solution) {
    return SolutionData{std::vector<bool>(solution.variables.begin(), solution.variables.end())};
}

}  // namespace vorn::satisfiability
