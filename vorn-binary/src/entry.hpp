// The C++ side of the two exported functions; entry_point.cpp forwards to these.
#pragma once

#include "vorn/module_abi.h"

namespace vorn::binary {

// Reads the hyperparameters and runs the solver, both under the panic guard.
vorn_error run_entry_point(const vorn_challenge &challenge, void *callback_context,
                           const vorn_callback_vtable *callback_vtable, const vorn_text &hyperparameters);

// Prints the solver's help text; a panic here ends the process.
void run_help() noexcept;

}  // namespace vorn::binary
