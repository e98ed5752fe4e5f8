// The host's solution callback as the solver sees it, and the release of the
// error values that the callback hands back.
#pragma once

#include "satisfiability/challenge.hpp"
#include "vorn/module_abi.h"

namespace vorn::algorithms::satisfiability {

// The host's solution callback: context and six-word table; only slot 5 (`call`) is used.
// The solver borrows both for one solve and never copies or releases them.
struct SolutionCallback {
    void *context;
    const vorn_callback_vtable *vtable;

    // Hands `solution` to the host; the solution is valid only during this call.
    vorn_error deliver(const vorn::satisfiability::Solution &solution) const;
};

// Releases an error value through entry 1 (`drop`) of its own table; null is a no-op.
void release_error(vorn_error error);

}  // namespace vorn::algorithms::satisfiability
