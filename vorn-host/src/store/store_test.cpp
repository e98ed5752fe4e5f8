// The result database against real SQLite: rows read back as written,
// commits that survive a killed writer, and the files it must refuse.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "store/result_store.hpp"

namespace vorn::store {
namespace {

// Gives each test a database path of its own and clears the files there before and after it. The
// tests write through ResultStore, then look at the result through a second store or a plain
// SQLite connection.
class StoreTest : public ::testing::Test {
  public:
    void SetUp() override {
        // The process id and the test's name keep parallel test processes off each other's files.
        path = ::testing::TempDir() + "store_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".sqlite";
        remove_database();
    }
    void TearDown() override { remove_database(); }
    void remove_database() {
        // Write-ahead logging keeps its state in two files beside the database, and these must go
        // with it. Removing a file that does not exist is no error.
        for (const char *suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
    }

    // Runs SQL on its own connection, as another process would.
    void sql(const std::string &statement) {
        // ASSERT_EQ returns from this helper only, so the calling test goes on after a failure
        // here.
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }

    std::string path;
};

CampaignRecord campaign_record() {
    CampaignRecord record;
    record.definition = R"({"fuel":5})";
    record.started_at = "2026-01-01T00:00:00Z";
    record.host = "node1";
    record.vorn_version = "v1";
    record.module_path = "/m.so";
    record.module_sha256 = std::string(64, 'a');
    record.fuel = 5;
    record.job_count = 10;
    record.shard = "2/3";
    return record;
}

// The numbers fit together: the ratio counts thousandths of a clause per variable, so 20 variables
// at 4267 give 85.34, cut to 85 clauses.
ResultRow generated_row(std::uint64_t job) {
    ResultRow row;
    row.job.job = job;
    row.job.seed = std::string(64, '1');
    row.job.num_variables = 20;
    row.job.clauses_to_variables_ratio = 4267;
    row.job.instance = job % 3;
    row.job.num_clauses = 85;
    row.outcome.outcome = "returned_success";
    row.outcome.deliveries = 2;
    row.outcome.last_verified = true;
    row.outcome.fuel_used = 116740;
    row.outcome.runtime_signature = 0xfedcba9876543210u;  // past the signed range
    row.outcome.memory_current = 0;
    row.outcome.memory_total = 6464;
    row.outcome.memory_peak = 5420;
    row.outcome.wall_seconds = 0.25;
    row.outcome.finished_at = "2026-01-01T00:00:01Z";
    return row;
}

// The counterpart of generated_row: a job read from a file whose call died by a signal. It leaves
// out the seed, the size and the verification result, so that absent values make the trip through
// the database too.
ResultRow crashed_file_row(std::uint64_t job) {
    ResultRow row;
    row.job.job = job;
    row.job.generated = false;
    row.job.path = "/data/uf20.cnf";
    row.job.file_sha256 = std::string(64, 'b');
    row.outcome.outcome = "killed_by_signal";
    row.outcome.signal = 11;
    row.outcome.message = "";
    row.outcome.check_answer = "unsatisfiable";
    row.outcome.wall_seconds = 1.5;
    row.outcome.finished_at = "2026-01-01T00:00:02Z";
    return row;
}

// Compares most of a row, but not job.instance nor the outcome's message, memory_current and
// finished_at; a test that depends on those must check them itself.
void expect_same(const ResultRow &a, const ResultRow &b) {
    EXPECT_EQ(a.job.job, b.job.job);
    EXPECT_EQ(a.job.generated, b.job.generated);
    EXPECT_EQ(a.job.seed, b.job.seed);
    EXPECT_EQ(a.job.num_variables, b.job.num_variables);
    EXPECT_EQ(a.job.clauses_to_variables_ratio, b.job.clauses_to_variables_ratio);
    EXPECT_EQ(a.job.path, b.job.path);
    EXPECT_EQ(a.job.file_sha256, b.job.file_sha256);
    EXPECT_EQ(a.job.num_clauses, b.job.num_clauses);
    EXPECT_EQ(a.outcome.outcome, b.outcome.outcome);
    EXPECT_EQ(a.outcome.deliveries, b.outcome.deliveries);
    EXPECT_EQ(a.outcome.last_verified, b.outcome.last_verified);
    EXPECT_EQ(a.outcome.fuel_used, b.outcome.fuel_used);
    EXPECT_EQ(a.outcome.runtime_signature, b.outcome.runtime_signature);
    EXPECT_EQ(a.outcome.memory_total, b.outcome.memory_total);
    EXPECT_EQ(a.outcome.memory_peak, b.outcome.memory_peak);
    EXPECT_EQ(a.outcome.signal, b.outcome.signal);
    EXPECT_EQ(a.outcome.check_answer, b.outcome.check_answer);
    EXPECT_EQ(a.outcome.wall_seconds, b.outcome.wall_seconds);
}

// Job 7 is added before job 2, yet must come back after it. The third add repeats job 7 with
// different contents, so finding the crashed row there shows that the first result wins.
TEST_F(StoreTest, RowsReadBackAsWrittenInJobOrder) {
    {
        ResultStore store = ResultStore::open_for_writing(path);
        EXPECT_FALSE(store.campaign());
        store.create_campaign(campaign_record());
        store.add(crashed_file_row(7));
        store.add(generated_row(2));
        store.add(generated_row(7));  // already there: left as it is
        store.commit();
    }
    ResultStore store = ResultStore::open_for_reading(path);
    auto campaign = store.campaign();
    ASSERT_TRUE(campaign);
    EXPECT_EQ(campaign->shard, "2/3");
    EXPECT_EQ(campaign->job_count, 10u);
    std::vector<ResultRow> rows;
    store.for_each([&](const ResultRow &row) { rows.push_back(row); });
    ASSERT_EQ(rows.size(), 2u);
    expect_same(rows[0], generated_row(2));
    expect_same(rows[1], crashed_file_row(7));
    // An absent value must come back as absent, not as false or 0.
    EXPECT_FALSE(rows[1].outcome.last_verified);
    EXPECT_FALSE(rows[1].job.num_variables);
    // The upper end is exclusive: job 7 is finished, but the range from 0 to 7 yields just job 2.
    EXPECT_EQ(store.finished_between(0, 7), std::vector<std::uint64_t>{2});
    EXPECT_EQ(store.finished_count(), 2u);
}

TEST_F(StoreTest, AKilledWriterLosesOnlyWhatItHadNotCommitted) {
    // The temporary store is closed at the end of this statement, before the fork, because an
    // SQLite connection must not be carried into a child process.
    ResultStore::open_for_writing(path).create_campaign(campaign_record());
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ResultStore store = ResultStore::open_for_writing(path);
        for (std::uint64_t job = 0; job < 5; ++job) store.add(generated_row(job));
        store.commit();
        for (std::uint64_t job = 5; job < 9; ++job) store.add(generated_row(job));
        // _exit runs no destructors, so nothing can commit or roll back jobs 5 to 8 on the way
        // out.
        _exit(0);  // dies inside its transaction, as under kill -9
    }
    int status = 0;
    waitpid(child, &status, 0);
    ResultStore store = ResultStore::open_for_writing(path);
    // Jobs 0 to 4 were committed and remain. Adding job 5 afterwards shows that the dead writer
    // left no lock and no half-written row in the way, which makes six.
    EXPECT_EQ(store.finished_between(0, 10), (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));
    store.add(generated_row(5));
    store.commit();
    EXPECT_EQ(store.finished_count(), 6u);
}

// The WAL setting is stored in the database file, so a plain connection that asks for the mode
// sees what ResultStore chose.
TEST_F(StoreTest, UsesWriteAheadLogging) {
    ResultStore::open_for_writing(path).create_campaign(campaign_record());
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt *mode = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &mode, nullptr);
    ASSERT_EQ(sqlite3_step(mode), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(mode, 0)), "wal");
    sqlite3_finalize(mode);
    sqlite3_close(db);
}

// Each case starts from no file, builds its own wrong one, and must fail with a message that tells
// the cases apart.
TEST_F(StoreTest, RefusesFilesThatAreNotItsDatabase) {
    const struct {
        const char *name;
        std::function<void(StoreTest &)> make;
        const char *message;
    } cases[] = {
        {"another program's database", [](StoreTest &t) { t.sql("CREATE TABLE things(a)"); }, "is not a vorn result database"},
        {"a text file", [](StoreTest &t) { std::ofstream(t.path) << "hello, this is not a database at all\n"; },
         "file is not a database"},
        {"a newer schema",
         [](StoreTest &t) {
             // This makes a valid database first, so that the version number is the one thing
             // wrong with it.
             ResultStore::open_for_writing(t.path);
             t.sql("PRAGMA user_version=2");
         },
         "has schema version 2; this vorn reads version 1"},
    };
    for (const auto &c : cases) {
        remove_database();
        c.make(*this);
        try {
            ResultStore::open_for_writing(path);
            ADD_FAILURE() << c.name << ": opened";
        } catch (const StoreError &error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << c.name << ": " << error.what();
        }
    }
}

TEST_F(StoreTest, LockedOrUnreachableDatabaseFailsAtTheFirstWrite) {
    EXPECT_THROW(ResultStore::open_for_writing("/nonexistent/folder/r.sqlite"), StoreError);
    ResultStore::open_for_writing(path).create_campaign(campaign_record());
    sqlite3 *holder = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    // Opening works in spite of the exclusive transaction, because in WAL mode a writer does not
    // block readers. The conflict shows at the first write.
    ResultStore store = ResultStore::open_for_writing(path);
    try {
        store.add(generated_row(1));
        store.commit();
        ADD_FAILURE() << "wrote past the lock";
    } catch (const StoreError &error) {
        EXPECT_NE(std::string(error.what()).find("database is locked"), std::string::npos) << error.what();
        // The same store is used again below, so the failed transaction has to be dropped first.
        // The final count of 1 shows that the failed attempt left no row behind.
        store.abandon();
    }
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    store.add(generated_row(1));
    store.commit();
    EXPECT_EQ(store.finished_count(), 1u);
}

}  // namespace
}  // namespace vorn::store
