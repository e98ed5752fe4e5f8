// Runs a piece of code in a forked child and reports how the child ended and
// what it wrote on standard output: the out-of-fuel stop ends the process.
#pragma once

#include <functional>
#include <string>

namespace vorn::metering::test {

struct ChildResult {
    bool exited = false;  // false when the child was killed by a signal
    int status = -1;      // exit status when `exited`, signal number otherwise
    std::string out;      // everything the child wrote on standard output
};

// `body` runs in the child; if it returns, the child exits with status 0.
ChildResult run_in_child(const std::function<void()> &body);

}  // namespace vorn::metering::test
