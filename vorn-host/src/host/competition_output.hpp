// The SAT-competition form of a run's result: "s SATISFIABLE" and "v" lines
// when the host verified the last delivery, "s UNKNOWN" otherwise.
#pragma once

#include <string>

#include "host/report.hpp"

namespace vorn::host {

// The competition's exit statuses: 10 for a verified model, 0 when unknown.
constexpr int competition_satisfiable_status = 10;
constexpr int competition_unknown_status = 0;

// "v" lines are at most this long, the leading "v" included.
constexpr std::size_t competition_line_limit = 4096;

// A "c" line with the outcome, the "s" line, and for a verified model its
// literals on "v" lines ended by 0.
std::string render_competition_output(const RunReport &report);

int competition_exit_status(const RunReport &report);

}  // namespace vorn::host
