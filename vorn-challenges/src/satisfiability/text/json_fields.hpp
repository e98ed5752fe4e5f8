// What the JSON readers of records share: reading a document while checking
// every field name of its top-level object, and consistent error messages.
#pragma once

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::satisfiability::text {

// Parses `text` as one JSON object whose field names are identifiers
// ([A-Za-z_][A-Za-z0-9_]*), each one of `fields` and given at most once.
// On failure returns nullopt with `error` set to "<detail>; expected <what>",
// where <what> is `record` (e.g. "struct Challenge") or, for a field name
// that is not an identifier, "field identifier".
std::optional<nlohmann::json> parse_record_object(std::string_view text, std::string_view record,
                                                  std::initializer_list<std::string_view> fields,
                                                  std::string &error);

// "<detail>; expected <record>".
std::string record_error(std::string_view detail, std::string_view record);

}  // namespace vorn::satisfiability::text
