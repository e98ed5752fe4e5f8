// The host's solution check, on records built by hand in their binary form.
#include "host/verify_solution.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vorn::host {
namespace {

// A challenge record over the given clauses, which must outlive it.
struct Record {
    // Owns the array that challenge.clauses points into, so a copied Record would still point at
    // the headers of the one it was copied from.
    std::vector<vorn_clause> headers;
    vorn_challenge challenge{};

    Record(std::uint64_t num_variables, std::vector<std::vector<std::int32_t>> &clauses) {
        for (auto &clause : clauses) headers.push_back({clause.size(), clause.data(), clause.size()});
        // Taken only once the loop is done, since push_back may move the headers and leave an
        // earlier pointer dangling.
        challenge.clauses = {headers.size(), headers.data(), headers.size()};
        challenge.num_variables = num_variables;
    }
};

struct Case {
    const char *name;
    std::uint64_t num_variables;
    std::vector<std::vector<std::int32_t>> clauses;
    // One byte per variable, with variable n at index n - 1: {1, 0, 0} makes 1 and -2 true but 2
    // and 3 false, so {2, 3} fails as clause 2, counted from 1.
    std::vector<std::uint8_t> variables;
    bool satisfies;
    const char *reason;
};

TEST(VerifySolution, JudgesEveryClause) {
    Case cases[] = {
        {"satisfied", 3, {{1, -2}, {2, 3}}, {1, 0, 1}, true, ""},
        {"second clause false", 3, {{1, -2}, {2, 3}}, {1, 0, 0}, false, "clause 2 is false"},
        {"no clauses", 2, {}, {0, 0}, true, ""},
        {"no variables", 0, {}, {}, true, ""},
        {"empty clause is false", 1, {{1}, {}}, {1}, false, "clause 2 is false"},
        {"tautology", 1, {{1, -1}}, {0}, true, ""},
        {"too few values", 3, {{1}}, {1, 0}, false, "2 values for 3 variables"},
        {"too many values", 1, {{1}}, {1, 0}, false, "2 values for 1 variables"},
        {"value not boolean", 2, {{1}}, {1, 2}, false, "variable 2 has the byte 2, not 0 or 1"},
        {"literal out of range is false", 2, {{3}}, {1, 1}, false, "clause 1 is false"},
        {"most negative literal is false", 2, {{INT32_MIN}}, {0, 0}, false, "clause 1 is false"},
    };
    // Not const, because Record takes the clauses by mutable reference; they live in the table and
    // so outlast each record.
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        Record record(c.num_variables, c.clauses);
        Verdict verdict = verify_solution(record.challenge, c.variables);
        EXPECT_EQ(verdict.satisfies, c.satisfies);
        EXPECT_EQ(verdict.reason, c.reason);
    }
}

TEST(VerifySolution, ReadsOnlyTheUsedPartOfEachList) {
    std::vector<std::int32_t> clause = {1, -1};  // capacity 2, only the first literal in use
    vorn_clause header = {2, clause.data(), 1};
    vorn_challenge challenge{};
    // Room for four clauses is declared but a single header exists, so going by capacity would
    // read past it.
    challenge.clauses = {4, &header, 1};
    challenge.num_variables = 1;
    // Literal 1 is false here while the unused -1 would be true, so reading the whole capacity
    // would wrongly satisfy the clause.
    std::vector<std::uint8_t> all_false = {0};
    EXPECT_FALSE(verify_solution(challenge, all_false).satisfies);
}

}  // namespace
}  // namespace vorn::host
