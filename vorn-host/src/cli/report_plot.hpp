// `vorn report DB --plot FILE.svg|FILE.png`: the summary's tracks as the
// campaign picture (plot/campaign_figure.hpp).
#pragma once

#include <string>

#include "results/aggregate.hpp"

namespace vorn::cli {

// Draws the tracks of `summary` into `path`; false with `error` set when the
// campaign has no tracks (a file campaign) or the file cannot be written.
bool write_report_plot(const results::Summary &summary, const std::string &path, std::string &error);

}  // namespace vorn::cli
