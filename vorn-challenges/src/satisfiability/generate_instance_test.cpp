// Challenge::generate_instance: the reference rows, clause counts, edge cases and panics.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "host/allocator.hpp"
#include "runtime/panic.hpp"
#include "satisfiability/panic_message_test_support.hpp"
#include "satisfiability/challenge.hpp"
#include "satisfiability/clause_count.hpp"

namespace vorn::satisfiability {
namespace {

using Rows = std::vector<std::array<Literal, 3>>;

using host::live_bytes;

// Pins what Challenge::generate_instance returns for a given seed and track, and which tracks it
// refuses by panicking. Each test builds a Challenge, mostly from a fixed seed whose bytes count
// up from 0, and reads its clauses directly or through plain row copies that gtest can compare and
// print. The allocator's counters, read before and after, show that temporaries and the Challenge
// itself are released. The clause count is also tested alone: it is variables times ratio divided
// by 1000, computed in double.
Seed counting_seed() {
    Seed seed{};
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i);
    return seed;
}

// Copies the clauses out of module storage into vectors. The result owns its data, so a temporary
// Challenge may be passed in and gone before the rows are compared.
Rows rows_of(const Challenge &challenge) {
    Rows rows;
    for (const Clause &clause : challenge.clauses) {
        EXPECT_EQ(clause.size(), 3u);
        rows.push_back({clause[0], clause[1], clause[2]});
    }
    return rows;
}

using test_support::panic_message;

TEST(GenerateInstance, ReproducesTheReferenceRows) {
    struct Case { Seed seed; Track track; Rows clauses; };
    // The row counts follow from the tracks: 10 x 1000 / 1000 gives 10, 3 gives 3, and 5 x 1600 /
    // 1000 gives 8. Rows such as {-4, -4, 8} and {1, 3, -3} show that a variable may repeat within
    // a clause, with either sign.
    const Case cases[] = {
        {Seed{}, {10, 1000},
         {{2, -8, 9}, {10, -10, -9}, {-3, 10, 2}, {-7, -9, -4}, {8, 1, -9},
          {3, 2, -4}, {-4, -8, -6}, {-4, -4, 8}, {10, 6, 4}, {9, -1, -7}}},
        {Seed{}, {3, 1000}, {{1, 3, -3}, {3, -3, 3}, {-1, -3, -1}}},
        {counting_seed(), {5, 1600},
         {{3, -1, -4}, {-1, 2, 4}, {-4, 2, -2}, {-1, 4, -4}, {-5, -5, -4}, {-4, 3, 1}, {-3, 3, 2}, {5, 3, 4}}},
    };
    for (const auto &c : cases) {
        Challenge challenge = Challenge::generate_instance(c.seed, c.track);
        EXPECT_EQ(rows_of(challenge), c.clauses) << "num_variables " << c.track.num_variables;
        EXPECT_EQ(challenge.seed, c.seed);
        EXPECT_EQ(challenge.num_variables, c.track.num_variables);
        // Capacity equal to the row count means the clause list was sized once, with no spare room
        // from growing.
        EXPECT_EQ(challenge.clauses.capacity, c.clauses.size());
    }
}

TEST(GenerateInstance, ReleasesEverythingWithTheChallenge) {
    auto start = live_bytes();
    {
        // 200 x 4267 / 1000 is 853.4, cut to 853 clauses. The byte count is exact, so a leftover
        // working table or a clause with spare capacity would fail the test.
        Challenge challenge = Challenge::generate_instance(counting_seed(), {200, 4267});
        // The clause list and its 853 clauses of 3 literals, and nothing else.
        EXPECT_EQ(live_bytes() - start, static_cast<std::int64_t>(853 * (sizeof(Clause) + 3 * sizeof(Literal))));
    }
    EXPECT_EQ(live_bytes(), start);
}

TEST(ClauseCount, FollowsTheDoubleComputation) {
    struct Case { std::uint64_t num_variables; std::uint32_t ratio; std::uint64_t clauses; };
    // The large cases depend on rounding to double: 2^53 + 1 has no double of its own and becomes
    // 2^53, and UINT64_MAX becomes 2^64. Integer arithmetic would give other results, so it can't
    // replace the double computation.
    const Case cases[] = {
        {10, 950, 9},                    // 9.5 rounds down
        {100, 425, 42},
        {10, 1000, 10},
        {999, 1, 0},                     // product below 1000
        {123456, 0, 0},
        {100000, 4267, 426700},
        {(std::uint64_t{1} << 53) + 1, 1000, std::uint64_t{1} << 53},  // not the integer quotient
        {UINT64_MAX, 1000, UINT64_MAX},  // 2^64 as a double saturates
        {UINT64_MAX, UINT32_MAX, UINT64_MAX},
        {std::uint64_t{1} << 63, 2000, UINT64_MAX},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(clause_count({c.num_variables, c.ratio}), c.clauses) << c.num_variables << " x " << c.ratio;
    }
}

TEST(GenerateInstance, NoClausesStillCopiesSeedAndVariableCount) {
    auto before = host::allocator_stats();
    // Two ways to get no clauses: a ratio of zero, and 999 x 1 / 1000 = 0.999, which is cut to 0.
    for (Track track : {Track{77, 0}, Track{999, 1}}) {
        Challenge challenge = Challenge::generate_instance(counting_seed(), track);
        EXPECT_EQ(challenge.clauses.size(), 0u);
        EXPECT_EQ(challenge.clauses.capacity, 0u);
        EXPECT_EQ(challenge.seed, counting_seed());
        EXPECT_EQ(challenge.num_variables, track.num_variables);
    }
    // Counts requests rather than live bytes, so even a block allocated and freed again would show
    // up here.
    EXPECT_EQ(host::allocator_stats().requests, before.requests);
}

TEST(GenerateInstance, OneVariableGivesOnlyPlusOrMinusOne) {
    // 1 x 50000 / 1000 gives 50 clauses; with a single variable the sign is all that can differ
    // between literals.
    Challenge challenge = Challenge::generate_instance(counting_seed(), {1, 50000});
    ASSERT_EQ(challenge.clauses.size(), 50u);
    for (const Clause &clause : challenge.clauses) {
        for (Literal literal : clause) EXPECT_TRUE(literal == 1 || literal == -1) << literal;
    }
}

TEST(GenerateInstance, LiteralsStayInRangeAndUseBothSigns) {
    Challenge challenge = Challenge::generate_instance(counting_seed(), {1000, 4267});
    bool seen_positive = false, seen_negative = false;
    for (const Clause &clause : challenge.clauses) {
        for (Literal literal : clause) {
            // Zero is ruled out because it has no sign and names no variable; variables are
            // numbered from 1 to 1000.
            EXPECT_TRUE(literal != 0 && literal >= -1000 && literal <= 1000) << literal;
            (literal > 0 ? seen_positive : seen_negative) = true;
        }
    }
    EXPECT_TRUE(seen_positive && seen_negative);
}

TEST(GenerateInstance, IsAPureFunctionOfSeedAndTrack) {
    const Track track{50, 4267};
    Rows first = rows_of(Challenge::generate_instance(counting_seed(), track));
    EXPECT_EQ(rows_of(Challenge::generate_instance(counting_seed(), track)), first);
    // The first, a middle and the last seed byte: flipping one bit in any of them must change the
    // rows, so no end of the seed may be ignored.
    for (std::size_t byte : {0u, 17u, 31u}) {
        Seed changed = counting_seed();
        changed[byte] ^= 1;
        Rows other = rows_of(Challenge::generate_instance(changed, track));
        EXPECT_NE(other, first) << "seed byte " << byte;
    }
}

// Only the low 32 bits choose the variables; the whole value is copied.
TEST(GenerateInstance, HighBitsOfTheVariableCountAreCopiedButNotDrawnFrom) {
    const std::uint64_t wide = (std::uint64_t{1} << 32) + 10;
    // The ratio of 0 keeps the clause count at 0, so a variable count above 2^32 needs no storage.
    Challenge challenge = Challenge::generate_instance(Seed{}, {wide, 0});
    EXPECT_EQ(challenge.num_variables, wide);
    EXPECT_TRUE(challenge.clauses.empty());
}

TEST(GenerateInstance, PanicsInTheStatedOrderAndReleasesEverything) {
    struct Case { const char *why; Track track; const char *message; };
    // The variable counts with + 10 have low 32 bits equal to 10, which gets them past the range
    // check to the size checks. For 2^61 + 10 the count rounds to 2^61 clauses: 3 x 2^61 cells fit
    // in a signed size, but at 4 bytes each they pass 2^63 bytes.
    const Case cases[] = {
        {"no variables, although no clauses either", {0, 0}, "is not below high"},
        {"upper bound wraps to a negative value", {2147483647, 1000}, "is not below high"},
        {"low 32 bits zero", {std::uint64_t{1} << 32, 1000}, "is not below high"},
        {"range checked before the table shape", {std::uint64_t{1} << 62, 1000}, "is not below high"},
        {"3 x num_clauses exceeds 2^63 - 1", {(std::uint64_t{1} << 62) + 10, 1000}, "overflows the signed size range"},
        {"saturated clause count", {UINT64_MAX - 4294967295u + 10, UINT32_MAX}, "overflows the signed size range"},
        {"storage reaches 2^63 bytes", {(std::uint64_t{1} << 61) + 10, 1000}, "capacity overflow"},
    };
    auto start = live_bytes();
    for (const auto &c : cases) {
        std::string message = panic_message([&] { Challenge::generate_instance(counting_seed(), c.track); });
        // If nothing panics, the message is "<no panic>", which contains none of the expected
        // fragments, so a missing panic fails here too.
        EXPECT_NE(message.find(c.message), std::string::npos) << c.why << ": " << message;
    }
    EXPECT_EQ(live_bytes(), start);
}

TEST(GenerateInstance, LargestRangeIsAccepted) {
    // 2^31 - 2 is one less than the count refused above as wrapping. The zero ratio leaves the
    // range check as the part being tried.
    Challenge challenge = Challenge::generate_instance(Seed{}, {2147483646, 0});
    EXPECT_EQ(challenge.num_variables, 2147483646u);
}

}  // namespace
}  // namespace vorn::satisfiability
