// SolutionData JSON.
#include "satisfiability/text/solution_data_json.hpp"

#include "satisfiability/text/json_fields.hpp"

namespace vorn::satisfiability::text {

// Writes the variables as one JSON array of Booleans and reads that form back. Reading goes from
// the outer object to the array to each entry, and the first mismatch ends it with an error that
// names the expected record.
std::string format_solution_data_json(const SolutionData &data) {
    std::string out = "{\"variables\":[";
    for (std::size_t i = 0; i < data.variables.size(); ++i) {
        if (i != 0) out += ',';
        out += data.variables[i] ? "true" : "false";
    }
    out += "]}";
    return out;
}

Parsed<SolutionData> parse_solution_data_json(std::string_view text) {
    std::string error;
    auto document = parse_record_object(text, solution_data_expectation, {"variables"}, error);
    if (!document) return Parsed<SolutionData>::failure(error);
    // This refers into `document`, which must stay alive until the loop is done.
    const nlohmann::json &variables = (*document)["variables"];
    auto fail = [](const std::string &detail) {
        return Parsed<SolutionData>::failure(record_error(detail, solution_data_expectation));
    };
    if (!variables.is_array()) return fail("field `variables` is not an array of Booleans");
    SolutionData data;
    data.variables.reserve(variables.size());
    for (std::size_t i = 0; i < variables.size(); ++i) {
        // Numbers, strings and null are refused, not converted. Testing first also matters because
        // get<bool>() throws on another type.
        if (!variables[i].is_boolean()) {
            return fail("field `variables`: entry " + std::to_string(i + 1) + " is not a Boolean");
        }
        data.variables.push_back(variables[i].get<bool>());
    }
    return Parsed<SolutionData>::success(std::move(data));
}

}  // namespace vorn::satisfiability::text
