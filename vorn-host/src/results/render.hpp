// A Summary as a table for people, one JSON object for programs and CSV for
// spreadsheets; the three carry the same figures.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "results/aggregate.hpp"

namespace vorn::results {

// One row per group and a total, "-" where a figure is unknown; then a line
// saying whether every job of the campaign is done.
std::string render_table(const Summary &summary);

// {"campaign": {"jobs", "done", "complete"}, "totals": {...},
//  "groups": [{"track": {...} | "folder": ..., ...}, ...]}
nlohmann::ordered_json to_json(const Summary &summary);

// A header line and one line per group.
std::string render_csv(const Summary &summary);

}  // namespace vorn::results
