// The two submissions of a campaign on Slurm: one job array whose task I
// runs shard I/N of the campaign into its own database, and one job that
// waits for the whole array (afterany: finished, failed or cancelled) and
// folds the shard databases into the main one.
//
//     ArrayJob job{.vorn = "/opt/vorn/bin/vorn", .database = "/scratch/r.sqlite", .shard_count = 8,
//                  .shards = {1, 2, 3, 4, 5, 6, 7, 8}};
//     write batch_script(job) to batch_script_path(job.database), then
//     sbatch array_job_arguments(job)...       -> "4711"
//     sbatch merge_job_arguments(job, "4711")...
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::cluster {

struct ArrayJob {
    std::string vorn;      // absolute path of the vorn executable that the tasks run
    std::string database;  // absolute path of the main database
    std::uint64_t shard_count = 1;
    std::vector<std::uint64_t> shards;  // the shards to run (1..shard_count), ascending
    std::optional<std::string> partition;
    std::optional<std::uint64_t> array_parallelism;  // tasks running at once
    std::uint64_t cpus_per_task = 1;                 // and so calls at once within a task
};

// The script each array task runs; its shard number is its array index.
std::string batch_script(const ArrayJob &job);

// sbatch's arguments (without "sbatch") for the job array, the script last.
std::vector<std::string> array_job_arguments(const ArrayJob &job);

// sbatch's arguments for the merge job that runs after every task of `array_job_id`.
std::vector<std::string> merge_job_arguments(const ArrayJob &job, const std::string &array_job_id);

// The job id that `sbatch --parsable` printed ("4711" or "4711;cluster");
// nullopt when the output holds none.
std::optional<std::string> parse_job_id(std::string_view output);

// Ascending numbers as an --array list: {1, 2, 3, 5, 7, 8} gives "1-3,5,7-8".
std::string array_ranges(const std::vector<std::uint64_t> &numbers);

// `text` as one single-quoted word of the POSIX shell.
std::string shell_quote(std::string_view text);

}  // namespace vorn::cluster
