// The report of one run: a table for people and one JSON object for programs,
// carrying the same facts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "host/runner.hpp"
#include "host/verify_solution.hpp"

namespace vorn::host {

struct RunReport {
    std::string module_path;
    std::string instance;  // where the instance came from, e.g. "file uf20.cnf"
    std::uint64_t num_variables = 0;
    std::uint64_t num_clauses = 0;
    // An empty clause makes the instance unsatisfiable, whatever the module says.
    bool has_empty_clause = false;
    std::optional<double> timeout_seconds;
    RunResult result;
    // The host's verdict on the last delivery; absent when nothing was delivered.
    std::optional<Verdict> last_delivery;
};

// Judges the last delivery of `result` against `challenge` and assembles the report.
RunReport make_report(std::string module_path, std::string instance, const vorn_challenge &challenge,
                      std::optional<double> timeout_seconds, RunResult result);

// One line on how the call ended, e.g. "killed by SIGSEGV (Segmentation fault)".
std::string describe_outcome(const RunReport &report);

// An aligned two-column table, one fact per line, ending in a line feed.
std::string render_table(const RunReport &report);

nlohmann::ordered_json to_json(const RunReport &report);

}  // namespace vorn::host
