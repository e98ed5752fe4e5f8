// The cluster pieces that need no cluster: where shard files live and how
// they are recognised, what the submissions ask sbatch for, the batch
// script as a shell runs it, and the program runner.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cluster/run_program.hpp"
#include "cluster/sbatch.hpp"
#include "cluster/shard_files.hpp"
#include "tests/scratch_folder.hpp"

namespace vorn::cluster {
namespace {

namespace fs = std::filesystem;

// Gives the tests a scratch folder, a way to place empty files in it, and a program that stands in
// for vorn and shows the arguments it received.
class Folder : public testing_support::ScratchFolder {
  protected:
    // An empty file is enough, because the search goes by names and does not need a real database.
    void touch(const std::string &name) { std::ofstream(folder_ / name) << ""; }
    // An executable that prints each of its arguments on a line of its own.
    std::string argument_printer() {
        fs::path path = folder_ / "print-arguments";
        // The temporary stream closes here, before the script is run; executing a file that is
        // still open for writing can fail on Linux.
        std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done\n";
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }
};

// Only three of these names are shards of r.sqlite. The rest are SQLite's -wal and -shm side
// files, a number that is 0 or above its count, a leading zero, a missing number or count, and
// other main databases.
TEST_F(Folder, ShardDatabasesAreFoundByTheirExactNames) {
    for (const char *name : {"r.sqlite", "r.sqlite.shard-2-of-2", "r.sqlite.shard-1-of-2", "r.sqlite.shard-10-of-12",
                             "r.sqlite.shard-2-of-2-wal", "r.sqlite.shard-2-of-2-shm", "r.sqlite.shard-0-of-2",
                             "r.sqlite.shard-3-of-2", "r.sqlite.shard-01-of-2", "r.sqlite.shard--of-2",
                             "r.sqlite.shard-1-of-", "other.sqlite.shard-1-of-1", "xr.sqlite.shard-1-of-1"})
        touch(name);
    // The name is a valid shard name, but a folder is not a database and must be skipped.
    fs::create_directory(folder_ / "r.sqlite.shard-1-of-1");
    std::string main = folder_ / "r.sqlite";
    std::vector<ShardFile> found = find_shard_databases(main);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].path, main + ".shard-1-of-2");
    EXPECT_EQ(found[1].path, main + ".shard-2-of-2");
    // The order is numeric: sorted as text, "10-of-12" would come before "2-of-2".
    EXPECT_EQ(found[2].path, main + ".shard-10-of-12");
    EXPECT_EQ(found[2].shard.number, 10u);
    EXPECT_EQ(found[2].shard.count, 12u);
    EXPECT_EQ(shard_database_path(main, {10, 12}), found[2].path);
}

TEST_F(Folder, ShardDatabasesOfARelativeMainAreFoundInTheWorkingFolder) {
    touch("r.sqlite.shard-1-of-1");
    fs::path previous = fs::current_path();
    fs::current_path(folder_);
    std::vector<ShardFile> found = find_shard_databases("r.sqlite");
    // The working folder belongs to the whole process, so it is restored before any assertion can
    // leave the test early.
    fs::current_path(previous);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, "r.sqlite.shard-1-of-1");
    // A folder that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(find_shard_databases((folder_ / "missing" / "r.sqlite").string()).empty());
}

// The script as sh runs it for task 3 of 12: the paths reach vorn intact
// even with spaces, quotes and dollars in them.
TEST_F(Folder, BatchScriptRunsItsShardWithPathsIntact) {
    fs::create_directory(folder_ / "it's $HOME");
    ArrayJob job{.vorn = argument_printer(), .database = folder_ / "it's $HOME" / "r s.sqlite", .shard_count = 12};
    fs::path script = folder_ / "task.sh";
    std::ofstream(script) << batch_script(job);
    // `env` supplies the two variables that Slurm would set for an array task. Task 3 of 12 with 4
    // CPUs must come out as `--shard 3/12` and `--jobs 4`.
    ProgramResult run = run_program({"env", "SLURM_ARRAY_TASK_ID=3", "SLURM_CPUS_PER_TASK=4", "sh", script});
    ASSERT_TRUE(run.started) << run.errors;
    EXPECT_EQ(run.exit_status, 0) << run.errors;
    EXPECT_EQ(run.output, "batch\n--campaign\n" + job.database + ".campaign.json\n--shard\n3/12\n--output\n" +
                              job.database + ".shard-3-of-12\n--jobs\n4\n--quiet\n");
}

TEST_F(Folder, MergeJobRunsMergeOnTheMainDatabase) {
    ArrayJob job{.vorn = argument_printer(), .database = folder_ / "a'b.sqlite", .shard_count = 2};
    std::vector<std::string> arguments = merge_job_arguments(job, "4711");
    // With afterany the merge starts once the array has ended, even if some of its tasks failed,
    // so finished shards are still collected.
    EXPECT_EQ(std::count(arguments.begin(), arguments.end(), "--dependency=afterany:4711"), 1);
    EXPECT_EQ(std::count(arguments.begin(), arguments.end(), "--chdir=" + folder_.string()), 1);
    ASSERT_TRUE(arguments.back().starts_with("--wrap="));
    // "--wrap=" is 7 characters long, so the rest is the command line. sbatch would hand it to sh,
    // as is done here, and the quote in "a'b.sqlite" tests its escaping.
    ProgramResult run = run_program({"sh", "-c", arguments.back().substr(7)});
    EXPECT_EQ(run.output, "batch\nmerge\n" + job.database + "\n") << run.errors;
}

// Only five of the eight shards are asked for, so the array lists their numbers and not 1-8. The
// script path comes last, after all options, as sbatch would pass later words on to the script.
TEST(ArrayJobArguments, CarryShardsPartitionParallelismAndCpus) {
    ArrayJob job{.vorn = "/v", .database = "/d/r.sqlite", .shard_count = 8, .shards = {1, 2, 3, 5, 8}};
    EXPECT_EQ(array_job_arguments(job),
              (std::vector<std::string>{"--parsable", "--job-name=vorn-batch", "--chdir=/d", "--array=1-3,5,8",
                                        "--cpus-per-task=1", "--output=/d/r.sqlite.slurm-%A_%a.log",
                                        "/d/r.sqlite.slurm.sh"}));
    job.partition = "short";
    // The limit appears as the suffix %2 on the array, which lets at most two tasks run at a time.
    // Without a partition or a limit, neither leaves a trace in the arguments.
    job.array_parallelism = 2;
    job.cpus_per_task = 6;
    EXPECT_EQ(array_job_arguments(job),
              (std::vector<std::string>{"--parsable", "--job-name=vorn-batch", "--chdir=/d", "--partition=short",
                                        "--array=1-3,5,8%2", "--cpus-per-task=6",
                                        "--output=/d/r.sqlite.slurm-%A_%a.log", "/d/r.sqlite.slurm.sh"}));
}

TEST(ArrayRanges, CollapseRuns) {
    struct Case {
        std::vector<std::uint64_t> numbers;
        // A run of two already becomes a range, and a gap starts a new entry: 1, 2, 3, 5, 7, 8
        // gives "1-3,5,7-8".
        const char *ranges;
    } cases[] = {
        {{}, ""}, {{4}, "4"}, {{1, 2}, "1-2"}, {{1, 3}, "1,3"}, {{1, 2, 3, 5, 7, 8}, "1-3,5,7-8"}, {{2, 3, 4, 9}, "2-4,9"},
    };
    for (const Case &c : cases) EXPECT_EQ(array_ranges(c.numbers), c.ranges);
}

// With --parsable sbatch prints the job number, followed by a semicolon and the cluster name where
// there is one. Digits after other text are not searched for, so the ordinary submission message
// is refused.
TEST(ParseJobId, TakesTheNumberBeforeTheClusterName) {
    EXPECT_EQ(parse_job_id("4711\n"), "4711");
    EXPECT_EQ(parse_job_id("4711;big\n"), "4711");
    EXPECT_EQ(parse_job_id("4711"), "4711");
    EXPECT_EQ(parse_job_id(""), std::nullopt);
    EXPECT_EQ(parse_job_id("\n"), std::nullopt);
    EXPECT_EQ(parse_job_id("Submitted batch job 4711\n"), std::nullopt);
}

TEST(RunProgram, KeepsBothStreamsAndTheStatus) {
    // More than a pipe holds on each stream, so that reading one while the
    // other fills would hang.
    ProgramResult run = run_program({"sh", "-c", "head -c 200000 /dev/zero; head -c 100000 /dev/zero >&2; exit 3"});
    ASSERT_TRUE(run.started) << run.errors;
    EXPECT_EQ(run.exit_status, 3);
    EXPECT_EQ(run.output.size(), 200000u);
    EXPECT_EQ(run.errors.size(), 100000u);

    // The shell kills itself. That still counts as started, and the status is -1 because a process
    // ended by a signal has no exit status.
    run = run_program({"sh", "-c", "kill -KILL $$"});
    EXPECT_TRUE(run.started);
    EXPECT_EQ(run.exit_status, -1);
}

TEST(RunProgram, AMissingProgramSaysSo) {
    ProgramResult run = run_program({"vorn-no-such-program", "x"});
    EXPECT_FALSE(run.started);
    // When nothing was started, `errors` holds the runner's own message in place of the program's
    // stderr.
    EXPECT_EQ(run.errors, "cannot run vorn-no-such-program: No such file or directory");
}

}  // namespace
}  // namespace vorn::cluster
