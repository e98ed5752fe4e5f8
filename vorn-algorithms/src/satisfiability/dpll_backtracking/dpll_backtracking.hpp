// The DPLL backtracking algorithm: the solver driver and its help text.
//
//     SolutionCallback callback{context, vtable};
//     solve_challenge(challenge, callback, nullptr);   // delivers all-false, then a model if one is found
#pragma once

#include "satisfiability/challenge.hpp"
#include "satisfiability/solution_callback.hpp"
#include "vorn/module_abi.h"

namespace vorn::json {
class Object;  // the hyperparameter map
}

namespace vorn::algorithms::satisfiability::dpll_backtracking {

// Delivers an all-false fallback solution, searches, and delivers the search's
// satisfying assignment (unassigned variables as false) when there is one.
// Errors returned by the callback are released and ignored. `hyperparameters`
// is null when absent; it is accepted and not read. Returns null (success) on
// every path that returns; failures are panics.
vorn_error solve_challenge(const vorn::satisfiability::Challenge &challenge,
                           const SolutionCallback &callback, const vorn::json::Object *hyperparameters);

// Prints "No help information available.\n" on standard output and flushes it;
// a failed write or flush is a panic.
void help();

}  // namespace vorn::algorithms::satisfiability::dpll_backtracking
