/*
 * Carries one job from its description to a complete row: obtain the instance, run the module on
 * it in a child process, build the report, copy it into the row, and ask the external solver if
 * one is set. Instances come either from the generator or from a DIMACS file. The return value
 * separates two kinds of trouble: what belongs to this job goes into the row with true, and what
 * would stop the campaign goes into the error text with false. The finishing time is stamped last,
 * so it includes the solver's run.
 */
#include "executor/run_job.hpp"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "campaign/sha256.hpp"
#include "executor/check_solver.hpp"
#include "host/dimacs_reader.hpp"
#include "host/records.hpp"
#include "host/report.hpp"
#include "host/runner.hpp"
#include "runtime/panic.hpp"
#include "satisfiability/text/seed_text.hpp"

namespace vorn::executor {

namespace sat = vorn::satisfiability;

namespace {

// A budget of 1000 with 400 remaining gives 600, and with -5 remaining gives 1005. The subtraction
// is done unsigned because signed overflow would be undefined for extreme values. Without counters
// the amount is unknown, not zero.
std::optional<std::int64_t> fuel_used(const host::RunResult &result) {
    if (!result.counters) return std::nullopt;
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(result.fuel_budget) -
                                     static_cast<std::uint64_t>(result.counters->fuel_remaining));
}

// Copies what the report knows and leaves the other optional fields empty, so a reader can tell
// "not applicable" from zero. It expects a freshly reset outcome.
void fill_outcome(const host::RunReport &report, store::OutcomeRecord &outcome) {
    const host::RunResult &result = report.result;
    outcome.outcome = host::outcome_name(result.outcome);
    outcome.deliveries = result.deliveries;
    if (report.last_delivery) outcome.last_verified = report.last_delivery->satisfies;
    outcome.fuel_used = fuel_used(result);
    // The counters are preferred; failing those, a signature the run printed is still kept, while
    // the memory figures stay absent.
    if (result.counters) {
        outcome.runtime_signature = result.counters->runtime_signature;
        outcome.memory_current = result.counters->curr_memory_usage;
        outcome.memory_total = result.counters->total_memory_usage;
        outcome.memory_peak = result.counters->max_memory_usage;
    } else if (result.printed_signature) {
        outcome.runtime_signature = *result.printed_signature;
    }
    outcome.wall_seconds = result.wall_seconds;
    // An exit status is stored just for the two outcomes named here, and a signal or message for
    // theirs.
    if (result.outcome == host::Outcome::out_of_fuel || result.outcome == host::Outcome::exited_early) {
        outcome.exit_status = result.exit_status;
    }
    if (result.outcome == host::Outcome::killed_by_signal) outcome.signal = result.signal;
    if (result.outcome == host::Outcome::returned_error) outcome.message = result.error_message;
}

// The instance of a generated job; false only when the generator panics,
// which a validated campaign never lets happen.
bool generate(const campaign::Job &job, sat::Challenge &challenge, store::JobRecord &record, std::string &error) {
    record.generated = true;
    record.seed = sat::text::format_seed_hex(job.seed);
    record.clauses_to_variables_ratio = job.track.clauses_to_variables_ratio;
    record.instance = job.instance;
    record.num_variables = job.track.num_variables;
    // A panic in the generator becomes a host error naming the job, rather than an exception that
    // would leave the worker's loop.
    try {
        challenge = sat::Challenge::generate_instance(job.seed, job.track);
    } catch (const rt::Panic &panic) {
        error = "cannot generate job " + std::to_string(job.index) + ": " + panic.message();
        return false;
    }
    return true;
}

// The instance of a file job; false when the file cannot be read, which is
// recorded as the job's result.
bool read_file(const campaign::Job &job, sat::Challenge &challenge, store::ResultRow &row) {
    row.job.generated = false;
    row.job.path = job.path;
    // Hashing comes before parsing, so a file that can be read but is not valid DIMACS still has
    // its digest in the row.
    if (!campaign::sha256_file(job.path, row.job.file_sha256)) {
        row.outcome.outcome = store::outcome_unreadable_instance;
        row.outcome.message = job.path + ": cannot read it: " + std::strerror(errno);
        return false;
    }
    host::DimacsResult read = host::read_dimacs_file(job.path);
    if (!read.ok()) {
        row.outcome.outcome = store::outcome_unreadable_instance;
        row.outcome.message = job.path + ": " + read.error.render();
        return false;
    }
    challenge = std::move(read.challenge);
    // The clause count is not set here: run_job fills it in for both kinds of instance.
    row.job.num_variables = challenge.num_variables;
    return true;
}

}  // namespace

std::optional<std::chrono::milliseconds> call_timeout(const RunSettings &settings) {
    if (!settings.timeout_seconds) return std::nullopt;
    // Nearest millisecond and at least one, as `vorn run --timeout` rounds.
    double milliseconds = std::max(std::round(*settings.timeout_seconds * 1000.0), 1.0);
    // The upper bound keeps the conversion to an integer in range for huge timeouts. A timeout of
    // 2.5 seconds gives 2500 ms, and 0.0002 seconds gives 1 ms.
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(milliseconds, 1e14)));
}

// The error text must be empty on entry, because the check after run_in_child takes a non-empty
// one as failure.
bool run_job(const campaign::Job &job, const RunSettings &settings, store::ResultRow &row, std::string &error) {
    row = {};
    row.job.job = job.index;
    sat::Challenge challenge;
    if (job.generated) {
        if (!generate(job, challenge, row.job, error)) return false;
    } else if (!read_file(job, challenge, row)) {
        // The job counts as done with an unreadable outcome; neither the module nor the solver is
        // run for it.
        row.outcome.finished_at = utc_now();
        return true;
    }
    row.job.num_clauses = challenge.clauses.length;

    const vorn_challenge &record = host::as_record(challenge);
    host::RunRequest request{&record, settings.hyperparameters, settings.fuel, call_timeout(settings), {}};
    host::RunResult result = host::run_in_child(settings.module_path, request, error);
    if (!error.empty()) return false;
    // Read before result is moved into the report.
    bool loaded = result.module_loaded;
    host::RunReport report =
        host::make_report(settings.module_path, "", record, settings.timeout_seconds, std::move(result));
    // A module that cannot even be loaded would fail every job alike: that is the campaign's failure.
    if (!loaded) {
        error = "module " + settings.module_path + " cannot be run: " + host::describe_outcome(report);
        return false;
    }
    fill_outcome(report, row.outcome);

    // The solver gets the full time bound for itself, not what the module left over. Its failure
    // to start is a host failure, so the module's finished outcome is not sent either.
    if (!settings.check_program.empty()) {
        CheckAnswer answer;
        if (!run_check_solver(settings.check_program, challenge, call_timeout(settings), answer, error)) return false;
        row.outcome.check_answer = answer;
    }
    row.outcome.finished_at = utc_now();
    return true;
}

// The text takes 20 characters plus the terminator for a four-digit year, well within the buffer.
// gmtime_r fills a local struct instead of shared static storage.
std::string utc_now() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

}  // namespace vorn::executor
