// The exit statuses of `vorn run` (and `vorn help`) beyond the shared ones of
// cli/verb.hpp, one per way a module call can end.
#pragma once

#include "cli/verb.hpp"
#include "host/runner.hpp"

namespace vorn::cli {

// exit_success (0): the module returned success.
// exit_failure (1): no run: the instance, the hyperparameter file or the module could not be read or loaded.
// exit_usage (2): the command line was wrong.
inline constexpr int exit_module_error = 3;    // the module returned an error value
inline constexpr int exit_out_of_fuel = 4;     // the module ended the process with status 87
inline constexpr int exit_module_crashed = 5;  // killed by a signal, or ended with another status
inline constexpr int exit_timed_out = 6;       // still running at --timeout, and killed

inline int exit_status_for(host::Outcome outcome) {
    switch (outcome) {
        case host::Outcome::returned_success: return exit_success;
        case host::Outcome::returned_error: return exit_module_error;
        case host::Outcome::out_of_fuel: return exit_out_of_fuel;
        case host::Outcome::killed_by_signal:
        case host::Outcome::exited_early: return exit_module_crashed;
        case host::Outcome::timed_out: return exit_timed_out;
    }
    return exit_failure;
}

// For the usage texts.
inline constexpr const char *run_exit_statuses =
    "Exit status:\n"
    "  0   the module returned success\n"
    "  1   no run: the instance, the hyperparameter file or the module could not be read or loaded\n"
    "  2   bad command line\n"
    "  3   the module returned an error\n"
    "  4   out of fuel: the module ended the process with status 87\n"
    "  5   the module crashed: killed by a signal, or ended with another status\n"
    "  6   timed out: still running at --timeout, and killed\n"
    "With --competition-output: 10 when the last delivery satisfies every clause, otherwise 0\n"
    "(1 and 2 as above).";

}  // namespace vorn::cli
