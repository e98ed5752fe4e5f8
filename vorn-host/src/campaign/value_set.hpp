// The values of one grid axis: an explicit list, or an inclusive range with
// a step that is never expanded into memory.
//
//     Parsed<ValueSet> set = parse_value_set("20..100:10");   // 20, 30, ..., 100
//     for (std::uint64_t i = 0; i < set.value->size(); ++i) use(set.value->at(i));
//
// Text forms: "A..B:S", "A..B" (step 1), "A,B,C", "A"; unsigned decimal.
// A range whose step passes B ends at the last value at or below B.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "satisfiability/text/parsed.hpp"

namespace vorn::campaign {

using satisfiability::text::Parsed;

class ValueSet {
  public:
    static ValueSet list(std::vector<std::uint64_t> values);
    // from <= to and step > 0; `to` is lowered to the last value reached.
    static ValueSet range(std::uint64_t from, std::uint64_t to, std::uint64_t step);

    std::uint64_t size() const;
    std::uint64_t at(std::uint64_t index) const;
    std::uint64_t min() const;
    std::uint64_t max() const;

    // Same values in the same order, however written.
    bool operator==(const ValueSet &other) const;

    // The form it is stored in: "A..B:S" for a range, an array for a list.
    nlohmann::ordered_json to_json() const;
    std::string to_text() const;

  private:
    bool is_range_ = false;
    std::uint64_t from_ = 0, to_ = 0, step_ = 1;
    std::vector<std::uint64_t> values_;
};

Parsed<ValueSet> parse_value_set(std::string_view text);
// A JSON integer that is not negative, however the reader stored it.
bool is_unsigned_integer(const nlohmann::json &json);

// A number, an array of numbers, or a string in the text form.
Parsed<ValueSet> value_set_from_json(const nlohmann::json &json);

}  // namespace vorn::campaign
