/*
 * Reads the rows of a result store once and condenses them into counts and percentiles, per group
 * and for the whole store. Each row is classified and counted twice, into its group and into the
 * totals, and its measurements are kept in memory until the pass ends, since a percentile needs
 * the full set of values. The groups live in an ordered map, whose key order becomes the order of
 * Summary::groups.
 */
#include "results/aggregate.hpp"

#include "campaign/job_space.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <tuple>

namespace vorn::results {

namespace {

// The figures of one group while the rows stream past.
struct Samples {
    std::vector<double> fuel, wall, memory;

    void add(const store::OutcomeRecord &outcome) {
        if (outcome.fuel_used) fuel.push_back(static_cast<double>(*outcome.fuel_used));
        wall.push_back(outcome.wall_seconds);
        if (outcome.memory_peak) memory.push_back(static_cast<double>(*outcome.memory_peak));
    }
};

// Reorders `values`, since percentile sorts in place.
Spread spread(std::vector<double> &values) { return {percentile(values, 50), percentile(values, 90)}; }

// `checked` is only ever set, so one answered job marks the whole summary. Answers are tallied for
// every job without a verified model, crashes and timeouts included, and not just for the no_model
// class.
void count(Counts &counts, const store::OutcomeRecord &outcome, bool &checked) {
    ++counts.instances;
    OutcomeClass kind = classify(outcome);
    ++counts.classes[static_cast<std::size_t>(kind)];
    if (outcome.check_answer) checked = true;
    if (kind == OutcomeClass::verified_model || !outcome.check_answer) return;
    if (*outcome.check_answer == "satisfiable") ++counts.no_model_satisfiable;
    else if (*outcome.check_answer == "unsatisfiable") ++counts.no_model_unsatisfiable;
    else ++counts.no_model_unknown;
}

using GroupKey = std::tuple<bool, std::uint64_t, std::uint32_t, std::string>;

// The leading flag is false for generated jobs, so tracks sort before folders. The fields a kind
// does not use are held constant and cannot split its groups.
GroupKey key_of(const store::JobRecord &job) {
    if (job.generated) return {false, job.num_variables.value_or(0), job.clauses_to_variables_ratio, ""};
    return {true, 0, 0, std::filesystem::path(job.path).parent_path().string()};
}

}  // namespace

std::optional<double> percentile(std::vector<double> &values, int percent) {
    if (values.empty()) return std::nullopt;
    std::sort(values.begin(), values.end());
    // Integer form of the rounded-up rank: for 10 values and percent 90, (900 + 99) / 100 = 9,
    // which is index 8. Percent 0 can give rank 0, which the next line maps to the smallest value.
    std::size_t rank = (values.size() * static_cast<std::size_t>(percent) + 99) / 100;
    return values[rank == 0 ? 0 : rank - 1];
}

std::uint64_t shard_share(const std::string &shard, std::uint64_t job_count) {
    auto parsed = campaign::Shard::parse(shard);
    return parsed ? parsed->size_of(job_count) : job_count;
}

Summary summarize(store::ResultStore &store) {
    Summary summary;
    // Without a campaign record expected_jobs stays 0.
    if (auto campaign = store.campaign()) summary.expected_jobs = shard_share(campaign->shard, campaign->job_count);
    std::map<GroupKey, std::pair<Group, Samples>> groups;
    Samples all;
    store.for_each([&](const store::ResultRow &row) {
        GroupKey key = key_of(row.job);
        auto [entry, fresh] = groups.try_emplace(key);
        Group &group = entry->second.first;
        if (fresh) {
            group.generated = row.job.generated;
            group.num_variables = std::get<1>(key);
            group.clauses_to_variables_ratio = std::get<2>(key);
            group.folder = std::get<3>(key);
        }
        count(group.counts, row.outcome, summary.checked);
        count(summary.totals, row.outcome, summary.checked);
        entry->second.second.add(row.outcome);
        all.add(row.outcome);
    });
    for (auto &[key, entry] : groups) {
        auto &[group, samples] = entry;
        group.fuel_used = spread(samples.fuel);
        group.wall_seconds = spread(samples.wall);
        group.memory_peak = spread(samples.memory);
        summary.groups.push_back(std::move(group));
    }
    // Percentiles of the groups cannot be combined into overall ones, hence the separate samples
    // in `all`.
    summary.fuel_used = spread(all.fuel);
    summary.wall_seconds = spread(all.wall);
    summary.memory_peak = spread(all.memory);
    return summary;
}

}  // namespace vorn::results
