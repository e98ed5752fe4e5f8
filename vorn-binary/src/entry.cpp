// One entry_point call: text to map, map and challenge to the solver, the
// solver's result back, with the map released before the guard closes.
#include "entry.hpp"

#include "hyperparameters.hpp"
#include "panic_guard.hpp"
#include "satisfiability/dpll_backtracking/dpll_backtracking.hpp"

namespace vorn::binary {

namespace solver = algorithms::satisfiability::dpll_backtracking;

vorn_error run_entry_point(const vorn_challenge &challenge, void *callback_context,
                           const vorn_callback_vtable *callback_vtable, const vorn_text &hyperparameters) {
    return under_panic_guard([&] {
        std::optional<json::Object> map = read_hyperparameters(hyperparameters);
        algorithms::satisfiability::SolutionCallback callback{callback_context, callback_vtable};
        return solver::solve_challenge(satisfiability::from_abi(challenge), callback, map ? &*map : nullptr);
    });
}

void run_help() noexcept {
    without_unwinding([] { solver::help(); });
}

}  // namespace vorn::binary
