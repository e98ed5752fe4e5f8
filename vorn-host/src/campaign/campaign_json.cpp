// Campaign fields: one reader per field, each naming what it expected.
#include "campaign/campaign_json.hpp"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>

#include "satisfiability/text/seed_text.hpp"

namespace vorn::campaign {

// Turns a campaign's JSON object into a checked Campaign, writes a Campaign back as JSON, and
// lists what differs between two of them. campaign_from_json refuses unknown names, decides
// between a grid and files, then lets one Reader fill that part and after it the module, fuel and
// optional settings. The first fault ends the reading and leaves its field and message in the
// shared CampaignError. Comparison goes through campaign_to_json, so mostly the stored forms are
// compared. The list below serves as the accepted names and as the order of reported differences.
const std::vector<std::string> campaign_fields = {
    "num_variables", "clauses_to_variables_ratio", "instances", "base_seed", "cnf", "cnf_dir",
    "module",        "fuel",                       "timeout",   "hyperparameters", "check_with"};

namespace {

// The generator draws variables from 1 to N with N read as a signed 32-bit
// value plus one, so it accepts 1 to 2^31 - 2 variables.
constexpr std::uint64_t max_variables = (std::uint64_t{1} << 31) - 2;
// The largest unsigned 32-bit value, 4294967295. read_grid passes it as an inclusive bound, so
// 4294967296 is the first ratio refused.
constexpr std::uint64_t max_ratio = std::numeric_limits<std::uint32_t>::max();

// Holds references to the caller's JSON and error, so it must not outlive either, and the JSON
// must already be known to be an object. Its read methods return false once error is filled, which
// lets the caller stop at the first fault.
struct Reader {
    const nlohmann::json &json;
    CampaignError &error;

    // A field set to null counts as not given. This must hold before json[field] is used, because
    // indexing a const object with a missing key is undefined in nlohmann::json.
    bool has(const char *field) const { return json.contains(field) && !json[field].is_null(); }

    // Returning false lets a reader record the fault and stop in one statement.
    bool fail(const std::string &field, std::string message) {
        error = {field, std::move(message)};
        return false;
    }

    // Both bounds are inclusive. Checking the smallest and the largest value covers the whole set:
    // for [5, 2147483647] the 5 passes, and 2147483647 is above the limit of 2147483646.
    bool read_values(const char *field, std::uint64_t min, std::uint64_t max, std::optional<ValueSet> &into) {
        Parsed<ValueSet> set = value_set_from_json(json[field]);
        if (!set.ok()) return fail(field, set.error);
        for (std::uint64_t value : {set.value->min(), set.value->max()}) {
            if (value < min || value > max) {
                return fail(field, std::to_string(value) + " is outside what the generator accepts, " +
                                       std::to_string(min) + " to " + std::to_string(max));
            }
        }
        into = std::move(set.value);
        return true;
    }

    // The type is tested before get, which would throw on a string and quietly convert a negative
    // number or a fraction.
    bool read_unsigned(const char *field, std::uint64_t &into) {
        if (!is_unsigned_integer(json[field])) return fail(field, "expected an unsigned integer");
        into = json[field].get<std::uint64_t>();
        return true;
    }

    bool read_text(const char *field, std::string &into) {
        if (!json[field].is_string()) return fail(field, "expected a string");
        into = json[field].get<std::string>();
        return true;
    }

    // Folds . and .. by text alone, without resolving symbolic links: from /work, runs/../m.so
    // becomes /work/m.so. The result no longer depends on the working directory, so a stored
    // campaign names the same path when read from elsewhere.
    bool read_path(const char *field, std::string &into) {
        if (!read_text(field, into)) return false;
        if (into.empty()) return fail(field, "the path is empty");
        into = std::filesystem::absolute(into).lexically_normal().string();
        return true;
    }

    // Works on a local grid and moves it into the campaign only after the last check. Without
    // instances or base_seed in the JSON, the defaults in Grid stand.
    bool read_grid(Campaign &campaign) {
        Grid grid;
        std::optional<ValueSet> variables, ratios;
        if (!has("num_variables")) return fail("num_variables", "a grid needs both num_variables and clauses_to_variables_ratio");
        if (!has("clauses_to_variables_ratio")) {
            return fail("clauses_to_variables_ratio", "a grid needs both num_variables and clauses_to_variables_ratio");
        }
        if (!read_values("num_variables", 1, max_variables, variables)) return false;
        if (!read_values("clauses_to_variables_ratio", 0, max_ratio, ratios)) return false;
        grid.num_variables = std::move(*variables);
        grid.clauses_to_variables_ratio = std::move(*ratios);
        if (has("instances")) {
            if (!read_unsigned("instances", grid.instances)) return false;
            if (grid.instances == 0) return fail("instances", "at least 1 instance per track is needed");
        }
        if (has("base_seed")) {
            std::string text;
            if (!read_text("base_seed", text)) return false;
            auto seed = satisfiability::text::parse_seed_hex(text);
            if (!seed.ok()) return fail("base_seed", seed.error);
            grid.base_seed = *seed.value;
        }
        if (!job_count_fits(grid)) return fail("", "the grid has more than 2^63 jobs");
        campaign.grid = std::move(grid);
        return true;
    }

    // Compares tracks * ratios * instances with 2^63 by dividing the limit, since the product
    // itself could wrap in 64 bits. With 2^32 variable counts and 2^31 ratios, limit / ratios is
    // 2^32, so the tracks pass and multiply to 2^63, leaving room for 1 instance. The zero tests
    // keep both divisions defined.
    static bool job_count_fits(const Grid &grid) {
        constexpr std::uint64_t limit = std::uint64_t{1} << 63;
        std::uint64_t tracks = grid.num_variables.size();
        std::uint64_t ratios = grid.clauses_to_variables_ratio.size();
        if (ratios != 0 && tracks > limit / ratios) return false;
        tracks *= ratios;
        return tracks == 0 || grid.instances <= limit / tracks;
    }

    // Keeps the listed order and does not look at whether the files exist. An empty cnf array is
    // accepted beside a cnf_dir but refused on its own.
    bool read_files(Campaign &campaign) {
        FileSet files;
        if (has("cnf")) {
            if (!json["cnf"].is_array()) return fail("cnf", "expected an array of file paths");
            for (const auto &item : json["cnf"]) {
                if (!item.is_string() || item.get<std::string>().empty()) {
                    return fail("cnf", "element " + item.dump() + " is not a file path");
                }
                files.cnf.push_back(std::filesystem::absolute(item.get<std::string>()).lexically_normal().string());
            }
        }
        if (has("cnf_dir")) {
            std::string dir;
            if (!read_path("cnf_dir", dir)) return false;
            files.cnf_dir = dir;
        }
        if (files.cnf.empty() && !files.cnf_dir) return fail("cnf", "the list of files is empty");
        campaign.files = std::move(files);
        return true;
    }

    bool read_call(Campaign &campaign) {
        if (!has("module")) return fail("module", "no module given");
        if (!read_path("module", campaign.module)) return false;
        // is_number_integer holds for signed and unsigned numbers, but not for 1e9, which
        // nlohmann::json parses as floating point.
        if (!has("fuel") || !json["fuel"].is_number_integer()) return fail("fuel", "expected a signed 64-bit integer");
        campaign.fuel = json["fuel"].get<std::int64_t>();
        // A literal above INT64_MAX is held as unsigned, and the conversion above turns
        // 9223372036854775808 into a negative budget. campaign_from_json drops the whole campaign
        // when this returns false, so that value does not get out.
        if (json["fuel"].is_number_unsigned() && json["fuel"].get<std::uint64_t>() > INT64_MAX) {
            return fail("fuel", "above the largest budget, 9223372036854775807");
        }
        if (has("timeout")) {
            if (!json["timeout"].is_number()) return fail("timeout", "expected a number of seconds");
            double seconds = json["timeout"].get<double>();
            // The negated comparison also turns away NaN, for which seconds > 0 is false.
            if (!(seconds > 0) || !std::isfinite(seconds)) return fail("timeout", "expected a positive number of seconds");
            campaign.timeout_seconds = seconds;
        }
        if (has("hyperparameters")) {
            const auto &text = json["hyperparameters"];
            // An object is passed as its compact text; a string byte for byte.
            if (text.is_object()) campaign.hyperparameters = text.dump();
            else if (text.is_string()) campaign.hyperparameters = text.get<std::string>();
            else return fail("hyperparameters", "expected a JSON object or the text of one");
        }
        if (has("check_with")) {
            std::string solver;
            if (!read_text("check_with", solver)) return false;
            if (solver.empty()) return fail("check_with", "the solver's name is empty");
            campaign.check_with = solver;
        }
        return true;
    }

    // True means that no unknown field was found. Values are not looked at, so an unknown key is
    // refused even when it holds null.
    bool read_unknown_fields() {
        for (const auto &[key, value] : json.items()) {
            bool known = false;
            for (const auto &field : campaign_fields) known = known || key == field;
            if (known) continue;
            std::string fields;
            for (const auto &field : campaign_fields) fields += (fields.empty() ? "" : ", ") + field;
            return fail(key, "unknown field (the fields are " + fields + ")");
        }
        return true;
    }
};

nlohmann::ordered_json path_list(const std::vector<std::string> &paths) { return nlohmann::ordered_json(paths); }

}  // namespace

std::optional<Campaign> campaign_from_json(const nlohmann::json &json, CampaignError &error) {
    if (!json.is_object()) {
        error = {"", "a campaign is one JSON object"};
        return std::nullopt;
    }
    Reader reader{json, error};
    // Comes before the grid and file tests so that a misspelt axis is reported by its name, not as
    // a campaign with nothing to run.
    if (!reader.read_unknown_fields()) return std::nullopt;
    // One axis is enough to mean a grid; read_grid then names the one that is missing.
    bool grid = reader.has("num_variables") || reader.has("clauses_to_variables_ratio");
    bool files = reader.has("cnf") || reader.has("cnf_dir");
    if (grid && files) {
        error = {"", "give either a grid of tracks (num_variables, clauses_to_variables_ratio) or files (cnf, cnf_dir), not both"};
        return std::nullopt;
    }
    if (!grid && !files) {
        error = {"", "nothing to run: give a grid of tracks (num_variables and clauses_to_variables_ratio) or files (cnf, cnf_dir)"};
        return std::nullopt;
    }
    // read_files does not look at these two fields, so without this check they would be ignored
    // silently. If both are present, instances is the one named.
    if (files && (reader.has("instances") || reader.has("base_seed"))) {
        error = {reader.has("instances") ? "instances" : "base_seed", "applies only to a grid of tracks, not to files"};
        return std::nullopt;
    }
    Campaign campaign;
    // Just one of grid and files is true by now, so a single reader runs and the campaign ends up
    // with one of its two optionals set.
    if (grid ? !reader.read_grid(campaign) : !reader.read_files(campaign)) return std::nullopt;
    if (!reader.read_call(campaign)) return std::nullopt;
    return campaign;
}

// ordered_json keeps insertion order, so these statements follow the order of campaign_fields.
// Instances and base seed are written even when they were defaulted; unset optionals are left out.
// Hyperparameters given as an object are written as their text, which reads back byte for byte.
nlohmann::ordered_json campaign_to_json(const Campaign &campaign) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    if (campaign.grid) {
        json["num_variables"] = campaign.grid->num_variables.to_json();
        json["clauses_to_variables_ratio"] = campaign.grid->clauses_to_variables_ratio.to_json();
        json["instances"] = campaign.grid->instances;
        json["base_seed"] = satisfiability::text::format_seed_hex(campaign.grid->base_seed);
    }
    if (campaign.files) {
        if (!campaign.files->cnf.empty()) json["cnf"] = path_list(campaign.files->cnf);
        if (campaign.files->cnf_dir) json["cnf_dir"] = *campaign.files->cnf_dir;
    }
    json["module"] = campaign.module;
    json["fuel"] = campaign.fuel;
    if (campaign.timeout_seconds) json["timeout"] = *campaign.timeout_seconds;
    if (campaign.hyperparameters) json["hyperparameters"] = *campaign.hyperparameters;
    if (campaign.check_with) json["check_with"] = *campaign.check_with;
    return json;
}

std::vector<std::string> campaign_differences(const Campaign &stored, const Campaign &current) {
    std::vector<std::string> differences;
    // Both sides have passed through Campaign, so a timeout typed as 10 or as 10.0 is a double in
    // each and compares equal.
    nlohmann::ordered_json before = campaign_to_json(stored), now = campaign_to_json(current);
    // dump puts quotes around a string, so a field holding the text absent still differs from a
    // missing one.
    auto shown = [](const nlohmann::ordered_json &json, const std::string &field) {
        return json.contains(field) ? json[field].dump() : std::string("absent");
    };
    for (const auto &field : campaign_fields) {
        bool same = shown(before, field) == shown(now, field);
        // The same values written as a list and as a range are the same axis.
        if (!same && stored.grid && current.grid) {
            if (field == "num_variables") same = stored.grid->num_variables == current.grid->num_variables;
            if (field == "clauses_to_variables_ratio") {
                same = stored.grid->clauses_to_variables_ratio == current.grid->clauses_to_variables_ratio;
            }
        }
        if (!same) differences.push_back(field + ": " + shown(before, field) + " in the database, " + shown(now, field) + " now");
    }
    return differences;
}

}  // namespace vorn::campaign
