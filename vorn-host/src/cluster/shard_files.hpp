// Where the pieces of a cluster run live: beside the main database, one
// SQLite file per shard (one writer per file, never shared between nodes),
// the campaign the array tasks read, their batch script and their logs.
//
//     runs/r.sqlite                    the main database, filled by `vorn batch merge`
//     runs/r.sqlite.shard-3-of-8       shard 3 of 8, written by array task 3 alone
//     runs/r.sqlite.campaign.json      the campaign every task runs
//     runs/r.sqlite.slurm.sh           the array tasks' batch script
//     runs/r.sqlite.slurm-ID_3.log     standard output and error of task 3 of job array ID
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "campaign/job_space.hpp"

namespace vorn::cluster {

// shard_database_prefix(main) + I + shard_count_suffix(N)
std::string shard_database_path(const std::string &main_database, const campaign::Shard &shard);
std::string shard_database_prefix(const std::string &main_database);
std::string shard_count_suffix(std::uint64_t count);
std::string campaign_file_path(const std::string &main_database);
std::string batch_script_path(const std::string &main_database);
// With Slurm's filename patterns: %A the array's job id, %a the task, %j a job's id.
std::string task_log_pattern(const std::string &main_database);
std::string merge_log_pattern(const std::string &main_database);

struct ShardFile {
    std::string path;
    campaign::Shard shard;
};

// The shard databases that exist beside `main_database`, of any shard count,
// ordered by count and number. Files whose names only resemble one (SQLite's
// -wal and -shm companions, "shard-0-of-2", "shard-3-of-2") are not shards.
std::vector<ShardFile> find_shard_databases(const std::string &main_database);

}  // namespace vorn::cluster
