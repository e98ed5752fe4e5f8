/*
 * Submits the unfinished part of a campaign to Slurm as a job array and a merge job that follows
 * it. The order of steps matters: merging first shows which jobs are finished, the shard count
 * then decides which shards lack jobs, the files must exist before the array is submitted, and the
 * merge job needs the array's id. Store errors, failed writes and refusals by sbatch all come back
 * as false with a message in error.
 */
#include "cluster/submit.hpp"

#include <algorithm>
#include <cstdio>
#include <set>

#include "cluster/merge.hpp"
#include "cluster/run_program.hpp"
#include "cluster/sbatch.hpp"
#include "cluster/shard_files.hpp"
#include "host/output_file.hpp"
#include "store/result_store.hpp"

namespace vorn::cluster {

namespace {

// The count the shard databases already on disk were made with, so that a
// resubmission continues in them; nullopt when there are none or several.
std::optional<std::uint64_t> existing_shard_count(const std::string &database) {
    std::set<std::uint64_t> counts;
    for (const ShardFile &file : find_shard_databases(database)) counts.insert(file.shard.count);
    // With files of both 4 and 8 shards on disk, no single count would continue them all.
    if (counts.size() != 1) return std::nullopt;
    return *counts.begin();
}

// An explicit request wins, then the count already on disk, then the default, capped so that 3
// jobs never get more than 3 shards.
std::uint64_t choose_shard_count(const SlurmRequest &request) {
    if (request.shard_count) return *request.shard_count;
    if (auto existing = existing_shard_count(request.database)) return *existing;
    return std::min(request.job_count, default_shard_count);
}

std::vector<std::uint64_t> finished_jobs(const std::string &database, std::uint64_t job_count) {
    store::ResultStore main = store::ResultStore::open_for_reading(database);
    return main.finished_between(0, job_count);
}

bool submit(const std::vector<std::string> &arguments, const char *what, std::string &job_id, std::string &error) {
    std::vector<std::string> command{"sbatch"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ProgramResult run = run_program(command);
    if (!run.started) {
        error = run.errors + " (is this a Slurm submit host with sbatch on PATH?)";
        return false;
    }
    std::optional<std::string> id = parse_job_id(run.output);
    // Success takes both exit status 0 and a readable id, because the merge job's dependency is
    // built from that id.
    if (run.exit_status != 0 || !id) {
        std::string said = run.errors.empty() ? run.output : run.errors;
        while (!said.empty() && said.back() == '\n') said.pop_back();
        error = std::string("sbatch refused the ") + what + ": " + (said.empty() ? "no job id printed" : said);
        return false;
    }
    job_id = *id;
    return true;
}

}  // namespace

std::vector<std::uint64_t> shards_with_missing_jobs(const std::vector<std::uint64_t> &finished, std::uint64_t job_count,
                                                    std::uint64_t shard_count) {
    // Counts finished jobs per shard and compares with the shard's size. For 7 jobs in 3 shards
    // with 0, 3, 1, 4 and 2 finished, the counts are 2, 2, 1 against sizes 3, 2, 2, so shards 1
    // and 3 are missing jobs. A job listed twice would count twice, so finished must hold no
    // duplicates.
    std::vector<std::uint64_t> done(shard_count, 0);
    for (std::uint64_t job : finished)
        if (job < job_count) ++done[job % shard_count];
    std::vector<std::uint64_t> missing;
    for (std::uint64_t number = 1; number <= shard_count; ++number)
        if (done[number - 1] < campaign::Shard{number, shard_count}.size_of(job_count)) missing.push_back(number);
    return missing;
}

bool submit_to_slurm(const SlurmRequest &request, SlurmSubmission &submitted, std::string &error) {
    try {
        // Throws when there is neither a main database nor a shard, so one of them has to exist
        // before the first submission.
        merge_shards(request.database);
        submitted.shard_count = choose_shard_count(request);
        submitted.shards = shards_with_missing_jobs(finished_jobs(request.database, request.job_count),
                                                    request.job_count, submitted.shard_count);
    } catch (const store::StoreError &failure) {
        error = failure.what();
        return false;
    }
    // Nothing left to run is a success; the job ids are then left untouched, and callers can tell
    // by the empty shard list.
    if (submitted.shards.empty()) return true;
    ArrayJob job{.vorn = request.vorn,
                 .database = request.database,
                 .shard_count = submitted.shard_count,
                 .shards = submitted.shards,
                 .partition = request.partition,
                 .array_parallelism = request.array_parallelism,
                 .cpus_per_task = request.cpus_per_task};
    // Written before sbatch is called, since a task may start as soon as the array is accepted.
    if (!host::write_file_atomically(campaign_file_path(request.database), request.campaign_definition + "\n", error) ||
        !host::write_file_atomically(batch_script_path(request.database), batch_script(job), error))
        return false;
    if (!submit(array_job_arguments(job), "job array", submitted.array_job_id, error)) {
        // Nothing reached Slurm: leave no script behind that looks submitted.
        std::remove(campaign_file_path(request.database).c_str());
        std::remove(batch_script_path(request.database).c_str());
        return false;
    }
    // The array is already in Slurm's hands at this point, so on failure its files stay for the
    // tasks to read and array_job_id remains set although the result is false.
    if (!submit(merge_job_arguments(job, submitted.array_job_id), "merge job", submitted.merge_job_id, error)) {
        error += "; job array " + submitted.array_job_id + " runs without it: run 'vorn batch merge " +
                 request.database + "' when it has ended";
        return false;
    }
    return true;
}

}  // namespace vorn::cluster
