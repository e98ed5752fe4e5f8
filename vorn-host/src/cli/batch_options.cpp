/*
 * Declares the campaign options of a command and folds what was given into one JSON object.
 * add_batch_options binds each option to a BatchOptions member and keeps its CLI::Option pointer,
 * under the campaign's field name where it has one; after parsing, the counts of these pointers
 * tell a given value from a default. merged_campaign starts from the campaign file, or an empty
 * object, and overwrites the fields whose options were given. add_batch_options must run before
 * any query, since the queries dereference the pointers without a null check.
 */
#include "cli/batch_options.hpp"

#include <cerrno>
#include <cstring>

#include "cli/option_values.hpp"
#include "cli/verb.hpp"
#include "host/files.hpp"

namespace vorn::cli {

namespace {

// Bounds on what is read whole: a hyperparameter text as `vorn run` allows it, a campaign file of any sane size.
constexpr std::uint64_t max_hyperparameter_bytes = std::uint64_t{1} << 30;
// 1 << 26 bytes is 64 MiB, the figure read_input prints for a larger file after shifting the limit
// right by 20.
constexpr std::uint64_t max_campaign_file_bytes = std::uint64_t{1} << 26;

// Reads `path` for `option` ("-" is standard input where `dash_is_stdin`); false
// after an error line, with the exit status in `status`.
bool read_input(const std::string &option, const std::string &path, bool dash_is_stdin, std::uint64_t limit,
                std::string &text, int &status) {
    // Where dash_is_stdin is false, as for --campaign, a path of "-" goes to read_whole_file like
    // any other path.
    bool stdin_input = dash_is_stdin && path == "-";
    if (stdin_input ? host::read_whole_input(path, text, limit) : host::read_whole_file(path, text, limit)) return true;
    // errno is read right after the failed call, before another library call can change it. EFBIG
    // is taken to mean that the input exceeds the limit.
    std::string why = errno == EFBIG ? "it holds more than " + std::to_string(limit >> 20) + " MiB" : std::strerror(errno);
    status = report_error(option + ": cannot read " + (stdin_input ? "standard input" : path) + ": " + why);
    return false;
}

// The key is the campaign's JSON field name and not the option's spelling: --ratios is filed under
// clauses_to_variables_ratio.
void add_field(BatchOptions &options, const std::string &field, CLI::Option *option) {
    options.field_options[field] = option;
}

// A field without an entry counts as not given, so callers may ask about any name.
bool given(const BatchOptions &options, const std::string &field) {
    auto found = options.field_options.find(field);
    return found != options.field_options.end() && found->second->count() > 0;
}

// Accepts only an object at the top level, because merged_campaign then assigns fields by key,
// which throws on an array or a number.
std::optional<nlohmann::json> read_campaign_file(const std::string &path, int &status) {
    std::string text;
    if (!read_input("--campaign", path, false, max_campaign_file_bytes, text, status)) return std::nullopt;
    try {
        nlohmann::json json = nlohmann::json::parse(text);
        if (!json.is_object()) {
            status = report_error("--campaign " + path + ": a campaign file holds one JSON object");
            return std::nullopt;
        }
        return json;
    } catch (const nlohmann::json::parse_error &error) {
        status = report_error("--campaign " + path + ": not valid JSON: " + error.what());
        return std::nullopt;
    }
}

}  // namespace

// --hyperparameters-file is asked separately because it has no entry in field_options. Run
// settings such as --jobs or --resume do not count as campaign options.
bool BatchOptions::any_campaign_option() const {
    if (campaign_option->count() || hyperparameters_file_option->count()) return true;
    for (const auto &[field, option] : field_options) {
        if (option->count()) return true;
    }
    return false;
}

// Looks at the sources in the order in which merged_campaign lets them win: the hyperparameters
// file, the field's own option, then the campaign file. A field that is in none of them is still
// labelled with the campaign file when one was given.
std::string BatchOptions::label(const std::string &field) const {
    if (field == "hyperparameters" && hyperparameters_file_option->count()) return "--hyperparameters-file";
    if (given(*this, field)) return field_options.at(field)->get_name();
    if (campaign_option->count()) return "field '" + field + "' of " + campaign_file;
    return "field '" + field + "'";
}

// CLI11 keeps references to the members of options and writes to them while parsing, so the struct
// must stay at the same address until parsing is done.
void add_batch_options(CLI::App &command, BatchOptions &options) {
    options.campaign_option =
        command.add_option("--campaign", options.campaign_file, "read the campaign from a JSON file (options override its fields)")
            ->type_name("FILE")
            ->check(non_empty_value());
    add_field(options, "num_variables",
              command.add_option("--variables", options.variables, "numbers of variables: a list A,B,C or a range A..B:STEP")
                  ->type_name("VALUES"));
    add_field(options, "clauses_to_variables_ratio",
              command.add_option("--ratios", options.ratios, "clauses per 1000 variables: a list or a range A..B:STEP")
                  ->type_name("VALUES"));
    add_field(options, "instances",
              command.add_option("--instances", options.instances, "seeds per track (default 1)")->type_name("K"));
    add_field(options, "base_seed",
              command.add_option("--base-seed", options.base_seed, "the 64 hex digits every instance seed is derived from (default all zero)")
                  ->type_name("HEX"));
    // One --cnf takes one or more paths; the -1 removes the upper bound.
    add_field(options, "cnf",
              command.add_option("--cnf", options.cnf, "DIMACS CNF files to run, in this order")->type_name("FILE")->expected(1, -1));
    add_field(options, "cnf_dir",
              command.add_option("--cnf-dir", options.cnf_dir, "run every *.cnf, *.cnf.gz and *.cnf.xz file under DIR, recursively")->type_name("DIR")
                  ->check(non_empty_value()));
    add_field(options, "module",
              command.add_option("--module", options.module, "the module to run (default: the one the build produced)")
                  ->type_name("PATH")
                  ->check(non_empty_value()));
    add_field(options, "fuel",
              add_fuel_option(command, options.fuel,
                              "the budget written into __fuel_remaining before each call (default: no limit, " +
                                  std::to_string(unlimited_fuel) + ")"));
    add_field(options, "timeout",
              add_timeout_option(command, options.timeout, "kill a call after SECONDS of wall time"));
    add_field(options, "hyperparameters",
              command.add_option("--hyperparameters", options.hyperparameters, "hyperparameter text (one JSON object), passed byte for byte")
                  ->type_name("TEXT"));
    // Both options fill the one field hyperparameters, so CLI11 refuses them together. This must
    // come after --hyperparameters is registered: before that, the lookup would insert a null
    // pointer under its key.
    options.hyperparameters_file_option =
        command.add_option("--hyperparameters-file", options.hyperparameters_file,
                           "read the hyperparameter text from FILE (- for standard input)")
            ->type_name("FILE")
            ->check(non_empty_value())
            ->excludes(options.field_options["hyperparameters"]);
    add_field(options, "check_with",
              command.add_option("--check-with", options.check_with,
                                 "also run SOLVER on each instance (exit 10 satisfiable, 20 unsatisfiable)")
                  ->type_name("SOLVER")
                  ->check(non_empty_value()));
    // This option and those below stay out of field_options, so they neither reach the campaign
    // JSON nor count in any_campaign_option. The member's default of 0 lies outside the accepted
    // range and so can only mean that no number was given.
    options.jobs_option =
        command.add_option("--jobs", options.jobs, "calls run at the same time (default: the number of cores)")
            ->type_name("N")
            ->check(CLI::Range(1, 4096));
    options.output_option =
        command.add_option("--output", options.output, "the result database (default vorn-results.sqlite)")
            ->type_name("DB")
            ->check(non_empty_value());
    options.resume_option =
        command.add_option("--resume", options.resume, "run what DB is missing; the campaign comes from DB unless given")
            ->type_name("DB")
            ->check(non_empty_value());
    options.shard_option =
        command.add_option("--shard", options.shard, "run only jobs I-1, I-1+N, I-1+2N, ... of the campaign (1 <= I <= N)")
            ->type_name("I/N");
    command.add_flag("--quiet", options.quiet, "print no progress");
}

std::optional<nlohmann::json> merged_campaign(const BatchOptions &options, int &status) {
    nlohmann::json json = nlohmann::json::object();
    if (options.campaign_option->count()) {
        auto file = read_campaign_file(options.campaign_file, status);
        if (!file) return std::nullopt;
        json = std::move(*file);
    }
    // Each field is written only if its option was given, so a default such as instances = 1 does
    // not displace the file's value. An override replaces the whole value, so a --cnf list takes
    // the place of the file's list. Other fields stay: --cnf-dir does not remove a cnf list that
    // the file holds.
    if (given(options, "num_variables")) json["num_variables"] = options.variables;
    if (given(options, "clauses_to_variables_ratio")) json["clauses_to_variables_ratio"] = options.ratios;
    if (given(options, "instances")) json["instances"] = options.instances;
    if (given(options, "base_seed")) json["base_seed"] = options.base_seed;
    if (given(options, "cnf")) json["cnf"] = options.cnf;
    if (given(options, "cnf_dir")) json["cnf_dir"] = options.cnf_dir;
    if (given(options, "module")) json["module"] = options.module;
    if (given(options, "fuel")) json["fuel"] = options.fuel;
    // The dereference relies on a given --timeout having filled the optional.
    if (given(options, "timeout")) json["timeout"] = options.timeout->seconds;
    if (given(options, "hyperparameters")) json["hyperparameters"] = options.hyperparameters;
    // The text is stored as a JSON string and not parsed here. It replaces a hyperparameters field
    // from the campaign file; --hyperparameters cannot be present as well, since the two exclude
    // each other.
    if (options.hyperparameters_file_option->count()) {
        std::string text;
        if (!read_input("--hyperparameters-file", options.hyperparameters_file, true, max_hyperparameter_bytes, text,
                        status)) {
            return std::nullopt;
        }
        json["hyperparameters"] = text;
    }
    if (given(options, "check_with")) json["check_with"] = options.check_with;
    return json;
}

}  // namespace vorn::cli
