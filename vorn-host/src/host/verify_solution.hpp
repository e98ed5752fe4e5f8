// The host's own check of a delivered solution against the challenge that was
// passed: nothing the module says about its answer is trusted.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "vorn/module_abi.h"

namespace vorn::host {

struct Verdict {
    bool satisfies = false;
    // Why not, in a few words ("clause 4 is false", "2 values for 3 variables").
    std::string reason;
};

// True when `variables` has one 0-or-1 byte per variable of `challenge` and
// every clause has a true literal. A literal outside 1..num_variables is false.
Verdict verify_solution(const vorn_challenge &challenge, std::span<const std::uint8_t> variables);

}  // namespace vorn::host
