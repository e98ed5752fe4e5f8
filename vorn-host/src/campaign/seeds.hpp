// The seed of each generated instance of a campaign, a pure function of the
// base seed, the track and the instance's number within its track:
//
//     seed = SHA-256("vorn campaign seed" || base_seed (32 bytes)
//                    || num_variables (8 bytes, little-endian)
//                    || clauses_to_variables_ratio (4 bytes, little-endian)
//                    || instance (8 bytes, little-endian, counting from 0))
//
// A track's seeds do not depend on which other tracks share the grid, so a
// wider grid repeats the instances of a narrower one.
#pragma once

#include <cstdint>

#include "satisfiability/challenge.hpp"

namespace vorn::campaign {

satisfiability::Seed instance_seed(const satisfiability::Seed &base, const satisfiability::Track &track,
                                   std::uint64_t instance);

}  // namespace vorn::campaign
