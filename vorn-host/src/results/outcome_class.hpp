// The classes a finished job is counted in, by progress lines and reports.
// They divide the jobs: a job whose last delivery satisfies every clause is a
// verified model however the call ended; every other job is classed by how
// its call ended.
#pragma once

#include <array>
#include <cstddef>

#include "store/records.hpp"

namespace vorn::results {

enum class OutcomeClass {
    verified_model,
    no_model,     // returned success without a verified model
    error,        // the module returned an error
    out_of_fuel,
    timeout,
    crash,        // killed by a signal, or ended before entry_point returned
    unreadable,   // the instance file could not be read: no run
};

inline constexpr std::size_t outcome_class_count = 7;

OutcomeClass classify(const store::OutcomeRecord &outcome);

// Counts of each class, indexed by the enum.
using ClassCounts = std::array<std::uint64_t, outcome_class_count>;

// "verified", "no model", ... as the progress line shows them.
const char *class_label(OutcomeClass kind);

}  // namespace vorn::results
