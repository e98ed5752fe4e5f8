// The records of the satisfiability challenge: an instance (Challenge), the
// parameters of a family of instances (Track) and an answer (Solution), laid
// out exactly as they cross the module boundary (see include/vorn/module_abi.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "runtime/list.hpp"
#include "vorn/module_abi.h"

namespace vorn::satisfiability {

// +v is variable v, -v its negation; variable v sits at position v - 1.
using Literal = std::int32_t;
using Clause = rt::List<Literal>;
using Seed = std::array<std::uint8_t, 32>;

struct Track {
    std::uint64_t num_variables = 0;
    // Clauses per 1000 variables.
    std::uint32_t clauses_to_variables_ratio = 0;
};

struct Challenge {
    rt::List<Clause> clauses;
    Seed seed{};
    std::uint64_t num_variables = 0;

    // A random 3-SAT instance, bit for bit a function of `seed` and `track`.
    static Challenge generate_instance(const Seed &seed, const Track &track);
};

struct Solution {
    // Entry i is variable i + 1: 0 false, 1 true.
    rt::List<bool> variables;
};

// The layouts at the boundary, checked against the C contract.
static_assert(sizeof(bool) == 1);
static_assert(sizeof(Clause) == 24 && sizeof(Clause) == sizeof(vorn_clause));
static_assert(offsetof(Clause, capacity) == offsetof(vorn_clause, capacity));
static_assert(offsetof(Clause, ptr) == offsetof(vorn_clause, ptr));
static_assert(offsetof(Clause, length) == offsetof(vorn_clause, len));
static_assert(sizeof(Challenge) == 64 && sizeof(Challenge) == sizeof(vorn_challenge));
static_assert(offsetof(Challenge, clauses) == 0 && offsetof(vorn_challenge, clauses) == 0);
static_assert(offsetof(Challenge, seed) == 24 && offsetof(vorn_challenge, seed) == 24);
static_assert(offsetof(Challenge, num_variables) == 56 && offsetof(vorn_challenge, num_variables) == 56);
static_assert(sizeof(Solution) == 24 && sizeof(Solution) == sizeof(vorn_solution));
static_assert(offsetof(Solution, variables) == 0);
static_assert(alignof(Challenge) == alignof(vorn_challenge));

// The module reads the host's records in place through these views.
inline const Challenge &from_abi(const vorn_challenge &challenge) {
    return *reinterpret_cast<const Challenge *>(&challenge);
}
inline const vorn_solution &to_abi(const Solution &solution) {
    return *reinterpret_cast<const vorn_solution *>(&solution);
}

}  // namespace vorn::satisfiability
