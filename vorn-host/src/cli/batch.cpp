// `vorn batch`: a campaign of many jobs (a grid of tracks times seeds, or a
// list of DIMACS files) run through one module on a pool of worker
// processes, each outcome written into a SQLite result database as its job
// ends. Run again, or with --resume, it runs only what the database lacks.
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "campaign/campaign_json.hpp"
#include "campaign/file_list.hpp"
#include "campaign/job_space.hpp"
#include "campaign/sha256.hpp"
#include "cli/batch_options.hpp"
#include "cli/batch_progress.hpp"
#include "cli/batch_slurm.hpp"
#include "cli/module_path.hpp"
#include "cli/option_values.hpp"
#include "cli/verb.hpp"
#include "cluster/merge.hpp"
#include "cluster/shard_files.hpp"
#include "executor/campaign_run.hpp"
#include "executor/check_solver.hpp"
#include "host/instance_size.hpp"
#include "host/module.hpp"
#include "store/result_store.hpp"
#include "store/run_lock.hpp"

#ifndef VORN_VERSION
// Stands in when the build defines no version, so record() still has a text to store.
#define VORN_VERSION "unknown"
#endif

namespace vorn::cli {

namespace {

constexpr std::string_view verb_name = "batch";
constexpr const char *default_output = "vorn-results.sqlite";

// A signal handler may portably write only a few kinds of object, and this is one. It holds the
// signal's number, 0 until one arrives, from which run_jobs() makes the exit status.
volatile std::sig_atomic_t stop_signal = 0;

void request_stop(int signal) { stop_signal = signal; }

// Interrupts end the run between results; a write past the file size limit
// fails as an error of the database instead of killing the process.
void install_signal_handlers() {
    // The flags stay zero, without SA_RESTART, so a signal makes a blocking system call that can
    // be interrupted return EINTR instead of resuming it.
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    // A write to a closed pipe then returns EPIPE instead of ending the process. Ignored signals
    // stay ignored in child processes, even after exec.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

int cores() {
    cpu_set_t set;
    // The affinity mask counts the CPUs this process may use, which can be fewer than the machine
    // has. The call fails if the kernel's mask does not fit cpu_set_t, and then the online count
    // is used, with at least 1.
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

std::string host_name() {
    // The buffer is zeroed and its last byte is never offered to gethostname, so a name that was
    // cut short still ends in a null.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "unknown";
    return name;
}

// Everything a run needs, checked before the first job starts.
struct Prepared {
    campaign::Campaign campaign;
    // Stays empty for a grid.
    std::vector<std::string> files;
    std::string module_sha256;
    // Stays empty when the campaign names no check_with program.
    std::string check_program;
};

// Carries one batch command from its options to its exit status. Steps that return an optional
// give an exit status to stop with, or nullopt to go on, and run() returns at the first status it
// gets. Later steps read the members that earlier ones set, so the order in run() matters.
class Batch {
  public:
    Batch(BatchOptions &options, const SlurmOptions &slurm) : options_(options), slurm_(slurm) {}

    int run() {
        if (auto failed = read_run_settings()) return *failed;
        if (auto failed = check_slurm_options(slurm_, options_.shard_option->count() > 0)) return *failed;
        // For a campaign given by options this stays empty until prepare() has passed, so a bad
        // campaign is refused before the database is opened or locked.
        std::optional<store::ResultStore> store;
        std::optional<nlohmann::json> json;
        // With --resume and campaign options together, the options define the campaign and
        // claim_campaign() compares it with the stored one.
        if (options_.resume_option->count() && !options_.any_campaign_option()) {
            // The campaign comes from the database itself.
            if (auto failed = open_existing_store(store)) return *failed;
            auto stored = store->campaign();
            if (!stored) return report_error(output_ + " holds no campaign to resume");
            json = nlohmann::json::parse(stored->definition);
            // Makes label() name the database, not an option the user never typed, in later
            // errors.
            from_database_ = true;
        } else {
            int status = exit_success;
            json = merged_campaign(options_, status);
            if (!json) return status;
            // Defaults are put into the JSON, so they pass through the same parsing and checks as
            // given values and become part of the stored definition.
            if (!json->contains("module")) (*json)["module"] = default_module_path();
            if (!json->contains("fuel")) (*json)["fuel"] = unlimited_fuel;
        }
        if (auto failed = prepare(*json)) return *failed;
        if (!store) {
            bool resuming = options_.resume_option->count() > 0;
            if (auto failed = resuming ? open_existing_store(store) : open_store(store)) return *failed;
        }
        if (auto failed = claim_campaign(*store)) return *failed;
        // This must follow claim_campaign(), because the submission reads the definition from the
        // database.
        if (slurm_.slurm) return submit_to_slurm(*store);
        // Merging before run_jobs() puts the shards' results in the database before the run
        // starts.
        if (auto failed = fold_in_shards()) return *failed;
        return run_jobs(*store);
    }

  private:
    std::optional<int> read_run_settings() {
        if (options_.shard_option->count()) {
            auto shard = campaign::Shard::parse(options_.shard);
            if (!shard) return report_usage_error(verb_name, "--shard: expected I/N with 1 <= I <= N, such as 2/8");
            shard_ = *shard;
        }
        output_ = options_.output_option->count() ? options_.output : default_output;
        if (options_.resume_option->count()) {
            // The names are compared as text, so "a.sqlite" and "./a.sqlite" count as different.
            if (options_.output_option->count() && options_.output != options_.resume) {
                return report_usage_error(verb_name, "--resume and --output name different databases");
            }
            output_ = options_.resume;
        }
        workers_ = options_.jobs_option->count() ? options_.jobs : cores();
        return std::nullopt;
    }

    std::string label(const std::string &field) const {
        if (from_database_) return "field '" + field + "' of the campaign in " + output_;
        return options_.label(field);
    }

    // Parses the campaign, then checks what it refers to: files, limits, the check program and the
    // module. Each step reads prepared_.campaign, so it is stored before them. Nothing here
    // touches the result database.
    std::optional<int> prepare(const nlohmann::json &json) {
        campaign::CampaignError error;
        auto campaign = campaign::campaign_from_json(json, error);
        if (!campaign) {
            std::string where = error.field.empty() ? "campaign" : label(error.field);
            return report_usage_error(verb_name, where + ": " + error.message);
        }
        prepared_.campaign = std::move(*campaign);
        if (prepared_.campaign.files) {
            campaign::FileList list = campaign::list_instance_files(*prepared_.campaign.files);
            if (!list.error.empty()) {
                // The error starts with a field name up to the first colon. For "cnf_dir: reason"
                // the name is replaced by its label and ": reason" is kept.
                std::string field = list.error.substr(0, list.error.find(':'));
                return report_error(label(field) + list.error.substr(field.size()));
            }
            prepared_.files = std::move(list.paths);
        }
        if (prepared_.campaign.timeout_seconds > max_timeout_seconds) {
            return report_usage_error(verb_name, label("timeout") + ": at most " + std::to_string(int(max_timeout_seconds)) +
                                                     " seconds (a week)");
        }
        if (auto failed = check_largest_track()) return failed;
        if (prepared_.campaign.check_with) {
            // Looking the program up once, before any job, makes a missing checker stop the run at
            // the start. The result is what settings() passes on.
            prepared_.check_program = executor::find_program(*prepared_.campaign.check_with);
            if (prepared_.check_program.empty()) {
                return report_error(label("check_with") + ": no program '" + *prepared_.campaign.check_with +
                                    "' found on PATH");
            }
        }
        return load_module();
    }

    // The clause count grows with both axes, so the largest track decides.
    std::optional<int> check_largest_track() {
        if (!prepared_.campaign.grid) return std::nullopt;
        const campaign::Grid &grid = *prepared_.campaign.grid;
        // The grid crosses each variable count with each ratio, so the two maxima together form a
        // track that really occurs.
        satisfiability::Track largest{grid.num_variables.max(),
                                      static_cast<std::uint32_t>(grid.clauses_to_variables_ratio.max())};
        std::string reason = host::instance_too_large(largest);
        if (reason.empty()) return std::nullopt;
        return report_usage_error(verb_name, label("clauses_to_variables_ratio") + ": at " +
                                                 std::to_string(largest.num_variables) + " variables " + reason);
    }

    std::optional<int> load_module() {
        const std::string &path = prepared_.campaign.module;
        // The hash is stored with the campaign, so on a later run differences() notices a module
        // whose bytes changed under the same path.
        if (!campaign::sha256_file(path, prepared_.module_sha256)) {
            return report_error(label("module") + ": cannot read " + path + ": " + std::strerror(errno));
        }
        // The module is loaded only in the children that call it; here its file is checked.
        std::string problem = host::check_module_file(path);
        if (!problem.empty()) return report_error(problem);
        return std::nullopt;
    }

    std::optional<int> open_existing_store(std::optional<store::ResultStore> &store) {
        std::error_code error;
        // With an error code argument exists() reports a failure as false instead of throwing, so
        // a path that cannot be examined gets the same message as a missing one.
        if (!std::filesystem::exists(output_, error)) return report_error("--resume " + output_ + ": no such database");
        return open_store(store);
    }

    // Opens the database and takes its run lock, held until this process and its workers end.
    std::optional<int> open_store(std::optional<store::ResultStore> &store) {
        try {
            store.emplace(store::ResultStore::open_for_writing(output_));
        } catch (const store::StoreError &error) {
            return report_error(error.what());
        }
        std::string refused;
        // The lock is taken before claim_campaign() reads or replaces the campaign record, so both
        // happen while it is held.
        lock_ = store::RunLock::acquire(output_, refused);
        if (!lock_) return report_error(refused);
        return std::nullopt;
    }

    std::uint64_t job_count() const {
        campaign::JobSpace space(prepared_.campaign, prepared_.files);
        return space.size();
    }

    std::string file_digest() const {
        // A grid gives an empty text, so the file list comparison in differences() finds no change
        // between two runs of one grid.
        return prepared_.campaign.files ? campaign::file_list_digest(prepared_.files) : std::string();
    }

    // Describes the campaign as this run sees it. The start time, host and program version are
    // stored but not compared by differences(), so a campaign can be resumed on another host.
    store::CampaignRecord record() const {
        store::CampaignRecord record;
        // run() parses this text again when --resume is given alone.
        record.definition = campaign::campaign_to_json(prepared_.campaign).dump();
        record.started_at = executor::utc_now();
        record.host = host_name();
        record.vorn_version = VORN_VERSION;
        record.module_path = prepared_.campaign.module;
        record.module_sha256 = prepared_.module_sha256;
        record.fuel = prepared_.campaign.fuel;
        record.job_count = job_count();
        record.file_list_sha256 = file_digest();
        record.shard = shard_.to_text();
        return record;
    }

    // Returns one line for each mismatch found, and an empty result means the stored campaign may
    // be continued. The file checks run only while nothing else differs, so that a changed field
    // or module is not reported a second time through its effect on the files.
    std::vector<std::string> differences(const store::CampaignRecord &stored, const store::CampaignRecord &now) {
        campaign::CampaignError error;
        auto before = campaign::campaign_from_json(nlohmann::json::parse(stored.definition), error);
        std::vector<std::string> found;
        // A stored definition that cannot be parsed counts as a difference, so it is never taken
        // for a match.
        if (!before) found.push_back("the stored campaign cannot be read: " + error.message);
        else found = campaign::campaign_differences(*before, prepared_.campaign);
        auto compare = [&](const std::string &what, const std::string &then, const std::string &current) {
            // A line reads like "shard: 1/4 in the database, 2/4 now".
            if (then != current) found.push_back(what + ": " + then + " in the database, " + current + " now");
        };
        compare("module_sha256", stored.module_sha256, now.module_sha256);
        // Same fields, other jobs: the files under cnf_dir changed.
        if (found.empty()) compare("number of files", std::to_string(stored.job_count), std::to_string(now.job_count));
        // Catches a list of the same length with other paths or another order. The digest covers
        // the paths, not the contents of the files.
        if (found.empty()) compare("file list sha256", stored.file_list_sha256, now.file_list_sha256);
        compare("shard", stored.shard, now.shard);
        return found;
    }

    // Decides whether this run may use the database. An empty one gets the new record, a matching
    // one keeps its stored record with the first start time, and a different one is replaced only
    // if it has no finished job.
    std::optional<int> claim_campaign(store::ResultStore &store) {
        try {
            store::CampaignRecord current = record();
            std::optional<store::CampaignRecord> stored = store.campaign();
            if (!stored) {
                store.create_campaign(current);
                return std::nullopt;
            }
            std::vector<std::string> found = differences(*stored, current);
            if (found.empty()) return std::nullopt;
            // A campaign that never finished a job has nothing to keep.
            if (store.finished_count() == 0) {
                store.replace_campaign(current);
                return std::nullopt;
            }
            std::string list;
            for (const auto &line : found) list += (list.empty() ? "" : "; ") + line;
            return report_error(output_ + " holds a different campaign (" + list +
                                "); choose another --output, or resume the stored campaign with --resume " + output_ +
                                " alone");
        } catch (const store::StoreError &error) {
            return report_error(error.what());
        }
    }

    int submit_to_slurm(store::ResultStore &store) {
        std::string definition;
        try {
            // The campaign is present here because claim_campaign() has just created, matched or
            // replaced it.
            definition = store.campaign()->definition;
        } catch (const store::StoreError &error) {
            return report_error(error.what());
        }
        // Without --jobs this is 1 and not workers_, which would hold the core count of the
        // submitting machine.
        std::uint64_t cpus = options_.jobs_option->count() ? static_cast<std::uint64_t>(options_.jobs) : 1;
        return submit_campaign(slurm_, {output_, definition, job_count(), cpus});
    }

    // What a cluster run left in shard databases counts as done here too.
    std::optional<int> fold_in_shards() {
        // Only a run over the whole campaign, shard 1/1, merges. A run of one shard leaves the
        // other shard databases alone.
        if (shard_.count != 1 || cluster::find_shard_databases(output_).empty()) return std::nullopt;
        try {
            cluster::merge_shards(output_);
        } catch (const store::StoreError &error) {
            return report_error(error.what());
        }
        return std::nullopt;
    }

    executor::RunSettings settings() const {
        // The values are matched to RunSettings by position, so their order must follow its
        // definition.
        return {prepared_.campaign.module, budget_to_write(prepared_.campaign.fuel), prepared_.campaign.timeout_seconds,
                prepared_.campaign.hyperparameters, prepared_.check_program};
    }

    int run_jobs(store::ResultStore &store) {
        campaign::JobSpace space(prepared_.campaign, prepared_.files);
        BatchProgress progress(BatchProgress::style_for_stderr(options_.quiet));
        // Until this point the three signals keep the action they had at the start, which by
        // default ends the process at once.
        install_signal_handlers();
        executor::RunOutcome outcome;
        try {
            outcome = executor::run_campaign(space, settings(), shard_, workers_, store, progress, stop_signal);
        } catch (const store::StoreError &error) {
            // The progress display is finished on each way out before a message is printed.
            progress.finish();
            return report_error(std::string(error.what()) + "; the jobs committed before are kept");
        } catch (const std::runtime_error &error) {
            progress.finish();
            return report_error(std::string(error.what()) + "; the jobs finished before are kept in " + output_);
        }
        progress.finish();
        const executor::Progress &done = outcome.progress;
        if (outcome.interrupted) {
            // The status report_error() returns is dropped on purpose: an interrupted run exits
            // with 128 plus the signal, 130 for SIGINT.
            report_error("interrupted: " + std::to_string(done.done) + " of " + std::to_string(done.total) +
                         " jobs are done and in " + output_ + "; run the same command again to run the rest");
            return 128 + stop_signal;
        }
        if (!options_.quiet) {
            std::fprintf(stderr, "vorn batch: %s (%llu run now); the results are in %s\n", describe_progress(done).c_str(),
                         static_cast<unsigned long long>(done.done - done.done_before), output_.c_str());
        }
        return exit_success;
    }

    // Both option objects are held by reference and must outlive this object; the action in
    // configure_batch() owns them while run() executes.
    BatchOptions &options_;
    const SlurmOptions &slurm_;
    campaign::Shard shard_;
    std::string output_;
    int workers_ = 1;
    bool from_database_ = false;
    Prepared prepared_;
    // The database object is a local of run(), so it is destroyed before this lock is released
    // along with the Batch.
    std::optional<store::RunLock> lock_;
};

VerbAction configure_batch(CLI::App &command) {
    // The parser fills the options after this function has returned, so they live on the heap and
    // the returned action shares their ownership. The command is captured by reference and must
    // still exist when the action runs.
    auto options = std::make_shared<BatchOptions>();
    add_batch_options(command, *options);
    command.footer(
        "A campaign is a grid (--variables, --ratios, --instances, --base-seed) or files (--cnf, --cnf-dir).\n"
        "Exit status: 0 every job is done; 1 the campaign could not run or stopped early (what finished is kept);\n"
        "2 bad command line or campaign; 128+N interrupted by signal N.");
    auto slurm = std::make_shared<SlurmOptions>();
    add_slurm_options(command, *slurm);
    return [options, slurm, &command] {
        // The merge subcommand goes straight to run_merge(), so no campaign is read or checked for
        // it.
        if (slurm->merge_command->parsed()) return run_merge(command, slurm->merge_database);
        return Batch(*options, *slurm).run();
    };
}

// Nothing else here refers to configure_batch(); the verb reaches the program through this
// namespace-scope object.
const VerbRegistration registration{verb_name, "Run a campaign of many jobs into a result database", configure_batch};

}  // namespace

}  // namespace vorn::cli
