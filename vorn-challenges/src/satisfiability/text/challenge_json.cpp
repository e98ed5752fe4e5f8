// Challenge JSON: written directly (numbers and hex only), read through nlohmann-json.
#include "satisfiability/text/challenge_json.hpp"

#include <charconv>
#include <cstdint>
#include <cstdlib>

#include "satisfiability/text/json_fields.hpp"
#include "satisfiability/text/seed_text.hpp"

namespace vorn::satisfiability::text {

namespace {

using nlohmann::json;

// Writes a Challenge as compact JSON and reads one back with its rules checked. Reading goes from
// the outside in: the shared record reader settles syntax and field names, then the seed, the
// variable count and the clauses are checked in that order, and the first fault ends the parse.
// Faults found here pass through one helper that adds what was expected, while errors from the
// record reader already carry that ending.
Parsed<Challenge> challenge_error(const std::string &detail) {
    return Parsed<Challenge>::failure(record_error(detail, challenge_expectation));
}

void append_number(std::string &out, long long value) {
    // The longest long long, -9223372036854775808, takes 20 characters, so to_chars can't run out
    // of room. It writes no terminating null, hence the append by end pointer.
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

// Reads one clause; returns an error detail, empty on success.
std::string read_clause(const json &item, std::size_t index, std::uint64_t num_variables, Clause &clause) {
    // Positions in messages count from 1, so index 0 is reported as "clause 1".
    std::string where = "clause " + std::to_string(index + 1);
    if (!item.is_array()) return where + " is not an array of literals";
    clause = Clause::with_capacity(item.size());
    for (std::size_t j = 0; j < item.size(); ++j) {
        const json &literal = item[j];
        std::string at = where + ", literal " + std::to_string(j + 1);
        if (!literal.is_number_integer()) return at + " is not an integer";
        // nlohmann-json keeps non-negative integers as unsigned and negative ones as signed. Each
        // kind is compared in its own type, so only the one bound it could cross needs testing,
        // and the narrowing below loses nothing.
        if (literal.is_number_unsigned() ? literal.get<std::uint64_t>() > INT32_MAX
                                         : literal.get<std::int64_t>() < INT32_MIN) {
            return at + " is outside the signed 32-bit range";
        }
        auto value = literal.get<std::int32_t>();
        if (value == 0) return at + " is 0, which is not a literal";
        // Takes the absolute value as long long because that of INT32_MIN, 2147483648, doesn't fit
        // in 32 bits.
        if (static_cast<std::uint64_t>(std::llabs(value)) > num_variables) {
            return at + " names variable " + std::to_string(std::llabs(value)) + " of only " +
                   std::to_string(num_variables);
        }
        clause.push_back(value);
    }
    return {};
}

}  // namespace

std::string format_challenge_json(const Challenge &challenge) {
    std::string out;
    out.reserve(64 + challenge.clauses.size() * 24);
    // The variable count is unsigned and may exceed 2^63 - 1, which append_number's signed
    // parameter couldn't hold. Hex digits need no JSON escaping.
    out += "{\"seed\":\"" + format_seed_hex(challenge.seed) + "\",\"num_variables\":" +
           std::to_string(challenge.num_variables) + ",\"clauses\":[";
    for (std::size_t k = 0; k < challenge.clauses.size(); ++k) {
        if (k != 0) out += ',';
        out += '[';
        const Clause &clause = challenge.clauses[k];
        for (std::size_t j = 0; j < clause.size(); ++j) {
            if (j != 0) out += ',';
            append_number(out, clause[j]);
        }
        out += ']';
    }
    out += "]}";
    return out;
}

Parsed<Challenge> parse_challenge_json(std::string_view text) {
    std::string error;
    auto document = parse_record_object(text, challenge_expectation, {"seed", "num_variables", "clauses"}, error);
    // This message already ends in "; expected ...", so it is passed on without challenge_error.
    // Past this point all three fields exist, and the lookups below can't insert a null.
    if (!document) return Parsed<Challenge>::failure(error);

    const json &seed_field = (*document)["seed"];
    if (!seed_field.is_string()) return challenge_error("field `seed` is not a string of 64 hex digits");
    Parsed<Seed> seed = parse_seed_hex(seed_field.get<std::string>());
    if (!seed.ok()) return challenge_error("field `seed`: " + seed.error);

    const json &count = (*document)["num_variables"];
    // Refuses -1 and 1.5, and also 2^64, which nlohmann-json reads as a floating-point number.
    if (!count.is_number_unsigned()) return challenge_error("field `num_variables` is not an unsigned 64-bit integer");

    const json &clauses = (*document)["clauses"];
    if (!clauses.is_array()) return challenge_error("field `clauses` is not an array of clauses");

    Challenge challenge;
    challenge.seed = *seed.value;
    // Must be set before the clauses are read, since read_clause checks each literal against it.
    challenge.num_variables = count.get<std::uint64_t>();
    challenge.clauses = rt::List<Clause>::with_capacity(clauses.size());
    for (std::size_t k = 0; k < clauses.size(); ++k) {
        Clause clause;
        if (std::string detail = read_clause(clauses[k], k, challenge.num_variables, clause); !detail.empty()) {
            return challenge_error("field `clauses`: " + detail);
        }
        challenge.clauses.push_back(std::move(clause));
    }
    return Parsed<Challenge>::success(std::move(challenge));
}

}  // namespace vorn::satisfiability::text
