// The options of `vorn batch`: the campaign's fields as a shorthand (merged
// over a --campaign file, which they override), and the run's own settings,
// which are not part of the campaign: --jobs, --output, --resume, --shard, --quiet.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/option_values.hpp"

namespace vorn::cli {

struct BatchOptions {
    std::string campaign_file;
    std::string variables, ratios, base_seed, cnf_dir, module, hyperparameters, hyperparameters_file, check_with;
    std::vector<std::string> cnf;
    std::uint64_t instances = 1;
    std::int64_t fuel = unlimited_fuel;
    std::optional<Timeout> timeout;
    int jobs = 0;
    std::string output;
    std::string resume;
    std::string shard;
    bool quiet = false;

    // The options that were given, by campaign field.
    std::map<std::string, CLI::Option *> field_options;
    CLI::Option *campaign_option = nullptr;
    CLI::Option *hyperparameters_file_option = nullptr;
    CLI::Option *jobs_option = nullptr;
    CLI::Option *output_option = nullptr;
    CLI::Option *resume_option = nullptr;
    CLI::Option *shard_option = nullptr;

    bool any_campaign_option() const;
    // "--variables" for a field given on the command line, else "field 'x' of FILE" or "field 'x'".
    std::string label(const std::string &field) const;
};

void add_batch_options(CLI::App &command, BatchOptions &options);

// The campaign file (if any) with the options laid over it; nullopt after an
// error line, with the exit status in `status`.
std::optional<nlohmann::json> merged_campaign(const BatchOptions &options, int &status);

}  // namespace vorn::cli
