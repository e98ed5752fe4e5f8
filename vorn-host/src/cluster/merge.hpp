// `vorn batch merge DB`: folds the shard databases beside DB (shard_files.hpp)
// into DB. Idempotent: a job already in DB is left as it is, so merging
// again, or after more shards finished, adds only what is new.
#pragma once

#include <cstdint>
#include <string>

namespace vorn::cluster {

struct MergeReport {
    std::size_t shard_files = 0;  // shard databases read
    std::uint64_t added = 0;      // jobs new to the main database
    std::uint64_t finished = 0;   // finished jobs in the main database now
    std::uint64_t job_count = 0;  // jobs of the whole campaign
};

// Every shard database must hold the main database's campaign (same
// definition, module bytes, fuel, job count and file list); the first that
// does not stops the merge before anything is written. A missing main
// database is created with the shards' campaign. Throws store::StoreError,
// whose message names the file and, for a different campaign, what differs.
MergeReport merge_shards(const std::string &main_database);

}  // namespace vorn::cluster
