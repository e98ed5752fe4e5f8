// The JSON form of a campaign, read from a campaign file merged with the
// command line's options, written into the result database, and compared
// when a database is resumed.
//
//     {"num_variables": "20..100:10", "clauses_to_variables_ratio": [3000, 4267],
//      "instances": 5, "base_seed": "00...00", "module": "/abs/m.so", "fuel": 1000000000,
//      "timeout": 10, "hyperparameters": "{}", "check_with": "minisat"}
//     {"cnf": ["/abs/a.cnf"], "cnf_dir": "/abs/benchmarks", "module": ..., "fuel": ...}
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "campaign/campaign.hpp"

namespace vorn::campaign {

// Every field a campaign may name, in the order they are written.
extern const std::vector<std::string> campaign_fields;

struct CampaignError {
    std::string field;  // empty when the campaign as a whole is wrong
    std::string message;
};

// Reads a merged campaign object; relative paths are taken from the working
// directory. On failure `error` names the field. Defaults: instances 1,
// base_seed all zero; `module` and `fuel` must be present.
std::optional<Campaign> campaign_from_json(const nlohmann::json &json, CampaignError &error);

nlohmann::ordered_json campaign_to_json(const Campaign &campaign);

// One line per field whose value differs ("fuel: 1000 in the database, 2000 now").
std::vector<std::string> campaign_differences(const Campaign &stored, const Campaign &current);

}  // namespace vorn::campaign
