// The figures of a result database, grouped by track (generated instances)
// or by folder (instance files): the counts of each outcome class and the
// median and 90th percentile of fuel used, wall time and peak memory.
//
//     Summary summary = summarize(store);
//     for (const Group &group : summary.groups) plot(group.num_variables, group.ratio, group.counts);
//
// Percentiles are nearest-rank: the p-th percentile of n values is the
// ceil(p/100 × n)-th smallest. Jobs whose figure is unknown (a child that
// died before reading its counters) are left out of that figure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "results/outcome_class.hpp"
#include "store/result_store.hpp"

namespace vorn::results {

struct Counts {
    std::uint64_t instances = 0;
    ClassCounts classes{};
    // Jobs without a verified model, by the external solver's answer.
    std::uint64_t no_model_satisfiable = 0;
    std::uint64_t no_model_unsatisfiable = 0;
    std::uint64_t no_model_unknown = 0;

    std::uint64_t of(OutcomeClass kind) const { return classes[static_cast<std::size_t>(kind)]; }
};

struct Spread {
    std::optional<double> median;
    std::optional<double> p90;
};

struct Group {
    bool generated = true;
    // generated:
    std::uint64_t num_variables = 0;
    std::uint32_t clauses_to_variables_ratio = 0;
    // files:
    std::string folder;

    Counts counts;
    Spread fuel_used, wall_seconds, memory_peak;
};

struct Summary {
    // The jobs this database is meant to hold (its shard's share of the
    // campaign): more than totals.instances while the campaign is incomplete.
    std::uint64_t expected_jobs = 0;
    Counts totals;
    Spread fuel_used, wall_seconds, memory_peak;
    std::vector<Group> groups;  // tracks by variables, then ratio; folders by name
    bool checked = false;       // an external solver answered for some job
};

Summary summarize(store::ResultStore &store);

// How many of `job_count` jobs the shard "I/N" holds; all of them for a text that is no shard.
std::uint64_t shard_share(const std::string &shard, std::uint64_t job_count);

// The nearest-rank percentile of `values` (sorted in place); nullopt when empty.
std::optional<double> percentile(std::vector<double> &values, int percent);

}  // namespace vorn::results
