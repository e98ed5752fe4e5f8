// DIMACS output: the exact text for small challenges.
#include "host/dimacs_writer.hpp"

#include <gtest/gtest.h>

namespace vorn::host {
namespace {

using satisfiability::Challenge;
using satisfiability::Seed;

TEST(DimacsWriter, HeaderCommentsAndOneClausePerLine) {
    // The clauses come from the generator with a default seed, so a change in what it generates
    // breaks this test as well. Repeated and opposite literals stay as they are.
    Challenge challenge = Challenge::generate_instance(Seed{}, {3, 1000});
    EXPECT_EQ(format_dimacs(challenge, "first\n\nthird"),
              "c first\nc\nc third\np cnf 3 3\n1 3 -3 0\n3 -3 3 0\n-1 -3 -1 0\n");
}

TEST(DimacsWriter, EmptyAndUnusualClauses) {
    Challenge challenge;
    // The header repeats this stored count; it is not derived from the literals.
    challenge.num_variables = 2147483646;
    challenge.clauses.push_back({});
    satisfiability::Clause clause;
    clause.push_back(-2147483646);
    challenge.clauses.push_back(std::move(clause));
    EXPECT_EQ(format_dimacs(challenge), "p cnf 2147483646 2\n0\n-2147483646 0\n");
    EXPECT_EQ(format_dimacs(Challenge{}), "p cnf 0 0\n");
}

}  // namespace
}  // namespace vorn::host
