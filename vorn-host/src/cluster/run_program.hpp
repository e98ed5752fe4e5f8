// Runs a program found on PATH (sbatch, here) to its end and keeps what it
// printed, so that a refusal can be shown as the program worded it.
#pragma once

#include <string>
#include <vector>

namespace vorn::cluster {

struct ProgramResult {
    bool started = false;   // false: no such program, or it could not be run
    int exit_status = -1;   // -1 when it was ended by a signal
    std::string output;     // standard output
    std::string errors;     // standard error, or why it did not start
};

// `arguments[0]` is the program; looked up on PATH when it has no slash.
ProgramResult run_program(const std::vector<std::string> &arguments);

}  // namespace vorn::cluster
