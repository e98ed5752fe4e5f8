// The cluster side of `vorn batch`: --slurm and its options, which submit
// the campaign as a Slurm job array instead of running it here, and the
// `vorn batch merge DB` subcommand that folds the shard databases in.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace vorn::cli {

struct SlurmOptions {
    bool slurm = false;
    std::string partition;
    std::uint64_t array_parallelism = 0;
    std::uint64_t shards = 0;
    std::string merge_database;

    CLI::Option *partition_option = nullptr;
    CLI::Option *array_parallelism_option = nullptr;
    CLI::Option *shards_option = nullptr;
    CLI::App *merge_command = nullptr;
};

// Adds --slurm, --partition, --array-parallelism, --shards and the merge subcommand.
void add_slurm_options(CLI::App &batch, SlurmOptions &options);

// A usage error for options that need --slurm or exclude it; nullopt when they fit.
std::optional<int> check_slurm_options(const SlurmOptions &options, bool shard_given);

// `vorn batch merge DB`, which takes no option of `batch` itself; returns the exit status.
int run_merge(const CLI::App &batch, const std::string &database);

struct ClaimedCampaign {
    std::string database;    // as given
    std::string definition;  // the campaign's JSON as the database holds it
    std::uint64_t job_count = 0;
    std::uint64_t cpus_per_task = 1;
};

// Submits the claimed campaign to Slurm and prints the job ids; returns the exit status.
int submit_campaign(const SlurmOptions &options, const ClaimedCampaign &campaign);

}  // namespace vorn::cli
