// Field-checked parsing of a record's JSON object.
#include "satisfiability/text/json_fields.hpp"

#include <algorithm>
#include <set>

namespace vorn::satisfiability::text {

namespace {

// Reads a JSON document and holds the names in its top-level object to a fixed list, producing one
// uniform error text. Names are checked by a callback during parsing, and the set of names seen
// there later shows which fields are missing. The first fault with a name is kept and wins over
// anything found later. Values are left to the caller to check.
bool is_identifier(std::string_view name) {
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (name.empty() || !letter(name[0])) return false;
    return std::all_of(name.begin() + 1, name.end(), [&](char c) { return letter(c) || digit(c); });
}

// nlohmann's what() opens with "[json.exception.parse_error.101] "; the rest says where and why.
std::string without_exception_tag(const char *what) {
    std::string_view message = what;
    if (!message.empty() && message.front() == '[') {
        std::size_t close = message.find("] ");
        // A message without the closing "] " is kept whole.
        if (close != std::string_view::npos) message.remove_prefix(close + 2);
    }
    return std::string(message);
}

}  // namespace

std::string record_error(std::string_view detail, std::string_view record) {
    return std::string(detail) + "; expected " + std::string(record);
}

std::optional<nlohmann::json> parse_record_object(std::string_view text, std::string_view record,
                                                  std::initializer_list<std::string_view> fields,
                                                  std::string &error) {
    std::set<std::string> seen;
    // Field names are checked as they are read: the finished document has
    // already merged repeated names.
    auto check_field = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json &parsed) {
        // Depth 1 with a key event means a name in the outermost object; names in nested objects
        // are not checked. Once an error is set, later names are skipped so that the first fault
        // is the one reported.
        if (depth != 1 || event != nlohmann::json::parse_event_t::key || !error.empty()) return true;
        std::string name = parsed.get<std::string>();
        if (!is_identifier(name)) {
            // dump() quotes and escapes the name, so an empty name or one with control characters
            // stays readable in the message.
            error = record_error("field name " + nlohmann::json(name).dump() + " is not an identifier",
                                 "field identifier");
        } else if (std::find(fields.begin(), fields.end(), name) == fields.end()) {
            std::string known;
            for (std::string_view field : fields) known += (known.empty() ? "`" : ", `") + std::string(field) + "`";
            error = record_error("unknown field `" + name + "` (the fields are " + known + ")", record);
        } else if (!seen.insert(name).second) {
            error = record_error("duplicate field `" + name + "`", record);
        }
        // Returning false would make the parser discard the element. Faults are carried in `error`
        // instead.
        return true;
    };
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(text.begin(), text.end(), check_field);
    } catch (const nlohmann::json::exception &failure) {
        // A bad name seen before the syntax broke is already in `error` and is not overwritten.
        if (error.empty()) error = record_error(without_exception_tag(failure.what()), record);
        return std::nullopt;
    }
    // The parse itself can succeed although a name was refused, so this has to be tested
    // separately.
    if (!error.empty()) return std::nullopt;
    if (!document.is_object()) {
        error = record_error("a JSON " + std::string(document.type_name()) + " is not an object", record);
        return std::nullopt;
    }
    // Goes through the names in the caller's order, so with several missing the first one listed
    // is reported.
    for (std::string_view field : fields) {
        if (!seen.count(std::string(field))) {
            error = record_error("missing field `" + std::string(field) + "`", record);
            return std::nullopt;
        }
    }
    return document;
}

}  // namespace vorn::satisfiability::text
