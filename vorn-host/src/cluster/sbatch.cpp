/*
 * Builds the text that Slurm needs and reads back the job id it prints; nothing is run or written
 * here. The array job's id, once parsed, goes into the merge job's dependency. Argument lists hold
 * plain words, but the batch script and the wrapped merge command pass through a shell, so paths
 * in them are quoted.
 */
#include "cluster/sbatch.hpp"

#include <cctype>
#include <filesystem>

#include "cluster/shard_files.hpp"

namespace vorn::cluster {

namespace {

// A bare file name has no parent path, and an empty --chdir would name no folder, hence ".".
std::string folder_of(const std::string &path) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

// Options both submissions share: where they run and who they are.
void add_common_options(std::vector<std::string> &arguments, const ArrayJob &job, const std::string &name) {
    // Makes sbatch print the bare job id that parse_job_id expects, not a sentence.
    arguments.push_back("--parsable");
    arguments.push_back("--job-name=" + name);
    arguments.push_back("--chdir=" + folder_of(job.database));
    if (job.partition) arguments.push_back("--partition=" + *job.partition);
}

}  // namespace

// A single quote cannot be escaped inside single quotes, so each one closes the word, adds an
// escaped quote and reopens it: it's becomes 'it'\''s'.
std::string shell_quote(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// Paths are single-quoted now, while the Slurm variables stay in double quotes to expand in the
// task. Adjacent quoted pieces join into one word, so task 3 of 8 writes to the database path
// ending in .shard-3-of-8, the name find_shard_databases looks for.
std::string batch_script(const ArrayJob &job) {
    std::string count = std::to_string(job.shard_count);
    return "#!/bin/sh\n"
           "# One shard of a vorn campaign per array task; the shard is the task's index.\n"
           "# Written by vorn batch --slurm; each task writes its own database.\n"
           "exec " + shell_quote(job.vorn) + " batch --campaign " + shell_quote(campaign_file_path(job.database)) +
           " --shard \"$SLURM_ARRAY_TASK_ID/" + count + "\"" +
           " --output " + shell_quote(shard_database_prefix(job.database)) + "\"$SLURM_ARRAY_TASK_ID\"" +
           shell_quote(shard_count_suffix(job.shard_count)) +
           " --jobs \"${SLURM_CPUS_PER_TASK:-1}\" --quiet\n";
}

std::vector<std::string> array_job_arguments(const ArrayJob &job) {
    std::vector<std::string> arguments;
    add_common_options(arguments, job, "vorn-batch");
    // Shards 1, 2, 3 and 5 with two tasks at once give --array=1-3,5%2.
    std::string array = "--array=" + array_ranges(job.shards);
    if (job.array_parallelism) array += "%" + std::to_string(*job.array_parallelism);
    arguments.push_back(array);
    arguments.push_back("--cpus-per-task=" + std::to_string(job.cpus_per_task));
    arguments.push_back("--output=" + task_log_pattern(job.database));
    arguments.push_back(batch_script_path(job.database));
    return arguments;
}

std::vector<std::string> merge_job_arguments(const ArrayJob &job, const std::string &array_job_id) {
    std::vector<std::string> arguments;
    add_common_options(arguments, job, "vorn-merge");
    arguments.push_back("--dependency=afterany:" + array_job_id);
    arguments.push_back("--output=" + merge_log_pattern(job.database));
    arguments.push_back("--wrap=exec " + shell_quote(job.vorn) + " batch merge " + shell_quote(job.database));
    return arguments;
}

std::optional<std::string> parse_job_id(std::string_view output) {
    // With neither separator present, end is npos and the whole output is taken as the id.
    auto end = output.find_first_of(";\n");
    std::string_view id = output.substr(0, end);
    if (id.empty()) return std::nullopt;
    for (char c : id)
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    return std::string(id);
}

std::string array_ranges(const std::vector<std::uint64_t> &numbers) {
    std::string ranges;
    for (std::size_t i = 0; i < numbers.size();) {
        // Extends last over consecutive numbers, then resumes behind it, so each pass consumes at
        // least one number.
        std::size_t last = i;
        while (last + 1 < numbers.size() && numbers[last + 1] == numbers[last] + 1) ++last;
        if (!ranges.empty()) ranges += ',';
        ranges += std::to_string(numbers[i]);
        if (last > i) ranges += '-' + std::to_string(numbers[last]);
        i = last + 1;
    }
    return ranges;
}

}  // namespace vorn::cluster
