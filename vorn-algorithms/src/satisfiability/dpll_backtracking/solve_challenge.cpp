// The solver driver: the all-false fallback delivery, the search, and the
// delivery of the search's assignment when it answers true.
#include <cstdio>

#include "satisfiability/dpll_backtracking/dpll.hpp"
#include "satisfiability/dpll_backtracking/dpll_backtracking.hpp"
#include "runtime/list.hpp"
#include "runtime/panic.hpp"

namespace vorn::algorithms::satisfiability::dpll_backtracking {

namespace {

using vorn::satisfiability::Challenge;
using vorn::satisfiability::Solution;

// The callback's answer never changes what the driver does next.
void deliver_ignoring_errors(const SolutionCallback &callback, const Solution &solution) {
    release_error(callback.deliver(solution));
}

void deliver_fallback(const Challenge &challenge, const SolutionCallback &callback) {
    Solution fallback{rt::List<bool>::zeroed(challenge.num_variables)};
    deliver_ignoring_errors(callback, fallback);
}

// Converts the assignment in place into solution values, true staying true
// and false or unassigned becoming false; the storage passes to the solution.
Solution solution_from(rt::List<Value> &&assignment) {
    for (Value &entry : assignment) {
        bool truth = entry == Value::true_value;
        entry = static_cast<Value>(truth);
    }
    auto *storage = reinterpret_cast<bool *>(assignment.data());
    Solution solution{rt::List<bool>::from_raw(storage, assignment.capacity, assignment.length)};
    assignment.forget();
    return solution;
}

}  // namespace

vorn_error solve_challenge(const Challenge &challenge, const SolutionCallback &callback,
                           const vorn::json::Object * /*hyperparameters: accepted, not read*/) {
    deliver_fallback(challenge, callback);
    auto assignment = rt::List<Value>::zeroed(challenge.num_variables);
    if (!dpll(challenge.clauses.span(), assignment.span())) return nullptr;
    Solution solution = solution_from(std::move(assignment));
    deliver_ignoring_errors(callback, solution);
    return nullptr;
}

void help() {
    // Standard output may be a full disk or a closed pipe: a text that did not
    // arrive must not pass for one that did.
    if (std::fputs("No help information available.\n", stdout) < 0) VORN_PANIC("failed printing to stdout");
    if (std::fflush(stdout) != 0) VORN_PANIC("failed flushing stdout");
}

}  // namespace vorn::algorithms::satisfiability::dpll_backtracking
