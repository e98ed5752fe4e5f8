// The result database of a campaign: one SQLite file in WAL mode with one
// writer, holding the campaign, its finished jobs and their outcomes.
//
//     ResultStore store = ResultStore::open_for_writing("vorn-results.sqlite");
//     if (!store.campaign()) store.create_campaign(record);
//     store.add(row);           // queued in the open transaction
//     store.commit();           // durable against a killed process from here on
//
// Schema, version 1 (PRAGMA user_version; PRAGMA application_id 0x766f726e):
//   campaign(id = 1, definition, started_at, host, vorn_version, module_path,
//            module_sha256, fuel, job_count, file_list_sha256, shard)
//   jobs(job, kind 'generated'|'file', seed, num_variables,
//        clauses_to_variables_ratio, instance, path, file_sha256, num_clauses)
//   outcomes(job, outcome, deliveries, last_verified, fuel_used,
//            runtime_signature, memory_current, memory_total, memory_peak,
//            wall_seconds, exit_status, signal, message, check_answer, finished_at)
// runtime_signature holds the unsigned 64-bit value's bits as a signed integer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store/records.hpp"
#include "store/sqlite.hpp"

namespace vorn::store {

inline constexpr std::int64_t schema_version = 1;

class ResultStore {
  public:
    // Creates the file and its schema when missing; refuses a file that is
    // not a result database or has another schema version. Every failure,
    // a locked, read-only or full database included, is a StoreError here.
    static ResultStore open_for_writing(const std::string &path);
    static ResultStore open_for_reading(const std::string &path);

    const std::string &path() const { return db_.path(); }

    std::optional<CampaignRecord> campaign();
    // Written and committed at once.
    void create_campaign(const CampaignRecord &campaign);
    // For a database without results only: takes another campaign in place of its own.
    void replace_campaign(const CampaignRecord &campaign);

    // Queues a finished job; a job already there is left as it is.
    void add(const ResultRow &row);
    void commit();
    // Rolls back whatever is queued; for the way out after a failure.
    void abandon() noexcept;
    std::size_t pending() const { return pending_; }

    std::uint64_t finished_count();
    // Finished job numbers in [from, to), ascending.
    std::vector<std::uint64_t> finished_between(std::uint64_t from, std::uint64_t to);
    // Every finished job in job order.
    void for_each(const std::function<void(const ResultRow &)> &visit);

  private:
    explicit ResultStore(Database db) : db_(std::move(db)) {}
    void check_schema();
    void create_schema();
    void write_campaign(const CampaignRecord &campaign, bool replace);
    // Runs `write` inside one transaction, rolled back when it throws.
    void in_transaction(const std::function<void()> &write);

    Database db_;
    std::optional<Statement> insert_job_;
    std::optional<Statement> insert_outcome_;
    std::size_t pending_ = 0;
};

}  // namespace vorn::store
