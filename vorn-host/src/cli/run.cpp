// `vorn run`: one instance (generated from a seed and a track, or read from a
// DIMACS file) through a module's entry_point in a child process, reported as
// a table, as JSON or in the SAT-competition convention.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "cli/generation_options.hpp"
#include "cli/module_path.hpp"
#include "cli/option_values.hpp"
#include "cli/progress.hpp"
#include "cli/run_status.hpp"
#include "cli/verb.hpp"
#include "host/competition_output.hpp"
#include "host/dimacs_reader.hpp"
#include "host/files.hpp"
#include "host/output_file.hpp"
#include "host/records.hpp"
#include "host/report.hpp"
#include "host/runner.hpp"
#include "runtime/panic.hpp"
#include "satisfiability/text/seed_text.hpp"

namespace vorn::cli {

namespace {

namespace sat = vorn::satisfiability;

constexpr std::string_view verb_name = "run";

// Far beyond any set of hyperparameters, and reached in about a second by an
// endless input (/dev/zero, a pipe that never closes) that would otherwise fill memory.
constexpr std::uint64_t max_hyperparameter_bytes = std::uint64_t{1} << 30;

// CLI11 writes these fields through references, so the object must keep its address from
// configuration until the action has run. The verb reads it through const references only.
struct RunOptions {
    std::string module;
    std::string seed;
    std::string track;
    std::string cnf;
    std::string hyperparameters;
    std::string hyperparameters_file;
    std::int64_t fuel = unlimited_fuel;  // no limit unless --fuel sets one
    // Empty means that no limit was asked for. Otherwise it carries the limit both as seconds and
    // as a duration, and run_instance uses both.
    std::optional<Timeout> timeout;
    bool json = false;
    bool competition = false;
    // Which options were given, for the rules CLI11 cannot state.
    CLI::Option *seed_option = nullptr;
    CLI::Option *cnf_option = nullptr;
    CLI::Option *hyperparameters_option = nullptr;
    CLI::Option *hyperparameters_file_option = nullptr;
};

// Either `generate` or `read_cnf` fills both fields. The description is what the report shows as
// the origin of the instance.
struct Instance {
    sat::Challenge challenge;
    std::string description;
};

// Fills `instance` or returns the exit status of the error it reported.
std::optional<int> generate(const RunOptions &options, Instance &instance) {
    int status = exit_success;
    // On a refusal the parser leaves the exit status in `status`, and it is passed on here without
    // a second message.
    std::optional<GenerationInput> input = parse_generation_input(verb_name, options.seed, options.track, status);
    if (!input) return status;
    // The generator reports a track it cannot serve by throwing a panic. Caught here, it becomes
    // an ordinary error line and exit status 1 instead of ending the process.
    try {
        instance.challenge = sat::Challenge::generate_instance(input->seed, input->track);
    } catch (const rt::Panic &panic) {
        return report_error("cannot generate an instance for track '" + options.track + "': " + panic.message());
    }
    instance.description = "seed " + sat::text::format_seed_hex(input->seed) + ", track " + options.track;
    return std::nullopt;
}

// Follows the same convention as `generate`: an exit status means failure, nullopt means that
// `instance` is filled.
std::optional<int> read_cnf(const RunOptions &options, Instance &instance) {
    host::DimacsResult read = host::read_dimacs_file(options.cnf);
    if (!read.ok()) return report_error("--cnf " + options.cnf + ": " + read.error.render());
    instance.challenge = std::move(read.challenge);
    instance.description = options.cnf == "-" ? "standard input" : "file " + options.cnf;
    // This looks at the first character of a C string, so an empty name adds no parentheses to the
    // description.
    if (*read.compression) instance.description += std::string(" (") + read.compression + ")";
    return std::nullopt;
}

// Covers what the option declarations leave open. CLI11 already refuses a seed together with a
// file, and a seed without a track or the reverse, but not the absence of both sources.
std::optional<int> check_choices(const RunOptions &options) {
    if (!options.seed_option->count() && !options.cnf_option->count()) {
        return report_usage_error(verb_name, "give the instance as --seed HEX --track TEXT or as --cnf FILE");
    }
    // Standard input can be consumed only once; the second reader would find it already at its
    // end.
    if (options.cnf_option->count() && options.cnf == "-" && options.hyperparameters_file_option->count() &&
        options.hyperparameters_file == "-") {
        return report_usage_error(verb_name, "--cnf - and --hyperparameters-file - cannot both read standard input");
    }
    if (options.json && options.competition) {
        return report_usage_error(verb_name, "--json and --competition-output exclude each other");
    }
    return std::nullopt;
}

// The text handed to the module byte for byte, or nullopt for none; `failed` holds an exit status.
std::optional<std::string> hyperparameter_text(const RunOptions &options, std::optional<int> &failed) {
    // The count decides, not the content, so a text that was given but is empty still differs from
    // giving none.
    if (options.hyperparameters_option->count()) return options.hyperparameters;
    if (!options.hyperparameters_file_option->count()) return std::nullopt;
    std::string text;
    if (!host::read_whole_input(options.hyperparameters_file, text, max_hyperparameter_bytes)) {
        // errno must be looked at before any other call can change it. EFBIG stands for the size
        // limit: 2^30 bytes shifted right by 20 gives the 1024 MiB named in the message.
        std::string why = errno == EFBIG ? "it holds more than the " + std::to_string(max_hyperparameter_bytes >> 20) +
                                               " MiB that a hyperparameter text may have"
                                         : std::strerror(errno);
        const std::string &file = options.hyperparameters_file;
        failed = report_error("--hyperparameters-file: cannot read " + (file == "-" ? "standard input" : file) + ": " + why);
        // This nullopt looks the same as "no text given", so the caller has to check `failed`
        // before it uses the result.
        return std::nullopt;
    }
    return text;
}

std::string render(const host::RunReport &report, const RunOptions &options) {
    if (options.competition) return host::render_competition_output(report);
    // File names and other text in the report may hold bytes that are not valid UTF-8. The replace
    // handler substitutes them, where the default one would throw and lose the report of a
    // finished run.
    if (options.json) return to_json(report).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    return host::render_table(report);
}

// The competition convention has its own statuses, so a crash or a timeout is not told apart by
// status there, as it is by `exit_status_for`.
int exit_status(const host::RunReport &report, const RunOptions &options) {
    if (options.competition) return host::competition_exit_status(report);
    return exit_status_for(report.result.outcome);
}

// Everything that can fail on input alone is done before the child starts: option rules, then the
// instance, then the hyperparameters. Each helper has already written its error line, so only its
// status is returned.
int run_instance(const RunOptions &options) {
    if (auto failed = check_choices(options)) return *failed;
    Instance instance;
    if (auto failed = options.cnf_option->count() ? read_cnf(options, instance) : generate(options, instance)) {
        return *failed;
    }
    std::optional<int> failed;
    std::optional<std::string> text = hyperparameter_text(options, failed);
    if (failed) return *failed;

    std::string path = options.module.empty() ? default_module_path() : options.module;
    const vorn_challenge &record = host::as_record(instance.challenge);
    // The request keeps a pointer to the record, and make_report reads the record again after the
    // call, so `instance` must stay alive and unchanged until the report is made.
    host::RunRequest request{&record, std::move(text), budget_to_write(options.fuel), std::nullopt, {}};
    // The seconds go to the progress line and the report, the duration to the runner that enforces
    // the limit. Both stay empty without --timeout.
    std::optional<double> timeout;
    if (options.timeout) {
        timeout = options.timeout->seconds;
        request.timeout = options.timeout->duration;
    }
    ProgressLine progress("solving", timeout);
    request.on_progress = progress.callback();
    std::string error;
    // This has to be in force before the call starts, because run_in_child returns only once the
    // call is over.
    host::end_running_calls_on_termination_signals();
    host::RunResult result = host::run_in_child(path, request, error);
    // The line is erased before anything else is written, so that neither an error nor the report
    // lands on the same terminal line.
    progress.erase();
    // A non-empty error means that there was no run, which gives status 1. A module that crashes
    // or times out is not an error here: it arrives as an outcome in `result` and is reported, for
    // example with status 5 or 6.
    if (!error.empty()) return report_error(error);

    host::RunReport report = host::make_report(path, instance.description, record, timeout, std::move(result));
    // A report that cannot be written turns even a successful run into status 1, since the caller
    // did not get the result.
    if (!host::write_stdout(render(report, options), error)) return report_error(error);
    return exit_status(report, options);
}

void add_instance_options(CLI::App &command, RunOptions &options) {
    options.seed_option = command.add_option("--seed", options.seed, "the 32-byte seed as 64 hex digits, byte 0 first")
                              ->type_name("HEX");
    auto *track = command.add_option("--track", options.track,
                                     "num_variables=N,clauses_to_variables_ratio=R (clauses per 1000 variables)")
                      ->type_name("TEXT");
    // The two options need each other, so giving only one is a command line error. A ratio of 4200
    // in the track text means 4.2 clauses per variable.
    options.seed_option->needs(track);
    track->needs(options.seed_option);
    options.cnf_option = command.add_option("--cnf", options.cnf, "read the instance from a DIMACS CNF file (gzip or xz too; - for standard input)")
                             ->type_name("FILE")
                             ->check(non_empty_value())
                             ->excludes(options.seed_option)
                             ->excludes(track);
}

void add_call_options(CLI::App &command, RunOptions &options) {
    command.add_option("--module", options.module, "the module to run (default: the one the build produced)")
        ->type_name("PATH")
        ->check(non_empty_value());
    add_fuel_option(command, options.fuel,
                    "the budget written into __fuel_remaining before the call (default: no limit, " +
                        std::to_string(unlimited_fuel) + "); 0 or a negative one stops the module at its first flush of any work");
    options.hyperparameters_option =
        command.add_option("--hyperparameters", options.hyperparameters, "hyperparameter text (one JSON object), passed byte for byte")
            ->type_name("TEXT");
    // The exclusion means that at most one of the two sources is set, so the order in which
    // hyperparameter_text tests them does not matter.
    options.hyperparameters_file_option =
        command.add_option("--hyperparameters-file", options.hyperparameters_file, "read the hyperparameter text from FILE (- for standard input)")
            ->type_name("FILE")
            ->check(non_empty_value())
            ->excludes(options.hyperparameters_option);
    add_timeout_option(command, options.timeout,
                       "kill the call after SECONDS of wall time (above 0, at most a week)");
}

VerbAction configure_run(CLI::App &command) {
    // The parser's references and the returned action outlive this function, hence the shared
    // ownership. The option pointers stored inside belong to `command`, which must still exist
    // when the action runs.
    auto options = std::make_shared<RunOptions>();
    add_instance_options(command, *options);
    add_call_options(command, *options);
    command.add_flag("--json", options->json, "print the report as one JSON object");
    command.add_flag("--competition-output", options->competition,
                     "print 's SATISFIABLE' with 'v' lines, or 's UNKNOWN', and exit 10 or 0");
    command.footer(run_exit_statuses);
    return [options] { return run_instance(*options); };
}

const VerbRegistration registration{verb_name, "Run a module on one instance in a child process and report",
                                    configure_run};

}  // namespace

}  // namespace vorn::cli
