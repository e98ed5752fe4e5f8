/*
 * Parses, stores and prints the values of a grid axis. Text and JSON input both end in
 * ValueSet::list or ValueSet::range; these check nothing, so the parsers must reject bad input
 * first. A range holds only its ends and step and computes its size and values from them, while a
 * list reads its vector. What to_json() writes for a set that is not empty can be read back by
 * value_set_from_json().
 */
#include "campaign/value_set.hpp"

#include <charconv>

namespace vorn::campaign {

namespace {

std::optional<std::uint64_t> parse_number(std::string_view text) {
    std::uint64_t value = 0;
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number above 64 bits sets the error, and trailing characters leave the end pointer short
    // of the text's end.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

Parsed<ValueSet> bad_number(std::string_view text) {
    return Parsed<ValueSet>::failure("'" + std::string(text) + "' is not an unsigned 64-bit decimal number");
}

// Here dots is the position of the first "..", so "20..100:10" splits into 20, 100 and 10, and
// without a colon the step stays 1.
Parsed<ValueSet> parse_range(std::string_view text, std::size_t dots) {
    std::string_view from_text = text.substr(0, dots);
    std::string_view rest = text.substr(dots + 2);
    std::string_view to_text = rest, step_text = "1";
    if (std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
        to_text = rest.substr(0, colon);
        step_text = rest.substr(colon + 1);
    }
    auto from = parse_number(from_text), to = parse_number(to_text), step = parse_number(step_text);
    if (!from) return bad_number(from_text);
    if (!to) return bad_number(to_text);
    if (!step) return bad_number(step_text);
    // ValueSet::range divides by the step and subtracts the start from the end, so a zero step and
    // a reversed range must be stopped before it.
    if (*step == 0) return Parsed<ValueSet>::failure("the step of the range " + std::string(text) + " is 0");
    if (*from > *to) {
        return Parsed<ValueSet>::failure("the range " + std::string(text) + " is empty: " +
                                         std::to_string(*from) + " is above " + std::to_string(*to));
    }
    return Parsed<ValueSet>::success(ValueSet::range(*from, *to, *step));
}

Parsed<ValueSet> parse_list(std::string_view text) {
    std::vector<std::uint64_t> values;
    while (true) {
        std::size_t comma = text.find(',');
        // Without a comma the count is npos and substr takes the whole rest. An empty item, as in
        // "1,,2" or after a last comma, fails in parse_number.
        std::string_view item = text.substr(0, comma);
        auto value = parse_number(item);
        if (!value) return bad_number(item);
        values.push_back(*value);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return Parsed<ValueSet>::success(ValueSet::list(std::move(values)));
}

}  // namespace

bool is_unsigned_integer(const nlohmann::json &json) {
    // The library's parser stores a plain 5 as unsigned, but a value built from a C++ int is
    // signed, so both kinds are accepted.
    return json.is_number_unsigned() || (json.is_number_integer() && json.get<std::int64_t>() >= 0);
}

ValueSet ValueSet::list(std::vector<std::uint64_t> values) {
    ValueSet set;
    set.values_ = std::move(values);
    return set;
}

ValueSet ValueSet::range(std::uint64_t from, std::uint64_t to, std::uint64_t step) {
    ValueSet set;
    set.is_range_ = true;
    set.from_ = from;
    set.step_ = step;
    // For 20..105:10 this is 20 + 85 / 10 * 10 = 100. The result is never above the given end, so
    // it cannot overflow.
    set.to_ = from + (to - from) / step * step;
    return set;
}

std::uint64_t ValueSet::size() const { return is_range_ ? (to_ - from_) / step_ + 1 : values_.size(); }

// The index is not checked; the caller keeps it below size().
std::uint64_t ValueSet::at(std::uint64_t index) const { return is_range_ ? from_ + index * step_ : values_[index]; }

std::uint64_t ValueSet::min() const {
    if (is_range_) return from_;
    // An empty list returns this starting value, as it returns 0 from max().
    std::uint64_t smallest = UINT64_MAX;
    for (std::uint64_t value : values_) smallest = value < smallest ? value : smallest;
    return smallest;
}

std::uint64_t ValueSet::max() const {
    if (is_range_) return to_;
    std::uint64_t largest = 0;
    for (std::uint64_t value : values_) largest = value > largest ? value : largest;
    return largest;
}

bool ValueSet::operator==(const ValueSet &other) const {
    // Comparing by value makes the range 1..3 equal to the list 1,2,3. The time grows with the
    // size, even for two ranges.
    if (size() != other.size()) return false;
    for (std::uint64_t i = 0; i < size(); ++i) {
        if (at(i) != other.at(i)) return false;
    }
    return true;
}

nlohmann::ordered_json ValueSet::to_json() const {
    if (is_range_) return to_text();
    return nlohmann::ordered_json(values_);
}

std::string ValueSet::to_text() const {
    if (is_range_) return std::to_string(from_) + ".." + std::to_string(to_) + ":" + std::to_string(step_);
    std::string text;
    for (std::uint64_t value : values_) text += (text.empty() ? "" : ",") + std::to_string(value);
    return text;
}

Parsed<ValueSet> parse_value_set(std::string_view text) {
    // The ".." is looked for before any comma, so the two forms cannot be mixed: "1..3,5" is read
    // as a range and fails on "3,5".
    if (text.empty()) return Parsed<ValueSet>::failure("no values given");
    if (std::size_t dots = text.find(".."); dots != std::string_view::npos) return parse_range(text, dots);
    return parse_list(text);
}

Parsed<ValueSet> value_set_from_json(const nlohmann::json &json) {
    if (is_unsigned_integer(json)) return Parsed<ValueSet>::success(ValueSet::list({json.get<std::uint64_t>()}));
    if (json.is_string()) return parse_value_set(json.get<std::string>());
    if (!json.is_array()) {
        return Parsed<ValueSet>::failure("expected an unsigned number, an array of them or a range text such as \"20..100:10\"");
    }
    if (json.empty()) return Parsed<ValueSet>::failure("the array is empty");
    std::vector<std::uint64_t> values;
    for (const auto &item : json) {
        if (!is_unsigned_integer(item)) return Parsed<ValueSet>::failure("array element " + item.dump() + " is not an unsigned number");
        values.push_back(item.get<std::uint64_t>());
    }
    return Parsed<ValueSet>::success(ValueSet::list(std::move(values)));
}

}  // namespace vorn::campaign
