// The picture of a campaign over generated tracks: for each number of
// variables, the fraction of instances with a verified model against the
// clause ratio, and the median fuel against the same ratio on a log scale.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "plot/figure.hpp"

namespace vorn::plot {

// What the report knows about one track.
struct TrackPoint {
    std::uint32_t num_variables = 0;
    std::uint32_t clauses_to_variables_ratio = 0;  // clauses per 1000 variables, as in the track
    std::uint64_t instances = 0;                    // finished jobs of the track
    std::uint64_t verified_models = 0;
    std::optional<double> median_fuel;              // absent when no job reported its fuel
};

// One series per number of variables (ascending), its points ordered by
// ratio; x is the ratio in clauses per variable. A track without finished
// jobs is a gap in the fraction curve.
Figure campaign_figure(std::vector<TrackPoint> tracks);

}  // namespace vorn::plot
