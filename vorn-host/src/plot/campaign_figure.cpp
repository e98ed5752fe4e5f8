/*
 * Turns a flat list of tracks into a figure of two panels that share their x values and series
 * labels. The tracks are sorted first, so that one pass can open a new series in both panels
 * whenever the number of variables changes and append each track to the latest one.
 */
#include "plot/campaign_figure.hpp"

#include <algorithm>
#include <string>
#include <tuple>

namespace vorn::plot {

namespace {

// No value instead of 0/0, which also keeps "nothing finished" apart from a true fraction of 0.
std::optional<double> verified_fraction(const TrackPoint &track) {
    if (track.instances == 0) return std::nullopt;
    return static_cast<double>(track.verified_models) / static_cast<double>(track.instances);
}

Panel fraction_panel() {
    return {.title = "Verified models",
            .x_label = "clauses per variable",
            .y_label = "fraction with a verified model",
            .y_min = 0.0,
            .y_max = 1.0};
}

Panel fuel_panel() {
    return {.title = "Fuel", .x_label = "clauses per variable", .y_label = "median fuel used", .log_y = true};
}

}  // namespace

Figure campaign_figure(std::vector<TrackPoint> tracks) {
    std::sort(tracks.begin(), tracks.end(), [](const TrackPoint &a, const TrackPoint &b) {
        return std::tie(a.num_variables, a.clauses_to_variables_ratio) <
               std::tie(b.num_variables, b.clauses_to_variables_ratio);
    });
    Figure figure{.title = "Campaign by number of variables", .panels = {fraction_panel(), fuel_panel()}};
    // These references hold because no panel is added to the figure after this point.
    Panel &fractions = figure.panels[0];
    Panel &fuel = figure.panels[1];
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const TrackPoint &track = tracks[i];
        // Compares neighbours only, which the sort makes sufficient; i == 0 comes first so that
        // tracks[i - 1] exists.
        if (i == 0 || track.num_variables != tracks[i - 1].num_variables) {
            std::string label = "n = " + std::to_string(track.num_variables);
            fractions.series.push_back({.label = label});
            fuel.series.push_back({.label = label});
        }
        double ratio = track.clauses_to_variables_ratio / 1000.0;
        fractions.series.back().x.push_back(ratio);
        // Pushed even when absent, so that x and y stay the same length.
        fractions.series.back().y.push_back(verified_fraction(track));
        fuel.series.back().x.push_back(ratio);
        fuel.series.back().y.push_back(track.median_fuel);
    }
    return figure;
}

}  // namespace vorn::plot
