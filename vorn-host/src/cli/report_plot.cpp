/*
 * Turns each generated group of a summary into one point of the campaign figure, leaves the other
 * groups out, and has the figure written to the path.
 */
#include "cli/report_plot.hpp"

#include "plot/campaign_figure.hpp"
#include "plot/render.hpp"

namespace vorn::cli {

bool write_report_plot(const results::Summary &summary, const std::string &path, std::string &error) {
    std::vector<plot::TrackPoint> tracks;
    for (const results::Group &group : summary.groups) {
        if (!group.generated) continue;
        tracks.push_back({.num_variables = static_cast<std::uint32_t>(group.num_variables),
                          .clauses_to_variables_ratio = group.clauses_to_variables_ratio,
                          .instances = group.counts.instances,
                          .verified_models = group.counts.of(results::OutcomeClass::verified_model),
                          .median_fuel = group.fuel_used.median});
    }
    // Groups without a generated one mean there is no clause ratio to plot. A summary with no
    // groups at all passes on to the writer.
    if (tracks.empty() && !summary.groups.empty()) {
        error = "--plot draws generated tracks by their clause ratio; this database holds instance files";
        return false;
    }
    return plot::write_figure(plot::campaign_figure(std::move(tracks)), path, error);
}

}  // namespace vorn::cli
