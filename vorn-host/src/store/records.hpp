// The rows of a result database, as the rest of the host sees them. The
// schema they live in is described in result_store.hpp and the README.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vorn::store {

struct CampaignRecord {
    std::string definition;  // the campaign's JSON form
    std::string started_at;  // UTC, ISO 8601
    std::string host;
    std::string vorn_version;
    std::string module_path;
    std::string module_sha256;
    std::int64_t fuel = 0;
    std::uint64_t job_count = 0;       // jobs of the whole campaign, every shard included
    std::string file_list_sha256;      // file campaigns: the digest of the expanded file list
    std::string shard = "1/1";         // which of the jobs this database runs
};

struct JobRecord {
    std::uint64_t job = 0;  // the job's number in the campaign
    bool generated = true;
    // generated:
    std::string seed;  // 64 hex digits
    std::uint32_t clauses_to_variables_ratio = 0;
    std::uint64_t instance = 0;
    // from a file:
    std::string path;
    std::string file_sha256;
    // both; absent for a file that could not be read.
    std::optional<std::uint64_t> num_variables;
    std::optional<std::uint64_t> num_clauses;
};

// One finished job. `outcome` is the runner's outcome name ("returned_success",
// "out_of_fuel", ...) or "unreadable_instance" for a file that could not be read.
struct OutcomeRecord {
    std::string outcome;
    std::uint64_t deliveries = 0;
    std::optional<bool> last_verified;  // absent when nothing was delivered
    std::optional<std::int64_t> fuel_used;
    std::optional<std::uint64_t> runtime_signature;
    std::optional<std::int64_t> memory_current;
    std::optional<std::int64_t> memory_total;
    std::optional<std::int64_t> memory_peak;
    double wall_seconds = 0;
    std::optional<std::int64_t> exit_status;
    std::optional<std::int64_t> signal;
    std::string message;                      // the module's error, or why the file could not be read
    std::optional<std::string> check_answer;  // "satisfiable", "unsatisfiable" or "unknown"
    std::string finished_at;                  // UTC, ISO 8601
};

struct ResultRow {
    JobRecord job;
    OutcomeRecord outcome;
};

inline constexpr const char *outcome_unreadable_instance = "unreadable_instance";

}  // namespace vorn::store
