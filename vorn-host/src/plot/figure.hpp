// A figure as plain data: panels side by side, each with curves of y against
// x. The renderer (render.hpp) draws it; nothing here knows about campaigns.
//
//     Figure figure{.title = "uniform random 3-SAT"};
//     Panel &panel = figure.panels.emplace_back();
//     panel.x_label = "clauses per variable";
//     panel.series.push_back({.label = "n = 20", .x = {3.0, 4.0}, .y = {1.0, 0.4}});
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vorn::plot {

// One curve, drawn through its points in the order given. A point whose y is
// absent (nothing was measured there) breaks the line; x and y have equal sizes.
struct Series {
    std::string label;
    std::vector<double> x;
    std::vector<std::optional<double>> y;
};

struct Panel {
    std::string title;
    std::string x_label;
    std::string y_label;
    // A log-scale y axis; points with y <= 0 cannot be drawn on it and count as absent.
    bool log_y = false;
    // Fixed y limits (e.g. 0..1 for fractions); otherwise taken from the data.
    std::optional<double> y_min;
    std::optional<double> y_max;
    std::vector<Series> series;
};

struct Figure {
    std::string title;
    std::vector<Panel> panels;
    int width = 1200;  // pixels for PNG, points for SVG
    int height = 500;
};

}  // namespace vorn::plot
