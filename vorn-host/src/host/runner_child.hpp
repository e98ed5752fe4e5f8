// The child side of the runner: what the forked process does, from setting
// itself apart to the final report. Internal to runner.cpp.
#pragma once

#include <string>

#include <sys/types.h>

#include "host/runner.hpp"

namespace vorn::host::child {

// The exit status of a child whose entry_point returned but whose report
// could not be sent (the module closed the channel).
inline constexpr int result_lost_status = 86;

// The descriptors the child is handed; `output_fd` is -1 for help.
struct Channels {
    int result_fd = -1;
    int output_fd = -1;
};

// Loads the module and calls entry_point (request set) or help (request
// null); never returns.
[[noreturn]] void run(const std::string &module_path, const RunRequest *request, pid_t parent, Channels channels);

}  // namespace vorn::host::child
