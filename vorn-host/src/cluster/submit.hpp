// `vorn batch --slurm`: the campaign, already claimed in the main database,
// goes to Slurm as one job array (task I runs shard I/N into its own
// database) and one merge job that runs when the whole array has ended.
// Shards whose jobs are all in the main database are not submitted again,
// so the same command after a partial cluster run submits only the rest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorn::cluster {

// Shards of a campaign without a shard count of its own: enough to spread a
// campaign over a cluster, few enough for Slurm's default array size limit.
inline constexpr std::uint64_t default_shard_count = 100;

struct SlurmRequest {
    std::string vorn;                 // absolute path of the vorn executable the tasks run
    std::string database;             // absolute path of the main database
    std::string campaign_definition;  // the campaign's JSON, as the main database holds it
    std::uint64_t job_count = 0;
    std::optional<std::uint64_t> shard_count;  // --shards
    std::optional<std::string> partition;
    std::optional<std::uint64_t> array_parallelism;
    std::uint64_t cpus_per_task = 1;
};

struct SlurmSubmission {
    std::uint64_t shard_count = 0;
    std::vector<std::uint64_t> shards;  // submitted; empty when nothing was missing
    std::string array_job_id;
    std::string merge_job_id;
};

// The shards of `shard_count` that miss at least one of `job_count` jobs,
// given the finished job numbers (ascending or not).
std::vector<std::uint64_t> shards_with_missing_jobs(const std::vector<std::uint64_t> &finished, std::uint64_t job_count,
                                                    std::uint64_t shard_count);

// Folds in the shard databases already there, then submits what is missing.
// False with `error` set when a step fails; `submitted` then says what had
// reached Slurm already (an array without its merge job, say).
bool submit_to_slurm(const SlurmRequest &request, SlurmSubmission &submitted, std::string &error);

}  // namespace vorn::cluster
