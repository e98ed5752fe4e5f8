// The binary records a module reads, built from the host's own values. A
// Challenge already has the boundary layout (checked beside its definition),
// so its record is the Challenge itself, seen through the C contract.
#pragma once

#include "satisfiability/challenge.hpp"
#include "vorn/module_abi.h"

namespace vorn::host {

// Valid while `challenge` lives and is not changed.
inline const vorn_challenge &as_record(const satisfiability::Challenge &challenge) {
    return *reinterpret_cast<const vorn_challenge *>(&challenge);
}

}  // namespace vorn::host
