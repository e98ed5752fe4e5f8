// Refuses, with a reason, generated instances that cannot fit in this
// machine's memory: the allocator would otherwise end the host by aborting.
#pragma once

#include <string>

#include "satisfiability/challenge.hpp"

namespace vorn::host {

// Empty when the instance of `track` fits; otherwise why it does not. Tracks
// that the generator rejects itself (empty range, oversized table) are left
// to the generator, so that its own failure is reported.
std::string instance_too_large_for_memory(const satisfiability::Track &track);

}  // namespace vorn::host
