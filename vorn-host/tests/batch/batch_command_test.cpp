// `vorn batch` and `vorn report` end to end: every way a call ends recorded
// as a result, jobs identical to `vorn run`'s, resumption after kill -9,
// shards that add up to the campaign, and bad input refused before any work.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>
#include <tuple>

#include "command.hpp"
#include "compressed.hpp"
#include "proc_file.hpp"
#include "store/result_store.hpp"
#include "target_program.hpp"

// POSIX leaves this declaration to the program; the spawned commands get the test's own
// environment through it.
extern char **environ;

namespace vorn::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The build passes in both paths as macros, so the tests run the freshly built command rather than
// an installed one.
const std::string vorn = VORN_BINARY_DIR "/bin/vorn";
const std::string acts_module = VORN_ACTS_MODULE_PATH;

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Runs the real command in a folder made for one test. Most tests start a campaign with batch,
// then check it twice: through the JSON of vorn report and by reading the rows with ResultStore.
class BatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = fs::path(::testing::TempDir()) /
                 ("batch_" + std::to_string(getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder left by an earlier process with the same id would otherwise bring in an old
        // database, and the campaign would resume instead of starting.
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    std::string db(const std::string &name = "r.sqlite") const { return (folder / name).string(); }

    // Takes the arguments without the leading "batch", which is put in front here. Command lines
    // that already hold the program and that word must have them taken off first.
    CommandResult batch(std::vector<std::string> args) {
        args.insert(args.begin(), "batch");
        return run_command(vorn, args);
    }

    json report_json(const std::string &database) {
        CommandResult report = run_command(vorn, {"report", database, "--json"});
        // EXPECT_EQ rather than ASSERT_EQ, which cannot be used in a function that returns a
        // value. If the report failed without printing JSON, parse throws and the test fails
        // there.
        EXPECT_EQ(report.exit_status, 0) << report.err;
        return json::parse(report.out);
    }

    fs::path folder;
};

// What must agree between two runs of one job: all but fuel, signature and time,
// which follow the randomly keyed hash map inside the search.
using JobFacts = std::tuple<std::string, std::uint64_t, std::optional<bool>, std::optional<std::int64_t>,
                            std::optional<std::int64_t>, std::optional<std::int64_t>, std::string>;

// Gathers the jobs of several databases into one map keyed by job number, so that a set of shards
// can be compared with a single run by map equality.
std::map<std::uint64_t, JobFacts> job_facts(const std::vector<std::string> &databases) {
    std::map<std::uint64_t, JobFacts> facts;
    for (const auto &path : databases) {
        store::ResultStore store = store::ResultStore::open_for_reading(path);
        store.for_each([&](const store::ResultRow &row) {
            const auto &o = row.outcome;
            // emplace leaves an existing entry alone and says so through its second value, which
            // is how a job run by two shards is noticed.
            bool fresh = facts.emplace(row.job.job, JobFacts{o.outcome, o.deliveries, o.last_verified, o.memory_current,
                                                             o.memory_total, o.memory_peak, row.job.seed})
                             .second;
            EXPECT_TRUE(fresh) << "job " << row.job.job << " is in two databases";
        });
    }
    return facts;
}

// The module picks its act from the number of variables, so sizes 1 to 7 produce seven different
// endings in one campaign. Ratio 0 gives instances without clauses, which any assignment
// satisfies, so whether a model counts depends on its delivery alone. The campaign itself must
// still exit with 0.
TEST_F(BatchTest, EveryWayACallEndsIsAResultAndTheCampaignGoesOn) {
    CommandResult run = batch({"--module", acts_module, "--variables", "1..7", "--ratios", "0", "--timeout", "0.3",
                               "--jobs", "3", "--output", db()});
    // Size 4 loops until the 0.3 second timeout ends it; the other acts end by themselves, size 6
    // after a pause of 30 ms.
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_TRUE(contains(run.err, "7/7 jobs")) << run.err;
    json totals = report_json(db())["totals"];
    // The categories below add up to this: 1 + 1 + 1 + 1 + 1 + 2 = 7.
    EXPECT_EQ(totals["instances"], 7);
    EXPECT_EQ(totals["verified_models"], 1);  // 6: the model of an instance without clauses
    EXPECT_EQ(totals["no_model"], 1);         // 7: returns without a delivery
    EXPECT_EQ(totals["errors"], 1);
    EXPECT_EQ(totals["out_of_fuel"], 1);
    EXPECT_EQ(totals["timeouts"], 1);
    EXPECT_EQ(totals["crashes"], 2);  // a signal and an early exit

    store::ResultStore store = store::ResultStore::open_for_reading(db());
    std::map<std::uint64_t, store::OutcomeRecord> outcomes;
    // There is one instance of each size, so the number of variables can serve as the key.
    store.for_each([&](const store::ResultRow &row) { outcomes[*row.job.num_variables] = row.outcome; });
    EXPECT_EQ(outcomes[1].message, "size fixture failed");
    EXPECT_EQ(outcomes[2].signal, SIGSEGV);
    // The module leaves with VORN_OUT_OF_FUEL_STATUS here. The row keeps that raw status even
    // though the report counts the job as out of fuel, not as a crash.
    EXPECT_EQ(outcomes[3].exit_status, 87);
    EXPECT_EQ(outcomes[3].runtime_signature, 0x1234u);
    EXPECT_EQ(outcomes[5].exit_status, 3);
    // The module reports 64 bytes for each variable, 384 in all for size 6.
    EXPECT_EQ(outcomes[6].memory_total, 64 * 6);
    // The module takes 100 units per variable off its fuel counter, so size 6 uses 600 of whatever
    // it was given.
    EXPECT_EQ(outcomes[6].fuel_used, 600);
}

// Runs the same 30 jobs twice, once on a pseudo-terminal and once with stderr captured, because
// the progress display depends on where it is written.
TEST_F(BatchTest, ProgressIsOneLineRedrawnOnATerminalAndPlainOtherwise) {
    if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "script is not installed (Debian package bsdutils)";
    // script takes the command as a single string for a shell, so the words are joined here
    // instead of being passed as a list.
    std::string command = target_shell_words(vorn) + " batch --module " + acts_module +
                          " --variables 6 --ratios 0 --instances 30 --jobs 2 --output " + db("tty.sqlite");
    // script gives the command a terminal and copies what it writes there.
    CommandResult on_terminal = run_command("/usr/bin/script", {"-qec", command, "/dev/null"});
    ASSERT_EQ(on_terminal.exit_status, 0) << on_terminal.err;
    // The carriage return goes back to the start of the line and the escape sequence clears it to
    // the end, so each redraw replaces the last one.
    EXPECT_TRUE(contains(on_terminal.out, "\r\033[K0/30 jobs")) << on_terminal.out;
    // The line is erased before the summary, which stands on a line of its own.
    EXPECT_TRUE(contains(on_terminal.out, "\r\033[Kvorn batch: 30/30 jobs")) << on_terminal.out;
    CommandResult plain = batch({"--module", acts_module, "--variables", "6", "--ratios", "0", "--instances", "30",
                                 "--jobs", "2", "--output", db()});
    ASSERT_EQ(plain.exit_status, 0);
    EXPECT_FALSE(contains(plain.err, "\033[")) << plain.err;
    // One newline means that the summary is the single line printed when stderr is not a terminal.
    EXPECT_EQ(std::count(plain.err.begin(), plain.err.end(), '\n'), 1) << plain.err;
}

// Replays each recorded job through vorn run, using nothing but the seed and the track stored in
// its row. This proves that a row is enough to reproduce its job. Fuel, signature and time are
// left out of the comparison, as they differ between runs.
TEST_F(BatchTest, AJobIsWhatVornRunReportsForItsInstance) {
    ASSERT_EQ(batch({"--variables", "20,30", "--ratios", "3000..5000:2000", "--instances", "3", "--quiet", "--output", db()})
                  .exit_status,
              0);
    store::ResultStore store = store::ResultStore::open_for_reading(db());
    int compared = 0;
    store.for_each([&](const store::ResultRow &row) {
        // The track is rebuilt in the form vorn run accepts, with the ratio in thousandths: 20
        // variables at 3000 are asked for as num_variables=20,clauses_to_variables_ratio=3000.
        std::string track = "num_variables=" + std::to_string(*row.job.num_variables) +
                            ",clauses_to_variables_ratio=" + std::to_string(row.job.clauses_to_variables_ratio);
        CommandResult single = run_command(vorn, {"run", "--seed", row.job.seed, "--track", track, "--json"});
        json report = json::parse(single.out);
        EXPECT_EQ(report["outcome"], row.outcome.outcome);
        EXPECT_EQ(report["deliveries"]["count"], row.outcome.deliveries);
        EXPECT_EQ(report["deliveries"]["last_satisfies"], *row.outcome.last_verified);
        EXPECT_EQ(report["memory"]["total"], *row.outcome.memory_total);
        EXPECT_EQ(report["memory"]["peak"], *row.outcome.memory_peak);
        EXPECT_EQ(report["instance"]["num_clauses"], *row.job.num_clauses);
        ++compared;
    });
    // 2 sizes, 2 ratios (3000 and 5000, from the step of 2000) and 3 instances make 12. Without
    // this count, a database with no rows would pass.
    EXPECT_EQ(compared, 12);
}

TEST_F(BatchTest, TheHyperparameterTextReachesEveryCall) {
    // The module reads the text and fails on a malformed one: every job is then its error.
    std::string text_file = (folder / "hyperparameters.json").string();
    // The JSON stops after the colon, so no parser can accept it. The temporary stream is closed
    // at the end of the statement, before the command reads the file.
    std::ofstream(text_file) << "{\"depth\": ";
    CommandResult run = batch({"--variables", "20", "--ratios", "4000", "--instances", "3", "--hyperparameters-file",
                               text_file, "--quiet", "--output", db()});
    // A campaign whose jobs all failed has still done its work, so it exits with 0; the failures
    // show in the totals.
    ASSERT_EQ(run.exit_status, 0) << run.err;
    json totals = report_json(db())["totals"];
    EXPECT_EQ(totals["errors"], 3);
    store::ResultStore store = store::ResultStore::open_for_reading(db());
    // The text is kept exactly as given, malformed or not, so that a resumed campaign can pass on
    // the same bytes.
    EXPECT_EQ(json::parse(store.campaign()->definition)["hyperparameters"], "{\"depth\": ");
    store.for_each([](const store::ResultRow &row) {
        EXPECT_EQ(row.outcome.message, "Panic occurred calling solve_challenge");
    });

    // "-" is standard input, and the campaign keeps the text read from it.
    CommandResult piped = run_command(vorn, {"batch", "--variables", "20", "--ratios", "4000", "--instances", "1",
                                             "--hyperparameters-file", "-", "--quiet", "--output", db("piped.sqlite")},
                                      text_file);
    ASSERT_EQ(piped.exit_status, 0) << piped.err;
    // The definition holds the text itself and not "-", since standard input could not be read
    // again on a later resume.
    EXPECT_EQ(json::parse(store::ResultStore::open_for_reading(db("piped.sqlite")).campaign()->definition)["hyperparameters"],
              "{\"depth\": ");
}

// Ratio 3000 gives mostly satisfiable instances and 6000 mostly unsatisfiable ones, so the
// solver's answers can be expected to cover both kinds.
TEST_F(BatchTest, AnExternalSolverSplitsTheJobsWithoutAModel) {
    if (!fs::exists("/usr/bin/minisat")) GTEST_SKIP() << "minisat is not installed (Debian package minisat)";
    CommandResult run = batch({"--variables", "20", "--ratios", "3000,6000", "--instances", "8", "--check-with", "minisat",
                               "--quiet", "--output", db()});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    store::ResultStore store = store::ResultStore::open_for_reading(db());
    int unsatisfiable = 0;
    store.for_each([&](const store::ResultRow &row) {
        // Each row must carry an answer, including rows where the module found a model.
        // ASSERT_TRUE leaves the lambda before the empty value is dereferenced.
        ASSERT_TRUE(row.outcome.check_answer);
        // A model the host verified is a model: the solver must agree.
        if (row.outcome.last_verified.value_or(false)) EXPECT_EQ(*row.outcome.check_answer, "satisfiable");
        // The comparison adds 1 when it holds and 0 when it does not.
        unsatisfiable += *row.outcome.check_answer == "unsatisfiable";
    });
    EXPECT_GT(unsatisfiable, 0);  // 6 clauses per variable is far past the threshold
    json totals = report_json(db())["totals"];
    const json &split = totals["no_model_by_check"];
    // The split covers the jobs that ended without a verified model, whatever the reason, so its
    // three parts must add up to the five categories on the right.
    EXPECT_EQ(split["satisfiable"].get<int>() + split["unsatisfiable"].get<int>() + split["unknown"].get<int>(),
              totals["no_model"].get<int>() + totals["errors"].get<int>() + totals["out_of_fuel"].get<int>() +
                  totals["timeouts"].get<int>() + totals["crashes"].get<int>());
    EXPECT_TRUE(contains(run_command(vorn, {"report", db()}).out, "no model (sat/unsat/unknown)"));
}

// Runs one campaign of 5 jobs to its end, then gives it again in three ways: quietly, with its
// full options and through --resume. None of them may fail for lack of work. A campaign with other
// settings must be turned away.
TEST_F(BatchTest, RunningAgainRunsOnlyWhatIsMissingAndRefusesAnotherCampaign) {
    std::vector<std::string> campaign = {"--variables", "20", "--ratios", "4000", "--instances", "5", "--output", db()};
    ASSERT_EQ(batch(campaign).exit_status, 0);
    std::vector<std::string> quiet = campaign;
    quiet.push_back("--quiet");
    CommandResult silent = batch(quiet);
    EXPECT_EQ(silent.exit_status, 0);
    // With --quiet and nothing left to do, not even the summary line appears.
    EXPECT_EQ(silent.err, "");
    CommandResult again = batch(campaign);
    EXPECT_EQ(again.exit_status, 0) << again.err;
    EXPECT_TRUE(contains(again.err, "5/5 jobs")) << again.err;
    EXPECT_TRUE(contains(again.err, "(0 run now)")) << again.err;
    // Only the database is named here; the campaign comes from the definition stored in it.
    CommandResult resumed = batch({"--resume", db()});
    EXPECT_EQ(resumed.exit_status, 0) << resumed.err;

    CommandResult refused =
        batch({"--variables", "20", "--ratios", "4000", "--instances", "6", "--fuel", "5000", "--output", db()});
    EXPECT_EQ(refused.exit_status, 1);
    // The message lists each setting that differs, so a changed instance count and a changed fuel
    // limit must both appear.
    EXPECT_TRUE(contains(refused.err, "holds a different campaign")) << refused.err;
    EXPECT_TRUE(contains(refused.err, "instances: 5 in the database, 6 now")) << refused.err;
    // 9223372036854775807 is the largest signed 64-bit value, which is recorded when no --fuel is
    // given.
    EXPECT_TRUE(contains(refused.err, "fuel: 9223372036854775807 in the database, 5000 now")) << refused.err;
    // The refusal must leave the five existing results untouched.
    EXPECT_EQ(report_json(db())["totals"]["instances"], 5);
}

// Starts a command without waiting for it, so that the test can signal it while it runs. The
// caller must check that the returned id is positive and reap the process with waitpid. Its stderr
// is thrown away to keep the test's output readable.
pid_t spawn_quietly(const std::vector<std::string> &args) {
    std::vector<std::string> words = target_command_line(args[0], {args.begin() + 1, args.end()});
    std::vector<char *> argv;
    // posix_spawn wants pointers to non-const characters but does not change the text. The
    // pointers lead into words, which must stay alive and unchanged until the spawn returns.
    for (const auto &word : words) argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

std::int64_t integrity_problems(const std::string &path) {
    sqlite3 *db = nullptr;
    sqlite3_open(path.c_str(), &db);
    std::string result;
    sqlite3_exec(
        db, "PRAGMA integrity_check",
        [](void *into, int, char **values, char **) {
            *static_cast<std::string *>(into) += values[0];
            return 0;
        },
        &result, nullptr);
    sqlite3_close(db);
    return result == "ok" ? 0 : 1;
}

// Jobs committed so far, read as another process reads them; 0 while there is no database yet.
std::int64_t committed_jobs(const std::string &path) {
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite can allocate a handle even when opening fails, so it is closed on this path as
        // well.
        sqlite3_close(db);
        return 0;
    }
    std::int64_t count = 0;
    sqlite3_stmt *select = nullptr;
    // Preparing fails as long as the table has not been created, and the count then stays 0. That
    // lets the caller poll from the moment the process starts.
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM outcomes", -1, &select, nullptr) == SQLITE_OK &&
        sqlite3_step(select) == SQLITE_ROW) {
        count = sqlite3_column_int64(select, 0);
    }
    // Finalizing a null statement does nothing, so this line also serves the case where prepare
    // failed.
    sqlite3_finalize(select);
    sqlite3_close(db);
    return count;
}

TEST_F(BatchTest, KillNineLosesOnlyTheRunningJobsAndTheRestResumes) {
    // 100 jobs of 30 ms on 2 workers: about 1.5 seconds; killed once the first results are committed.
    std::vector<std::string> campaign = {vorn, "batch", "--module", acts_module, "--variables", "6", "--ratios", "0",
                                         "--instances", "100", "--jobs", "2", "--output", db()};
    // Started without waiting, because the kill has to land while the campaign is running.
    pid_t pid = spawn_quietly(campaign);
    ASSERT_GT(pid, 0);
    // Waits at most about 5 seconds, 500 turns of 10 ms. If nothing has been committed by then,
    // the check that some jobs were kept fails below.
    for (int waited = 0; waited < 500 && committed_jobs(db()) == 0; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    // Reaping the process makes sure it is gone before the database is examined.
    waitpid(pid, nullptr, 0);

    EXPECT_EQ(integrity_problems(db()), 0);
    std::uint64_t kept = store::ResultStore::open_for_reading(db()).finished_count();
    // Both bounds matter: 0 would mean that nothing had been committed before the kill, and 100
    // that the campaign had finished and there was nothing to resume.
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, 100u);
    // Until it is finished the report says the campaign is incomplete.
    EXPECT_EQ(report_json(db())["campaign"]["complete"], false);
    EXPECT_TRUE(contains(run_command(vorn, {"report", db()}).out, " of 100 jobs of the campaign are done; the campaign is incomplete"));
    // Takes off the program and the word "batch", which the helper adds again.
    campaign.erase(campaign.begin(), campaign.begin() + 2);
    CommandResult resumed = batch(campaign);
    ASSERT_EQ(resumed.exit_status, 0) << resumed.err;
    // Just the missing jobs are run: if 12 had been kept, the summary would have to say 88 run
    // now.
    EXPECT_TRUE(contains(resumed.err, "(" + std::to_string(100 - kept) + " run now)")) << resumed.err;
    json totals = report_json(db())["totals"];
    EXPECT_EQ(totals["instances"], 100);
    // Size 6 delivers a correct model for each job, so 100 verified models show that no job was
    // lost across the kill.
    EXPECT_EQ(totals["verified_models"], 100);
    EXPECT_TRUE(contains(run_command(vorn, {"report", db()}).out, "all 100 jobs of the campaign are done"));
}

// Processes (workers and their calls are forks of vorn batch) whose command
// line holds `text`, as /proc lists them now.
int processes_naming_now(const std::string &text) {
    // Matching by command line finds the forked children too, since a fork keeps the command line
    // of its parent. The text has to lie within one argument, because /proc separates arguments
    // with zero bytes; a database path does.
    int found = 0;
    for (const auto &entry : fs::directory_iterator("/proc")) {
        if (contains(proc_file_text(entry.path() / "cmdline"), text)) ++found;
    }
    return found;
}

// The same, given a moment to end.
int processes_naming(const std::string &text) {
    int found = processes_naming_now(text);
    // Up to 50 turns of 20 ms, about one second, and it stops as soon as none is left. The last
    // count is returned, so a process that stays on still makes the caller's check fail.
    for (int attempt = 0; attempt < 50 && found != 0; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        found = processes_naming_now(text);
    }
    return found;
}

TEST_F(BatchTest, AnInterruptRecordsNoRunningJobAndAnEmptyCampaignMayBeReplaced) {
    // Calls that never end: the interrupt must not be recorded as their crash.
    std::vector<std::string> hanging = {vorn, "batch", "--module", acts_module, "--variables", "4", "--ratios", "0",
                                        "--instances", "3", "--jobs", "2", "--output", db()};
    // stderr goes to a file because this test has to send a signal during the run and read the
    // messages afterwards.
    std::string err_path = (folder / "err.txt").string();
    std::vector<std::string> words = target_command_line(hanging[0], {hanging.begin() + 1, hanging.end()});
    std::vector<char *> argv;
    // The words are modifiable here, so data() gives the pointer type that posix_spawn needs
    // without a cast.
    for (auto &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Interrupted once both workers run their calls (vorn batch, two workers, two
    // calls): its handlers are set up before the first worker is forked. A fixed
    // wait lost that race on a slow machine, or under emulation.
    for (int waited = 0; waited < 3000 && processes_naming_now(db()) < 5; ++waited) {
        // Gives up after 3000 turns of 10 ms, about 30 seconds, and sends the interrupt anyway.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    // The command must catch the signal and exit by itself; dying from it would leave no exit
    // status to check.
    ASSERT_TRUE(WIFEXITED(status));
    // The shell's convention for a signal: SIGINT is 2, so the status is 130.
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
    // The calls go with it: no process whose command line names the database is left.
    EXPECT_EQ(processes_naming(db()), 0);
    std::ifstream err_file(err_path);
    std::string err((std::istreambuf_iterator<char>(err_file)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(contains(err, "Error: interrupted: 0 of 3 jobs are done")) << err;
    // The two calls that were running are not counted as crashes or timeouts: the database holds
    // the campaign but no results.
    EXPECT_EQ(store::ResultStore::open_for_reading(db()).finished_count(), 0u);

    CommandResult other = batch({"--module", acts_module, "--variables", "8", "--ratios", "0", "--quiet", "--output", db()});
    // A different campaign is accepted on the same database because it holds no results that the
    // change could mix up. With finished jobs in it, the database would refuse.
    EXPECT_EQ(other.exit_status, 0) << other.err;
    // Size 8 matches none of the module's special acts, so the module delivers its model at once.
    EXPECT_EQ(report_json(db())["totals"]["verified_models"], 1);
}

// One run per database: a second one is refused at once, naming the first,
// while reading, merging and other databases (a shard's, say) stay free.
TEST_F(BatchTest, ASecondRunOnTheSameDatabaseIsRefusedUntilTheFirstEnds) {
    // Calls that do not end keep the first run going until it is stopped (the
    // timeout only bounds a second run that was wrongly let in).
    std::vector<std::string> hanging = {vorn, "batch", "--module", acts_module, "--variables", "4", "--ratios", "0",
                                        "--instances", "3", "--jobs", "2", "--timeout", "10", "--output", db()};
    // The same path that RunLock::path_for gives.
    const std::string lock = db() + ".lock";
    auto start_first = [&] {
        pid_t pid = spawn_quietly(hanging);
        // Its campaign is claimed once the report can read it.
        for (int waited = 0; waited < 1000; ++waited) {
            // The report fails as long as there is no database with a campaign in it, so its first
            // success shows that the run has got that far.
            if (run_command(vorn, {"report", db(), "--json"}).exit_status == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return pid;
    };
    pid_t first = start_first();
    ASSERT_GT(first, 0);
    // The text stops before the host name, which depends on the machine; the process id is known
    // from the spawn.
    const std::string refusal =
        "Error: " + db() + " is in use by another vorn batch (process " + std::to_string(first) + " on ";
    std::vector<std::string> again(hanging.begin() + 2, hanging.end());
    // The same campaign given in full and a --resume must both be refused, since either would run
    // the missing jobs a second time.
    for (const std::vector<std::string> &second : {again, std::vector<std::string>{"--resume", db()}}) {
        CommandResult refused = batch(second);
        EXPECT_EQ(refused.exit_status, 1) << second.front();
        EXPECT_TRUE(contains(refused.err, refusal)) << refused.err;
    }
    // The refused runs must leave the first one's lock file in place: RunLock::acquire closes its
    // own descriptor on refusal and does not remove the file.
    EXPECT_TRUE(fs::exists(lock));
    CommandResult report = run_command(vorn, {"report", db()});
    EXPECT_EQ(report.exit_status, 0) << report.err;
    // The report reads the database while the first run holds the lock, and shows no finished job
    // because the calls are still hanging.
    EXPECT_TRUE(contains(report.out, "0 of 3 jobs of the campaign are done")) << report.out;
    CommandResult merged = run_command(vorn, {"batch", "merge", db()});
    // Merging a database without any shards beside it succeeds, even while that database is in
    // use.
    EXPECT_EQ(merged.exit_status, 0) << merged.err;
    // Shards write databases of their own, each under its own lock, and merge as before.
    const std::string quick = db("quick.sqlite");
    for (const char *shard : {"1/2", "2/2"}) {
        // The names follow the pattern under which merge looks for shards: for "1/2" the suffix is
        // ".shard-1-of-2".
        std::string name = quick + ".shard-" + std::string(1, shard[0]) + "-of-2";
        CommandResult part = batch({"--module", acts_module, "--variables", "6", "--ratios", "0", "--instances", "4",
                                    "--shard", shard, "--quiet", "--output", name});
        EXPECT_EQ(part.exit_status, 0) << part.err;
    }
    CommandResult quick_merge = run_command(vorn, {"batch", "merge", quick});
    EXPECT_EQ(quick_merge.exit_status, 0) << quick_merge.err;
    // Merge is given the base name alone and finds both shard files from it.
    EXPECT_TRUE(contains(quick_merge.out, "merged 2 shard databases")) << quick_merge.out;

    // Stopped, the first run takes its lock file with it.
    kill(first, SIGTERM);
    waitpid(first, nullptr, 0);
    // SIGTERM lets the command end in order, so RunLock::release gets to remove the file. After
    // SIGKILL no code of the process runs.
    EXPECT_FALSE(fs::exists(lock));
    // Killed, it leaves the file behind but not the lock: the kernel released it with the process.
    first = start_first();
    ASSERT_GT(first, 0);
    kill(first, SIGKILL);
    waitpid(first, nullptr, 0);
    CommandResult after = batch({"--module", acts_module, "--variables", "6", "--ratios", "0", "--quiet", "--output", db()});
    // This run may open a lock file that already exists. What counts is whether the kernel grants
    // the lock on it, so a leftover file does not block the run.
    EXPECT_EQ(after.exit_status, 0) << after.err;
    EXPECT_EQ(report_json(db())["totals"]["verified_models"], 1);
    // The last run removes the lock file as it ends, even if the file came from the killed run,
    // and the shard runs have removed theirs.
    for (const auto &entry : fs::directory_iterator(folder)) {
        EXPECT_NE(entry.path().extension(), ".lock") << entry.path() << " is left behind by a run that ended";
    }
}

// Runs one campaign whole and again in three parts, then compares the facts of each job. The
// result has to be the same, whatever shard a job fell to.
TEST_F(BatchTest, ShardsTogetherHoldTheSameJobsAsOneRun) {
    // The base seed is spelled out, 62 zeros and "2a" for 64 hexadecimal digits, so that all four
    // runs produce the same instances.
    std::vector<std::string> campaign = {"--variables", "20..30:10", "--ratios", "3000,4500", "--instances", "4",
                                         "--base-seed", std::string(62, '0') + "2a", "--quiet"};
    // Each call works on a fresh copy, so the options of one run do not leak into the next.
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = campaign;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    ASSERT_EQ(batch(with({"--output", db("all.sqlite")})).exit_status, 0);
    std::vector<std::string> shards;
    for (int i = 1; i <= 3; ++i) {
        shards.push_back(db("shard" + std::to_string(i) + ".sqlite"));
        CommandResult shard = batch(with({"--shard", std::to_string(i) + "/3", "--output", shards.back()}));
        ASSERT_EQ(shard.exit_status, 0) << shard.err;
    }
    auto whole = job_facts({db("all.sqlite")});
    // 2 sizes, 2 ratios and 4 instances make 16 jobs, which do not divide evenly by 3; the shards
    // differ in size.
    EXPECT_EQ(whole.size(), 16u);
    // Equal maps mean that no job is missing or different, and job_facts itself reports a job that
    // appears in two shards.
    EXPECT_EQ(job_facts(shards), whole);
    // A shard's database belongs to its shard.
    CommandResult wrong = batch(with({"--shard", "2/3", "--output", shards[0]}));
    // Continuing shard 1's database as shard 2 would mix their jobs, so the shard counts as part
    // of the campaign's identity.
    EXPECT_EQ(wrong.exit_status, 1);
    EXPECT_TRUE(contains(wrong.err, "shard: 1/3 in the database, 2/3 now")) << wrong.err;
}

// Two folders hold five instances, plain, gzip and xz, of which two cannot be read. A bad file
// must become a result of its own instead of stopping the campaign.
TEST_F(BatchTest, FilesAreGroupedByFolderAndAnUnreadableFileIsAResult) {
    fs::create_directories(folder / "cnf" / "easy");
    fs::create_directories(folder / "cnf" / "odd");
    // The headers declare 8, 9 and 10 variables to stay clear of the module's special acts at 1 to
    // 7. Each clause has a positive literal, so the module's all-true answer satisfies all three
    // files.
    std::ofstream((folder / "cnf/easy/a.cnf").string()) << "p cnf 8 2\n1 -2 0\n2 3 0\n";
    std::ofstream((folder / "cnf/easy/b.cnf.gz").string()) << gzip("p cnf 9 1\n1 2 0\n");
    std::ofstream((folder / "cnf/easy/c.cnf.xz").string()) << xz("p cnf 10 1\n-1 2 0\n");
    std::ofstream((folder / "cnf/odd/broken.cnf").string()) << "p cnf 9 1\n1 10 0\n";
    // A gzip member needs 10 bytes of header and 8 of trailer, so 16 bytes cannot be a complete
    // one.
    std::ofstream((folder / "cnf/odd/cut.cnf.gz").string()) << gzip("p cnf 9 1\n1 2 0\n").substr(0, 16);
    // A file that is not an instance by its name must be passed over, not reported as unreadable;
    // the total of 5 leaves it out.
    std::ofstream((folder / "cnf/odd/readme.txt").string()) << "not an instance\n";
    CommandResult run = batch({"--module", acts_module, "--cnf-dir", (folder / "cnf").string(), "--quiet", "--output", db()});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    json report = report_json(db());
    EXPECT_EQ(report["totals"]["instances"], 5);
    ASSERT_EQ(report["groups"].size(), 2u);
    // The groups come in the order of their folders, "easy" before "odd".
    EXPECT_EQ(report["groups"][0]["folder"], (folder / "cnf/easy").string());
    EXPECT_EQ(report["groups"][0]["verified_models"], 3);
    EXPECT_EQ(report["groups"][1]["unreadable"], 2);
    store::ResultStore store = store::ResultStore::open_for_reading(db());
    const std::map<std::string, std::string> reasons = {
        {"broken.cnf", ": line 2, column 3: literal 10"},
        {"cut.cnf.gz", ": cannot read it: the gzip data ends early"},
    };
    store.for_each([&](const store::ResultRow &row) {
        // 64 hexadecimal digits are a SHA-256. Unreadable files have one too, so the row still
        // says which contents were refused.
        EXPECT_EQ(row.job.file_sha256.size(), 64u);
        if (row.outcome.outcome != "unreadable_instance") return;
        // The message names the file once, then says why.
        const std::string &message = row.outcome.message;
        // rfind with position 0 tries the start of the text alone, so this checks that the message
        // begins with the path and its reason. An unexpected unreadable file makes at() throw.
        EXPECT_EQ(message.rfind(row.job.path + reasons.at(fs::path(row.job.path).filename().string()), 0), 0u) << message;
        // The search starts just behind the leading path, so a hit would be a second mention.
        EXPECT_EQ(message.find(row.job.path, row.job.path.size()), std::string::npos) << message;
    });
    CommandResult csv = run_command(vorn, {"report", db(), "--csv"});
    // A header line and one line for each of the two folders.
    EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 3);
}

// Each case must fail with its own message and leave no database behind. Status 2 stands for a
// command or campaign that is wrong in itself, status 1 for something that is missing or unusable
// on the machine, such as a file, a solver or a module.
TEST_F(BatchTest, BadInputIsRefusedBeforeAnyWork) {
    std::string campaign_file = (folder / "campaign.json").string();
    std::ofstream(campaign_file) << R"({"num_variables": [20], "clauses_to_variables_ratio": "3000..4000:500", "seeds": 3})";
    // Some values sit right at a limit: 4294967296 is one more than the largest ratio accepted.
    // The instance that is too large would have 2000000000 variables times 4000000 clauses each.
    const struct {
        const char *name;
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {"empty range", {"--variables", "30..20", "--ratios", "4000"}, 2, "--variables: the range 30..20 is empty"},
        {"step 0", {"--variables", "20", "--ratios", "1000..2000:0"}, 2, "--ratios: the step of the range 1000..2000:0 is 0"},
        {"ratio above the generator's", {"--variables", "20", "--ratios", "4294967296"}, 2,
         "--ratios: 4294967296 is outside what the generator accepts, 0 to 4294967295"},
        {"instance too large for memory", {"--variables", "2000000000", "--ratios", "4000000000"}, 2, "more than the"},
        {"unknown campaign field", {"--campaign", campaign_file}, 2,
         "field 'seeds' of " + campaign_file + ": unknown field"},
        {"missing file", {"--cnf", (folder / "a.cnf").string()}, 1, "--cnf: " + (folder / "a.cnf").string() + ": no such file"},
        {"nothing to run", {"--fuel", "5"}, 2, "nothing to run"},
        {"grid and files", {"--variables", "20", "--ratios", "4000", "--cnf-dir", folder.string()}, 2, "not both"},
        {"bad shard", {"--variables", "20", "--ratios", "4000", "--shard", "0/2"}, 2, "--shard: expected I/N"},
        {"solver not on PATH", {"--variables", "20", "--ratios", "4000", "--check-with", "no-such-solver-here"}, 1,
         "--check-with: no program 'no-such-solver-here' found on PATH"},
        {"not a module", {"--variables", "20", "--ratios", "4000", "--module", VORN_NOT_A_MODULE_PATH}, 1,
         "is not a vorn module"},
        {"missing module", {"--variables", "20", "--ratios", "4000", "--module", "/nonexistent/m.so"}, 1,
         "--module: cannot read /nonexistent/m.so"},
        {"resume of nothing", {"--resume", (folder / "none.sqlite").string()}, 1, "no such database"},
        {"resume of nothing with a campaign", {"--variables", "20", "--ratios", "4000", "--resume", (folder / "none.sqlite").string()},
         1, "no such database"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--output", db()});
        // The resume cases name their database through --resume, so the --output pair appended
        // above is taken off again.
        if (contains(c.name, "resume")) args.resize(args.size() - 2);
        CommandResult run = batch(args);
        EXPECT_EQ(run.exit_status, c.status) << c.name << ": " << run.err;
        // Checks that the error is the first thing printed, with no progress or usage text ahead
        // of it.
        EXPECT_EQ(run.err.rfind("Error: ", 0), 0u) << c.name << ": " << run.err;
        EXPECT_TRUE(contains(run.err, c.message)) << c.name << ": " << run.err;
        // Holds for the late checks too, such as the solver and the module: they must run before
        // the output file is created.
        EXPECT_FALSE(fs::exists(db())) << c.name << ": a database was created";
    }
}

// An empty path is a slip, never "the default" or "nowhere": a database that
// SQLite would have kept in memory took every result with it.
TEST_F(BatchTest, EmptyPathsAreUsageErrors) {
    // A complete and valid grid, so that the empty value added to it is what the command has to
    // object to.
    const std::vector<std::string> grid = {"batch", "--variables", "20", "--ratios", "4000", "--quiet"};
    const struct {
        std::vector<std::string> args;
        std::string option;
    } cases[] = {
        {{"--output", ""}, "--output"},
        {{"--module", ""}, "--module"},
        {{"--hyperparameters-file", ""}, "--hyperparameters-file"},
        {{"--check-with", ""}, "--check-with"},
        {{"--resume", ""}, "--resume"},
        {{"--campaign", ""}, "--campaign"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = grid;
        args.insert(args.end(), c.args.begin(), c.args.end());
        CommandResult run = run_command(vorn, args);
        EXPECT_EQ(run.exit_status, 2) << c.option << ": " << run.err;
        // The message must name the option, because the user cannot see an empty value in it.
        EXPECT_TRUE(contains(run.err, c.option)) << run.err;
    }
    // These commands take paths in other places, as plain arguments and for --plot, and the same
    // rule applies to them.
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"report", ""}, {"report", db(), "--plot", ""}, {"batch", "merge", ""}}) {
        CommandResult run = run_command(vorn, args);
        EXPECT_EQ(run.exit_status, 2) << args[0] << " " << args[1] << ": " << run.err;
        EXPECT_EQ(run.err.rfind("Error: ", 0), 0u) << run.err;
    }
    EXPECT_FALSE(fs::exists(db()));
}

// Three kinds of trouble with the output path: a folder that does not exist, a file of another
// kind, and a database locked by another process. The last one must also be usable once the lock
// is gone.
TEST_F(BatchTest, UnusableDatabaseIsAClearErrorAndStaysConsistent) {
    std::vector<std::string> campaign = {"--variables", "20", "--ratios", "4000", "--instances", "3", "--quiet"};
    auto with_output = [&](const std::string &path) {
        std::vector<std::string> args = campaign;
        args.insert(args.end(), {"--output", path});
        return args;
    };
    CommandResult unwritable = batch(with_output("/nonexistent/folder/r.sqlite"));
    EXPECT_EQ(unwritable.exit_status, 1);
    EXPECT_TRUE(contains(unwritable.err, "Error: cannot open /nonexistent/folder/r.sqlite")) << unwritable.err;

    std::ofstream(db("text.sqlite")) << "these are notes, not a database of results\n";
    CommandResult not_database = batch(with_output(db("text.sqlite")));
    EXPECT_EQ(not_database.exit_status, 1);
    EXPECT_TRUE(contains(not_database.err, "file is not a database")) << not_database.err;

    // Another process holds the database's lock before vorn batch first looks at it.
    sqlite3 *holder = nullptr;
    // The database is new and not yet in WAL mode, so an exclusive transaction shuts out readers
    // as well. That is why the message says "cannot read", unlike the lock test on an existing
    // store, which fails at its first write.
    ASSERT_EQ(sqlite3_open(db().c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    CommandResult locked = batch(with_output(db()));
    EXPECT_EQ(locked.exit_status, 1);
    EXPECT_TRUE(contains(locked.err, "Error: cannot read " + db() + ": database is locked")) << locked.err;
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    // The refused run must not have left anything half-written, and the empty file is then
    // accepted as the place for a new campaign.
    EXPECT_EQ(integrity_problems(db()), 0);
    ASSERT_EQ(batch(with_output(db())).exit_status, 0);
    EXPECT_EQ(report_json(db())["totals"]["instances"], 3);
}

TEST_F(BatchTest, AFullDiskStopsTheCampaignWithTheDatabaseConsistent) {
    if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit is not installed (Debian package util-linux)";
    // A file size limit stands in for a full disk: writes past it fail.
    std::vector<std::string> campaign = {"batch", "--module", acts_module, "--variables", "8", "--ratios", "0",
                                         "--instances", "600", "--quiet", "--output", db()};
    std::vector<std::string> limited = target_command_line(vorn, campaign);
    // The limit goes in front because prlimit takes its own options first and the command to run
    // after them. 65536 bytes are too few for 600 results.
    limited.insert(limited.begin(), "--fsize=65536");
    CommandResult full = run_command("/usr/bin/prlimit", limited);
    // Passing the limit also raises SIGXFSZ, which ends a process by default. An exit status of 1
    // with a message therefore shows that vorn batch met the failed write as an error.
    EXPECT_EQ(full.exit_status, 1);
    EXPECT_TRUE(contains(full.err, "Error: cannot write " + db() + ": disk I/O error while writing")) << full.err;
    EXPECT_EQ(integrity_problems(db()), 0);
    std::uint64_t kept = store::ResultStore::open_for_reading(db()).finished_count();
    // How many results fit is left open; it matters that some are missing, so that the next run
    // has work to do.
    EXPECT_LT(kept, 600u);
    // The same campaign without the limit fills in the rest, and 600 verified models show that the
    // results stored before the failure were still good.
    CommandResult rest = run_command(vorn, campaign);
    EXPECT_EQ(rest.exit_status, 0) << rest.err;
    EXPECT_EQ(report_json(db())["totals"]["verified_models"], 600);
}

// A crash inside a call is a result, but a crash while loading the module would repeat for each
// job. The campaign must therefore stop at once instead of recording 50 crashes.
TEST_F(BatchTest, AModuleThatCannotBeLoadedStopsTheCampaignAtItsFirstJob) {
    CommandResult crashing = batch({"--module", VORN_CONSTRUCTOR_CRASH_MODULE_PATH, "--variables", "20", "--ratios", "4000",
                                    "--instances", "50", "--jobs", "2", "--quiet", "--output", db()});
    EXPECT_EQ(crashing.exit_status, 1);
    EXPECT_TRUE(contains(crashing.err, "cannot be run: crashed while loading the module: killed by SIGSEGV")) << crashing.err;
    EXPECT_EQ(integrity_problems(db()), 0);
    // The job that met the crash is not stored either, which leaves the database free for another
    // campaign.
    EXPECT_EQ(store::ResultStore::open_for_reading(db()).finished_count(), 0u);
    // Nothing was kept, so the same database takes the campaign with a sound module.
    CommandResult sound = batch({"--variables", "20", "--ratios", "4000", "--instances", "2", "--quiet", "--output", db()});
    EXPECT_EQ(sound.exit_status, 0) << sound.err;
}

// A missing file and a file of plain text at the same path. The first check comes before the file
// is written, so it covers a path where nothing exists yet.
TEST_F(BatchTest, ReportRefusesWhatIsNotAResultDatabase) {
    CommandResult missing = run_command(vorn, {"report", db()});
    EXPECT_EQ(missing.exit_status, 1);
    EXPECT_TRUE(contains(missing.err, "no such database")) << missing.err;
    std::ofstream(db()) << "plain text\n";
    CommandResult text = run_command(vorn, {"report", db()});
    EXPECT_EQ(text.exit_status, 1);
    EXPECT_TRUE(contains(text.err, "Error: ")) << text.err;
}

}  // namespace
}  // namespace vorn::testing
