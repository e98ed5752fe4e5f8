// What a campaign runs: a grid of tracks times seeded instances, or a list
// of DIMACS files, through one module under one budget. The same model comes
// from the command line and from a campaign file; its JSON form
// (campaign_json.hpp) is what a result database stores and compares.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "campaign/value_set.hpp"
#include "satisfiability/challenge.hpp"

namespace vorn::campaign {

struct Grid {
    ValueSet num_variables;
    ValueSet clauses_to_variables_ratio;
    std::uint64_t instances = 1;  // seeds per track
    satisfiability::Seed base_seed{};
};

struct FileSet {
    std::vector<std::string> cnf;        // absolute paths, in the order given
    std::optional<std::string> cnf_dir;  // absolute; searched recursively
};

struct Campaign {
    // Exactly one of the two.
    std::optional<Grid> grid;
    std::optional<FileSet> files;

    std::string module;  // absolute path
    std::int64_t fuel = 0;
    std::optional<double> timeout_seconds;
    std::optional<std::string> hyperparameters;  // passed byte for byte
    std::optional<std::string> check_with;       // an external solver on PATH
};

}  // namespace vorn::campaign
