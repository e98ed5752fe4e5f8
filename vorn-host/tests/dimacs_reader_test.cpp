// The DIMACS reader: accepted forms read back exactly, every fault named with its line.
#include "host/dimacs_reader.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/allocator.hpp"

namespace vorn::host {
namespace {

std::vector<std::vector<int>> clauses_of(const satisfiability::Challenge &challenge) {
    std::vector<std::vector<int>> clauses;
    for (const auto &clause : challenge.clauses) clauses.emplace_back(clause.begin(), clause.end());
    return clauses;
}

struct Accepted {
    const char *name;
    const char *text;
    std::uint64_t num_variables;
    std::vector<std::vector<int>> clauses;
};

TEST(DimacsReader, ReadsAcceptedForms) {
    const Accepted cases[] = {
        {"plain", "p cnf 3 2\n1 -2 0\n2 3 0\n", 3, {{1, -2}, {2, 3}}},
        {"comments anywhere", "c hello\np cnf 2 1\nc between\n1 2 0\nc after\n", 2, {{1, 2}}},
        {"clause across lines", "p cnf 3 1\n1\n-2\n3 0\n", 3, {{1, -2, 3}}},
        {"two clauses on one line", "p cnf 2 2\n1 0 -2 0\n", 2, {{1}, {-2}}},
        {"empty clause", "p cnf 1 2\n0\n1 0\n", 1, {{}, {1}}},
        {"no clauses", "p cnf 4 0\n", 4, {}},
        {"crlf and tabs", "p cnf 2 1\r\n1\t-2 0\r\n", 2, {{1, -2}}},
        {"no final line feed", "p cnf 1 1\n-1 0", 1, {{-1}}},
        {"largest variable", "p cnf 2147483647 1\n-2147483647 0\n", 2147483647, {{-2147483647}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DimacsResult result = read_dimacs(c.text);
        ASSERT_TRUE(result.ok()) << result.error.render();
        EXPECT_EQ(result.challenge.num_variables, c.num_variables);
        EXPECT_EQ(clauses_of(result.challenge), c.clauses);
        for (auto byte : result.challenge.seed) EXPECT_EQ(byte, 0);
    }
}

struct Rejected {
    const char *name;
    const char *text;
    std::uint64_t line;
    const char *message_part;
};

TEST(DimacsReader, NamesTheLineOfEveryFault) {
    const Rejected cases[] = {
        {"empty file", "", 0, "no 'p cnf"},
        {"only comments", "c nothing\n", 0, "no 'p cnf"},
        {"clause before header", "1 2 0\np cnf 2 1\n", 1, "before the 'p cnf"},
        {"header not cnf", "p dnf 2 1\n1 0\n", 1, "malformed header"},
        {"header missing count", "p cnf 2\n", 1, "malformed header"},
        {"header extra field", "p cnf 2 1 7\n1 0\n", 1, "malformed header"},
        {"header negative variables", "p cnf -2 1\n", 1, "variable count"},
        {"header too many variables", "p cnf 2147483648 0\n", 1, "variable count"},
        {"header clause count not a number", "p cnf 2 x\n", 1, "clause count"},
        {"header glued", "pcnf 2 1\n", 1, "malformed header"},
        {"second header", "p cnf 1 1\np cnf 1 1\n1 0\n", 2, "second 'p' header; the first is on line 1"},
        {"letter in clause", "p cnf 2 1\n1 x 0\n", 2, "found 'x'"},
        {"plus sign", "p cnf 2 1\n+1 0\n", 2, "found '+1'"},
        {"decimal point", "p cnf 2 1\n1.5 0\n", 2, "found '1.5'"},
        {"literal past header", "p cnf 2 1\n\n1 3 0\n", 3, "names variable 3 but the header declares 2"},
        {"literal far out of range", "p cnf 2 1\n99999999999999999999 0\n", 2, "found '99999999999999999999'"},
        {"most negative literal", "p cnf 2 1\n-2147483648 0\n", 2, "names variable 2147483648"},
        {"unterminated last clause", "p cnf 2 1\n1 2\n\n", 2, "not ended by 0"},
        {"fewer clauses than declared", "c x\np cnf 2 3\n1 0\n2 0\n", 2, "declares 3 clauses but the file has 2"},
        {"more clauses than declared", "p cnf 2 1\n1 0\n2 0\n", 1, "declares 1 clauses but the file has 2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DimacsResult result = read_dimacs(c.text);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error.line, c.line) << result.error.render();
        EXPECT_NE(result.error.message.find(c.message_part), std::string::npos) << result.error.render();
        EXPECT_EQ(result.challenge.clauses.size(), 0u) << "a failed read hands back no clauses";
    }
}

TEST(DimacsReader, RendersLineNumbers) {
    EXPECT_EQ(read_dimacs("p cnf 1 1\nz 0\n").error.render(), "line 2: expected a literal or 0, found 'z'");
}

TEST(DimacsReader, ReportsUnreadableFiles) {
    DimacsResult missing = read_dimacs_file("/nonexistent/formula.cnf");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error.render(), "cannot read /nonexistent/formula.cnf: No such file or directory");
    DimacsResult directory = read_dimacs_file("/");
    ASSERT_FALSE(directory.ok());
    EXPECT_NE(directory.error.message.find("Is a directory"), std::string::npos);
}

TEST(DimacsReader, ReadsFilesAndReleasesEverything) {
    std::int64_t before = allocator_stats().live_bytes;
    {
        std::string path = testing::TempDir() + "dimacs_reader_test.cnf";
        std::FILE *file = std::fopen(path.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs("p cnf 3 2\n1 2 3 0\n-1 -2 0\n", file);
        std::fclose(file);
        DimacsResult result = read_dimacs_file(path);
        std::remove(path.c_str());
        ASSERT_TRUE(result.ok()) << result.error.render();
        EXPECT_EQ(clauses_of(result.challenge), (std::vector<std::vector<int>>{{1, 2, 3}, {-1, -2}}));
        DimacsResult failed = read_dimacs("p cnf 3 2\n1 2 3 0\n-1 -2 7 0\n");
        EXPECT_FALSE(failed.ok());
    }
    EXPECT_EQ(allocator_stats().live_bytes, before);
}

}  // namespace
}  // namespace vorn::host
