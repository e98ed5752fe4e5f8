// Running a built executable from a test: its exit status and both outputs.
#pragma once

#include <string>
#include <vector>

namespace vorn::testing {

struct CommandResult {
    int exit_status = -1;  // -1 when the process did not exit normally
    std::string out;
    std::string err;
};

// Runs `program` with `args`, standard input read from `input`.
CommandResult run_command(const std::string &program, const std::vector<std::string> &args,
                          const std::string &input = "/dev/null");

// Writes `contents` to a fresh file under the test temporary directory and returns its path.
std::string write_temp_file(const std::string &name, const std::string &contents);

}  // namespace vorn::testing
