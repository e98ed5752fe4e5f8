// Solution checking: one pass over the clauses, reading the challenge in its binary form.
#include "host/verify_solution.hpp"

namespace vorn::host {

namespace {

bool literal_is_true(std::int32_t literal, std::span<const std::uint8_t> variables) {
    // Widened to 64 bits before the sign is turned: -2147483648 has no positive counterpart in 32
    // bits.
    std::uint64_t variable = literal < 0 ? -static_cast<std::int64_t>(literal) : literal;
    // Tested before the sign is looked at, so a literal out of range is false even when negated;
    // it also keeps variable - 1 inside the span.
    if (variable == 0 || variable > variables.size()) return false;
    bool value = variables[variable - 1] == 1;
    return literal > 0 ? value : !value;
}

// Stops at the first true literal; an empty clause has none and is false.
bool clause_is_true(const vorn_clause &clause, std::span<const std::uint8_t> variables) {
    for (std::uint64_t i = 0; i < clause.len; ++i) {
        if (literal_is_true(clause.ptr[i], variables)) return true;
    }
    return false;
}

std::optional<std::string> shape_fault(const vorn_challenge &challenge, std::span<const std::uint8_t> variables) {
    if (variables.size() != challenge.num_variables) {
        return std::to_string(variables.size()) + " values for " + std::to_string(challenge.num_variables) +
               " variables";
    }
    // literal_is_true takes each byte other than 1 as false, so a 2 would satisfy negated literals
    // if it were let through here.
    for (std::size_t i = 0; i < variables.size(); ++i) {
        if (variables[i] > 1) {
            return "variable " + std::to_string(i + 1) + " has the byte " + std::to_string(variables[i]) +
                   ", not 0 or 1";
        }
    }
    return std::nullopt;
}

}  // namespace

// The shape is checked first because the clause pass relies on it. The first false clause ends the
// pass and is named counting from 1; a challenge without clauses is satisfied.
Verdict verify_solution(const vorn_challenge &challenge, std::span<const std::uint8_t> variables) {
    if (auto fault = shape_fault(challenge, variables)) return {false, *fault};
    for (std::uint64_t i = 0; i < challenge.clauses.len; ++i) {
        if (!clause_is_true(challenge.clauses.ptr[i], variables)) {
            return {false, "clause " + std::to_string(i + 1) + " is false"};
        }
    }
    return {true, ""};
}

}  // namespace vorn::host
