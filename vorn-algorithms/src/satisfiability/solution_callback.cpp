// Calls into the host's callback table and releases what it returns.
#include "satisfiability/solution_callback.hpp"

namespace vorn::algorithms::satisfiability {

vorn_error SolutionCallback::deliver(const vorn::satisfiability::Solution &solution) const {
    return vtable->call(context, &vorn::satisfiability::to_abi(solution));
}

void release_error(vorn_error error) {
    if (error != nullptr) error->vtable->drop(error);
}

}  // namespace vorn::algorithms::satisfiability
