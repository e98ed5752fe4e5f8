// One job of a campaign, run exactly as `vorn run` runs one instance: the
// host library's child-process runner, its report and its verification of
// the last delivery; then, when asked, the external solver's answer.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "campaign/job_space.hpp"
#include "store/records.hpp"

namespace vorn::executor {

struct RunSettings {
    std::string module_path;
    std::int64_t fuel = 0;  // the budget as written: see cli/option_values.hpp's budget_to_write
    std::optional<double> timeout_seconds;
    std::optional<std::string> hyperparameters;
    std::string check_program;  // empty: no external solver
};

// The wall-time bound of one call, as `vorn run --timeout` computes it.
std::optional<std::chrono::milliseconds> call_timeout(const RunSettings &settings);

// Fills `row` with the job and how it ended. A crash, a timeout or an
// unreadable file is a result; false (with `error`) means the host itself
// could not run the job, e.g. no process could be started.
bool run_job(const campaign::Job &job, const RunSettings &settings, store::ResultRow &row, std::string &error);

// The current time as UTC ISO 8601 with seconds, e.g. "2026-12-21T01:45:53Z".
std::string utc_now();

}  // namespace vorn::executor
