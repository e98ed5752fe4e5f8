/*
 * Hands a campaign to Slurm as a job array with a merge job, and folds shard databases into the
 * main one on request. add_slurm_options registers the options and the merge subcommand and sets
 * the option pointers, which check_slurm_options and submit_campaign read after parsing. run_merge
 * and submit_campaign report their own errors, print a summary on success and return the exit
 * status.
 */
#include "cli/batch_slurm.hpp"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "cli/option_values.hpp"
#include "cli/verb.hpp"
#include "cluster/merge.hpp"
#include "cluster/sbatch.hpp"
#include "cluster/submit.hpp"
#include "store/sqlite.hpp"

namespace vorn::cli {

namespace {

constexpr std::string_view verb_name = "batch";

// The tasks run the very executable that submitted them, by an absolute
// path: on a cluster it must sit on a file system every node sees.
std::string own_executable() {
    // The overload with an error code does not throw; when the link cannot be read, the bare name
    // vorn stands in for the absolute path.
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string("vorn") : self.string();
}

// Makes the path independent of the working directory. lexically_normal works on the text alone
// and does not look at symbolic links: from /work, runs/../a.sqlite becomes /work/a.sqlite. On
// failure the path comes back as given.
std::string absolute(const std::string &path) {
    std::error_code error;
    std::filesystem::path full = std::filesystem::absolute(path, error);
    return error ? path : full.lexically_normal().string();
}

}  // namespace

void add_slurm_options(CLI::App &batch, SlurmOptions &options) {
    batch.add_flag("--slurm", options.slurm,
                   "submit the campaign to Slurm as one job array (task I runs --shard I/N into DB.shard-I-of-N) and a "
                   "merge job that folds the shards into DB when the array has ended");
    options.partition_option =
        batch.add_option("--partition", options.partition, "with --slurm: the partition to run in")
            ->type_name("P")
            ->check(non_empty_value());
    options.array_parallelism_option =
        batch.add_option("--array-parallelism", options.array_parallelism, "with --slurm: array tasks running at once")
            ->type_name("K")
            ->check(CLI::PositiveNumber);
    options.shards_option =
        batch
            .add_option("--shards", options.shards,
                        "with --slurm: array tasks, each a shard of the jobs (default: as the shard files beside DB, "
                        "else 100 or one per job when fewer)")
            ->type_name("N")
            ->check(CLI::PositiveNumber);
    options.merge_command = batch.add_subcommand("merge", "Fold the shard databases beside DB into DB (idempotent)");
    options.merge_command->add_option("DB", options.merge_database, "the main result database")
        ->required()
        ->check(non_empty_value());
}

std::optional<int> check_slurm_options(const SlurmOptions &options, bool shard_given) {
    if (options.slurm && shard_given) {
        return report_usage_error(verb_name, "--slurm and --shard exclude each other: --slurm runs every shard");
    }
    if (!options.slurm) {
        // Returns at the first misplaced option, so a command line with several of them still gets
        // a single error.
        for (CLI::Option *option : {options.partition_option, options.array_parallelism_option, options.shards_option})
            if (option->count()) return report_usage_error(verb_name, option->get_name() + " needs --slurm");
    }
    return std::nullopt;
}

int run_merge(const CLI::App &batch, const std::string &database) {
    // Walks whatever is registered on batch, so an option added there later is refused here
    // without a change. The DB argument belongs to the subcommand and is not in this list.
    for (const CLI::Option *option : batch.get_options()) {
        if (option->count() > 0) {
            return report_usage_error(verb_name, "merge takes only the database; " + option->get_name() +
                                                     " belongs to the campaign run");
        }
    }
    cluster::MergeReport merged;
    // Only a StoreError becomes an error line; other exceptions pass on to the caller.
    try {
        merged = cluster::merge_shards(database);
    } catch (const store::StoreError &error) {
        return report_error(error.what());
    }
    std::printf("merged %zu shard database%s into %s: %llu new, %llu of %llu jobs done\n", merged.shard_files,
                merged.shard_files == 1 ? "" : "s", database.c_str(), static_cast<unsigned long long>(merged.added),
                static_cast<unsigned long long>(merged.finished), static_cast<unsigned long long>(merged.job_count));
    return exit_success;
}

int submit_campaign(const SlurmOptions &options, const ClaimedCampaign &campaign) {
    cluster::SlurmRequest request{.vorn = own_executable(),
                                  .database = absolute(campaign.database),
                                  .campaign_definition = campaign.definition,
                                  .job_count = campaign.job_count,
                                  .cpus_per_task = campaign.cpus_per_task};
    // These are copied only when given, so the request otherwise keeps its own defaults and does
    // not receive the 0 that SlurmOptions holds for an absent option.
    if (options.shards_option->count()) request.shard_count = options.shards;
    if (options.partition_option->count()) request.partition = options.partition;
    if (options.array_parallelism_option->count()) request.array_parallelism = options.array_parallelism;
    cluster::SlurmSubmission submitted;
    std::string error;
    if (!cluster::submit_to_slurm(request, submitted, error)) return report_error(error);
    // Success with an empty shard list means that no array was submitted, so there are no job ids
    // to print. Submitting a finished campaign again therefore exits with success.
    if (submitted.shards.empty()) {
        std::printf("nothing to submit: all %llu jobs are in %s\n",
                    static_cast<unsigned long long>(campaign.job_count), campaign.database.c_str());
        return exit_success;
    }
    std::printf("job array %s: %zu task%s, shards %s of %llu\n", submitted.array_job_id.c_str(),
                submitted.shards.size(), submitted.shards.size() == 1 ? "" : "s",
                cluster::array_ranges(submitted.shards).c_str(), static_cast<unsigned long long>(submitted.shard_count));
    // Prints the absolute path from the request, so the merge command shown works from any folder.
    std::printf("merge job %s: vorn batch merge %s, after job array %s ends\n", submitted.merge_job_id.c_str(),
                request.database.c_str(), submitted.array_job_id.c_str());
    return exit_success;
}

}  // namespace vorn::cli
