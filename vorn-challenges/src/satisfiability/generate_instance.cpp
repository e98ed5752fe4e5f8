// Challenge::generate_instance: a seeded random 3-SAT instance. ChaCha12 keyed
// by the seed only seeds Xoshiro256++, which draws every variable, then every sign.
#include <cstdint>

#include "satisfiability/challenge.hpp"
#include "satisfiability/chacha.hpp"
#include "satisfiability/clause_count.hpp"
#include "satisfiability/draws.hpp"
#include "satisfiability/table.hpp"
#include "satisfiability/xoshiro.hpp"

namespace vorn::satisfiability {

namespace {

constexpr std::uint64_t literals_per_clause = 3;

// Byte i of the clause-stream seed is the low byte of keystream word i.
Xoshiro256pp clause_stream(const Seed &seed) {
    ChaCha12Keystream keystream(seed);
    std::array<std::uint8_t, 32> expanded;
    for (auto &byte : expanded) byte = static_cast<std::uint8_t>(keystream.next_word());
    return Xoshiro256pp::from_seed(expanded);
}

// Variables 1..n with n the low 32 bits of num_variables; the upper bound
// wraps as a signed 32-bit value, so n must lie in 1..2^31-2. Counts of 2^32
// or more are not refused: their low bits choose the variables while the
// whole value sets the clause count and is copied, so every literal still
// lies within num_variables and the draws stay those of the low bits.
UniformInt32 variable_range(std::uint64_t num_variables) {
    auto high = static_cast<std::int32_t>(static_cast<std::uint32_t>(num_variables) + 1u);
    return UniformInt32::half_open(1, high);
}

Table draw_variables(std::uint64_t num_clauses, const UniformInt32 &range, Xoshiro256pp &stream) {
    return Table::from_fn(num_clauses, literals_per_clause,
                          [&](std::uint64_t, std::uint64_t) { return range.sample(stream); });
}

Table draw_signs(std::uint64_t num_clauses, Xoshiro256pp &stream) {
    return Table::from_fn(num_clauses, literals_per_clause,
                          [&](std::uint64_t, std::uint64_t) { return sign_from_draw(stream.next_u64()); });
}

rt::List<Clause> clauses_from_rows(const Table &literals) {
    auto clauses = rt::List<Clause>::with_capacity(literals.rows());
    for (std::uint64_t k = 0; k < literals.rows(); ++k) clauses.push_back(literals.copy_row(k));
    return clauses;
}

}  // namespace

Challenge Challenge::generate_instance(const Seed &seed, const Track &track) {
    Xoshiro256pp stream = clause_stream(seed);
    UniformInt32 range = variable_range(track.num_variables);
    std::uint64_t num_clauses = clause_count(track);

    Table literals = draw_variables(num_clauses, range, stream);
    {
        Table signs = draw_signs(num_clauses, stream);
        literals.multiply_in_place(signs);
    }

    Challenge challenge;
    challenge.clauses = clauses_from_rows(literals);
    challenge.seed = seed;
    challenge.num_variables = track.num_variables;
    return challenge;
}

}  // namespace vorn::satisfiability
