// The result of reading a text form: a value, or one error message saying
// what was wrong and what the reader expected.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace vorn::satisfiability::text {

template <typename T>
struct Parsed {
    std::optional<T> value;
    std::string error;  // empty when value is present

    static Parsed success(T result) { return Parsed{std::move(result), {}}; }
    static Parsed failure(std::string message) { return Parsed{std::nullopt, std::move(message)}; }
    bool ok() const { return value.has_value(); }
};

}  // namespace vorn::satisfiability::text
