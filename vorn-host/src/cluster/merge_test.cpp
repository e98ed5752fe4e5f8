// Merging shard databases into the main one, on real SQLite files: every
// row arrives once however often the merge runs, a shard of another
// campaign stops the merge before anything is written, and the shards
// still missing jobs are the ones a resubmission runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "cluster/merge.hpp"
#include "cluster/shard_files.hpp"
#include "cluster/submit.hpp"
#include "store/result_store.hpp"
#include "tests/scratch_folder.hpp"

namespace vorn::cluster {
namespace {

namespace fs = std::filesystem;
using store::ResultStore;

// An odd number splits unevenly over two shards: shard 1 has jobs 0, 2, 4 and 6, shard 2 has 1, 3
// and 5.
constexpr std::uint64_t job_count = 7;

// Records made here differ only in their shard label, which the merge does not compare between
// databases, so they pass as one campaign until a test changes another field.
store::CampaignRecord campaign_record(const std::string &shard) {
    store::CampaignRecord record;
    record.definition = R"({"num_variables":[20],"clauses_to_variables_ratio":[4260],"instances":7})";
    record.started_at = "2026-12-21T02:00:00Z";
    record.host = "test";
    record.vorn_version = "test";
    record.module_path = "/m.so";
    record.module_sha256 = std::string(64, 'a');
    record.fuel = 1000;
    record.job_count = job_count;
    record.shard = shard;
    return record;
}

// Derives every varying field from the job number, so a test can rebuild the expected row instead
// of storing it. Job 5 gives out_of_fuel, 2 deliveries, last_verified false and a peak of 500.
store::ResultRow row(std::uint64_t job) {
    store::ResultRow row;
    row.job.job = job;
    // One digit repeated 64 times, distinct for each job; this holds for jobs 0 to 9 and the tests
    // use 0 to 6.
    row.job.seed = std::string(64, static_cast<char>('0' + job));
    row.job.num_variables = 20;
    row.job.clauses_to_variables_ratio = 4260;
    row.job.instance = job;
    row.outcome.outcome = job % 2 ? "out_of_fuel" : "returned_success";
    row.outcome.deliveries = job % 3;
    // Jobs 0, 3 and 6 have no deliveries, so their last_verified keeps its default.
    if (row.outcome.deliveries) row.outcome.last_verified = job % 2 == 0;
    row.outcome.memory_peak = static_cast<std::int64_t>(100 * job);
    row.outcome.wall_seconds = 0.5;
    row.outcome.finished_at = "2026-12-21T02:00:01Z";
    return row;
}

// Job number, outcome, deliveries and peak memory of every row, in job order.
std::vector<std::string> rows_of(const std::string &path) {
    std::vector<std::string> rows;
    // A missing peak is printed as -1, which cannot be mistaken for the real peak 0 of job 0.
    ResultStore store = ResultStore::open_for_reading(path);
    store.for_each([&](const store::ResultRow &r) {
        rows.push_back(std::to_string(r.job.job) + " " + r.outcome.outcome + " " + std::to_string(r.outcome.deliveries) +
                       " " + std::to_string(r.outcome.memory_peak.value_or(-1)));
    });
    return rows;
}

// main_ is only a path: no database is there until a test or the merge makes one, which the tests
// of a missing main database depend on.
class Merge : public testing_support::ScratchFolder {
  protected:
    void SetUp() override {
        // The base set-up goes first, because main_ is built from its folder_.
        ScratchFolder::SetUp();
        main_ = folder_ / "r.sqlite";
    }

    // A database holding `record` (unless it holds one already) and the rows of `jobs`.
    void write_database(const std::string &path, const store::CampaignRecord &record, const std::vector<std::uint64_t> &jobs) {
        ResultStore store = ResultStore::open_for_writing(path);
        // Keeping an existing campaign lets a test call this again on the same path to let a shard
        // make progress.
        if (!store.campaign()) store.create_campaign(record);
        for (std::uint64_t job : jobs) store.add(row(job));
        store.commit();
    }
    // Shard I/2 with the jobs of that shard among the first `upto`.
    void write_shard(std::uint64_t number, std::uint64_t upto, const store::CampaignRecord &record) {
        std::vector<std::uint64_t> jobs;
        // Job numbers start at number - 1 and go up in twos: shard 2 with upto 4 gets jobs 1 and
        // 3, with upto 7 also job 5.
        for (std::uint64_t job = number - 1; job < upto; job += 2) jobs.push_back(job);
        write_database(shard_database_path(main_, {number, 2}), record, jobs);
    }

    std::string main_;
};

// Merges three times while shard 2 grows: first with part of its jobs, then with nothing new, then
// with its last job.
TEST_F(Merge, EveryRowArrivesOnceHoweverOftenItRuns) {
    write_database(main_, campaign_record("1/1"), {0});  // a job already merged earlier
    write_shard(1, job_count, campaign_record("1/2"));
    write_shard(2, 4, campaign_record("2/2"));  // still running: jobs 1 and 3 so far

    MergeReport first = merge_shards(main_);
    EXPECT_EQ(first.shard_files, 2u);
    EXPECT_EQ(first.added, 5u);  // 2, 4, 6 and 1, 3
    EXPECT_EQ(first.finished, 6u);
    EXPECT_EQ(first.job_count, job_count);

    MergeReport again = merge_shards(main_);
    // Both shards are read in full again, yet no row counts as added and the finished total stays
    // at 6.
    EXPECT_EQ(again.added, 0u);
    EXPECT_EQ(again.finished, 6u);

    // Offers jobs 1 and 3 again along with 5, the only job the main database still lacks.
    write_shard(2, job_count, campaign_record("2/2"));
    MergeReport last = merge_shards(main_);
    EXPECT_EQ(last.added, 1u);
    std::vector<std::string> expected;
    for (std::uint64_t job = 0; job < job_count; ++job) {
        store::ResultRow r = row(job);
        expected.push_back(std::to_string(job) + " " + r.outcome.outcome + " " + std::to_string(r.outcome.deliveries) +
                           " " + std::to_string(100 * job));
    }
    // Rows arrived as 0, then 2, 4, 6, then 1, 3 and last 5, so this also checks that they are
    // read back in job order. Comparing the whole list would reveal a duplicate or a changed row
    // too.
    EXPECT_EQ(rows_of(main_), expected);
}

TEST_F(Merge, AMissingMainDatabaseIsMadeFromTheShards) {
    write_shard(1, job_count, campaign_record("1/2"));
    write_shard(2, job_count, campaign_record("2/2"));
    EXPECT_EQ(merge_shards(main_).added, job_count);
    ResultStore store = ResultStore::open_for_reading(main_);
    ASSERT_TRUE(store.campaign());
    // The campaign was taken from shard 1/2, so its label must have been rewritten for the whole
    // campaign.
    EXPECT_EQ(store.campaign()->shard, "1/1");
    EXPECT_EQ(store.campaign()->definition, campaign_record("1/1").definition);
}

// Shard 2 is the bad one in each case and shard 1 is good, so a merge that copied while it checked
// would leave shard 1's rows in the main database.
TEST_F(Merge, RefusalsNameTheFileAndWriteNothing) {
    store::CampaignRecord other_fuel = campaign_record("2/2");
    other_fuel.fuel = 2000;
    store::CampaignRecord other_module = campaign_record("2/2");
    other_module.module_sha256 = std::string(64, 'b');
    struct Case {
        const char *name;
        store::CampaignRecord second_shard;
        const char *message;
    } cases[] = {
        {"other fuel", other_fuel, "holds a different campaign from"},
        {"other module", other_module, "(module_sha256 differ)"},
        {"wrong shard", campaign_record("1/2"), "holds shard 1/2, not the 2/2 its name says"},
    };
    for (const Case &c : cases) {
        // write_database keeps a campaign it finds, so a shard file left from the previous case
        // would hide this case's record.
        for (const fs::directory_entry &entry : fs::directory_iterator(folder_)) fs::remove(entry.path());
        // The main database has a campaign but no rows, so any row found after the refusal must
        // come from the merge.
        write_database(main_, campaign_record("1/1"), {});
        write_shard(1, job_count, campaign_record("1/2"));
        write_shard(2, job_count, c.second_shard);
        try {
            merge_shards(main_);
            ADD_FAILURE() << c.name << ": merged";
        } catch (const store::StoreError &error) {
            std::string message = error.what();
            // The message has to name the shard at fault, not just the main database.
            EXPECT_NE(message.find(main_ + ".shard-2-of-2"), std::string::npos) << c.name << ": " << message;
            EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
        }
        EXPECT_TRUE(rows_of(main_).empty()) << c.name;
    }
}

TEST_F(Merge, NothingToMergeFromIsAnErrorThatCreatesNothing) {
    // The merge throws before it opens the main database for writing, which is why the file must
    // still be absent afterwards.
    EXPECT_THROW(merge_shards(main_), store::StoreError);
    EXPECT_FALSE(fs::exists(main_));
}

TEST(ShardsWithMissingJobs, AreThoseNotAllFinished) {
    // Job j belongs to shard j % shards + 1. With 7 jobs and 3 shards, shard 1 has 0, 3 and 6,
    // shard 2 has 1 and 4, and shard 3 has 2 and 5.
    struct Case {
        std::vector<std::uint64_t> finished;
        std::uint64_t jobs, shards;
        std::vector<std::uint64_t> missing;
    } cases[] = {
        {{}, 7, 3, {1, 2, 3}},
        {{0, 1, 2, 3, 4, 5, 6}, 7, 3, {}},
        {{0, 3, 6, 2, 5}, 7, 3, {2}},    // shard 2 holds jobs 1 and 4
        {{0, 3, 1, 4, 2}, 7, 3, {1, 3}}, // job 6 of shard 1 and job 5 of shard 3 missing
        {{0, 1}, 2, 4, {}},              // shards 3 and 4 are empty
        {{0, 1, 9}, 3, 3, {3}},          // a number beyond the campaign counts for nothing
    };
    for (const Case &c : cases) EXPECT_EQ(shards_with_missing_jobs(c.finished, c.jobs, c.shards), c.missing);
}

}  // namespace
}  // namespace vorn::cluster
