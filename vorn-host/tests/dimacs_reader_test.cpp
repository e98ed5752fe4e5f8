// The DIMACS reader: accepted forms read back exactly, every fault named with its line.
#include "host/dimacs_reader.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/allocator.hpp"

namespace vorn::host {
namespace {

// Turns the clauses into nested vectors, so that a whole formula can be compared in one
// expectation.
std::vector<std::vector<int>> clauses_of(const satisfiability::Challenge &challenge) {
    std::vector<std::vector<int>> clauses;
    for (const auto &clause : challenge.clauses) clauses.emplace_back(clause.begin(), clause.end());
    return clauses;
}

// A text that must parse, with the variable count and the exact clauses, in order, that it must
// give.
struct Accepted {
    const char *name;
    const char *text;
    std::uint64_t num_variables;
    std::vector<std::vector<int>> clauses;
};

TEST(DimacsReader, ReadsAcceptedForms) {
    // Only a 0 ends a clause, not a line break: "1 0 -2 0" on one line is two clauses, while "1",
    // "-2" and "3 0" on three lines are one. A lone 0 is an empty clause and is kept. The largest
    // variable, 2147483647, is the greatest value of a 32-bit int, so its negation fits as well.
    const Accepted cases[] = {
        {"plain", "p cnf 3 2\n1 -2 0\n2 3 0\n", 3, {{1, -2}, {2, 3}}},
        {"comments anywhere", "c hello\np cnf 2 1\nc between\n1 2 0\nc after\n", 2, {{1, 2}}},
        {"comment with UTF-8 and a glued word", "c caf\xc3\xa9\ncomment\np cnf 1 1\n1 0\n", 1, {{1}}},
        {"clause across lines", "p cnf 3 1\n1\n-2\n3 0\n", 3, {{1, -2, 3}}},
        {"two clauses on one line", "p cnf 2 2\n1 0 -2 0\n", 2, {{1}, {-2}}},
        {"empty clause", "p cnf 1 2\n0\n1 0\n", 1, {{}, {1}}},
        {"no clauses", "p cnf 4 0\n", 4, {}},
        {"crlf and tabs", "p cnf 2 1\r\n1\t-2 0\r\n", 2, {{1, -2}}},
        {"no final line feed", "p cnf 1 1\n-1 0", 1, {{-1}}},
        {"header without final line feed", "p cnf 1 0", 1, {}},
        {"largest variable", "p cnf 2147483647 1\n-2147483647 0\n", 2147483647, {{-2147483647}}},
        // The random 3-SAT benchmark files end in a '%' line and a stray 0.
        {"percent end line", "c uf3\np cnf 3 2\n 1 -2 3 0\n-1 2 0\n%\n0\n\n", 3, {{1, -2, 3}, {-1, 2}}},
        {"percent end line with blanks, then anything", "p cnf 1 1\n1 0\n  %\t\nnot DIMACS \x01\n", 1, {{1}}},
        {"percent at the very end", "p cnf 1 1\n1 0\n%", 1, {{1}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DimacsResult result = read_dimacs(c.text, UINT64_MAX);  // the syntax alone: memory is tested below
        ASSERT_TRUE(result.ok()) << result.error.render();
        EXPECT_EQ(result.challenge.num_variables, c.num_variables);
        EXPECT_EQ(clauses_of(result.challenge), c.clauses);
        // DIMACS carries no seed, so the challenge must come back with all seed bytes zero.
        for (auto byte : result.challenge.seed) EXPECT_EQ(byte, 0);
    }
    // The '%' stands on the third line, hence 3; a formula without an end line reports 0.
    EXPECT_EQ(read_dimacs("p cnf 1 1\n1 0\n%\n0\n").end_line, 3u);
    EXPECT_EQ(read_dimacs("p cnf 1 1\n1 0\n").end_line, 0u);
}

struct Rejected {
    const char *name;
    std::string text;
    std::uint64_t line;
    std::uint64_t column;
    std::string message_part;
};

TEST(DimacsReader, NamesTheLineAndColumnOfEveryFault) {
    // A word of 20 MiB, to show that messages stay short however long the offending word is.
    const std::string long_word(20 << 20, 'x');
    const Rejected cases[] = {
        {"empty file", "", 0, 0, "no 'p cnf"},
        {"only comments", "c nothing\n", 0, 0, "no 'p cnf"},
        {"clause before header", "1 2 0\np cnf 2 1\n", 1, 1, "before the 'p cnf"},
        {"header not cnf", "p dnf 2 1\n1 0\n", 1, 1, "malformed header 'p dnf 2 1'"},
        {"header missing count", "p cnf 2\n", 1, 1, "malformed header 'p cnf 2'"},
        {"header extra field", "p cnf 2 1 7\n1 0\n", 1, 1, "malformed header 'p cnf 2 1 7'"},
        {"header indented", "  p cnf 2 1 7\n1 0\n", 1, 3, "malformed header"},
        {"header negative variables", "p cnf -2 1\n", 1, 1, "variable count '-2'"},
        {"header too many variables", "p cnf 2147483648 0\n", 1, 1, "variable count '2147483648'"},
        {"header clause count not a number", "p cnf 2 x\n", 1, 1, "clause count 'x'"},
        {"header glued", "pcnf 2 1\n", 1, 1, "malformed header 'pcnf'"},
        {"second header", "p cnf 1 1\np cnf 1 1\n1 0\n", 2, 1, "second 'p' header; the first is on line 1"},
        {"letter in clause", "p cnf 2 1\n1 x 0\n", 2, 3, "found 'x'"},
        {"plus sign", "p cnf 2 1\n+1 0\n", 2, 1, "found '+1'"},
        {"decimal point", "p cnf 2 1\n1.5 0\n", 2, 1, "found '1.5'"},
        {"literal past header", "p cnf 2 1\n\n1 3 0\n", 3, 3, "names variable 3 but the header declares 2"},
        {"literal far out of range", "p cnf 2 1\n99999999999999999999 0\n", 2, 1, "found '99999999999999999999'"},
        {"most negative literal", "p cnf 2 1\n-2147483648 0\n", 2, 1, "names variable 2147483648"},
        {"unterminated last clause", "p cnf 2 1\n1 2\n\n", 2, 0, "not ended by 0"},
        {"unterminated clause before the end line", "p cnf 2 1\n1 2\n%\n0\n", 3, 0, "not ended by 0"},
        {"fewer clauses than declared", "c x\np cnf 2 3\n1 0\n2 0\n", 2, 1, "declares 3 clauses but the file has 2"},
        {"clauses after the end line", "p cnf 2 2\n1 0\n%\n2 0\n", 1, 1,
         "declares 2 clauses but the file has 1 before the '%' on line 3 that ends the formula"},
        {"more clauses than declared", "p cnf 2 1\n1 0\n2 0\n1 0\n", 3, 3, "more clauses than the 1 that the header on line 1 declares"},
        {"end line with more on it", "p cnf 1 1\n1 0\n% 0\n", 3, 3, "holds nothing else, found '0'"},
        {"NUL byte", std::string("p cnf 2 1\n1 \0 2 0\n", 18), 2, 3, "a control byte '\\x00'"},
        {"NUL inside a word", std::string("p cnf 2 1\n12\0 0\n", 16), 2, 3, "a control byte '\\x00'"},
        {"NUL in a comment", std::string("c \0\np cnf 1 0\n", 14), 1, 3, "a control byte '\\x00'"},
        {"DOS end-of-file byte", "p cnf 1 1\n1 0\n\x1a", 3, 1, "a control byte '\\x1a'"},
        {"byte-order mark", "\xef\xbb\xbfp cnf 1 1\n1 0\n", 1, 1, "byte-order mark"},
        {"bytes beyond ASCII", "p cnf 1 1\n1 \xff\xfe 0\n", 2, 3, "found '\\xff\\xfe'"},
        {"long word", "p cnf 1 1\n1 " + long_word + " 0\n", 2, 3, "found '" + std::string(40, 'x') + "'..."},
        {"long header word", "p cnf " + long_word + "\n", 1, 7, "malformed header '" + std::string(40, 'x') + "'..."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DimacsResult result = read_dimacs(c.text, UINT64_MAX);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error.line, c.line) << result.error.render();
        EXPECT_EQ(result.error.column, c.column) << result.error.render();
        // Only a part of the message is compared, so the wording around it may change without
        // touching the table.
        EXPECT_NE(result.error.message.find(c.message_part), std::string::npos) << result.error.render();
        EXPECT_LT(result.error.message.size(), 200u) << "a quote is short, whatever the input";
        // Where char is signed, bytes from 0x80 up are negative, and the first condition leaves
        // them out; the check is for control bytes alone.
        for (char byte : result.error.message) EXPECT_FALSE(byte >= 0 && byte < 0x20) << "printable messages only";
        EXPECT_EQ(result.challenge.clauses.size(), 0u) << "a failed read hands back no clauses";
    }
}

// One example of each form: line and column, the line alone when the column is 0, and the bare
// message when there is no line.
TEST(DimacsReader, RendersLineAndColumn) {
    EXPECT_EQ(read_dimacs("p cnf 1 1\n1 z 0\n").error.render(), "line 2, column 3: expected a literal or 0, found 'z'");
    EXPECT_EQ(read_dimacs("p cnf 1 1\n1\n").error.render(), "line 2: the last clause is not ended by 0");
    EXPECT_EQ(read_dimacs("").error.render(), "no 'p cnf VARIABLES CLAUSES' header");
}

// The memory an instance needs is checked from its header on, so a header
// that declares too much is refused before anything is built, and clauses
// that outgrow the machine stop the reading where they do.
TEST(DimacsReader, RefusesInstancesBeyondTheMemory) {
    // 128 GiB of variables against a bound of 64 GiB.
    DimacsResult huge = read_dimacs("p cnf 2147483647 1\n-2147483647 0\n", std::uint64_t{64} << 30);
    ASSERT_FALSE(huge.ok());
    // The error is on the header's line, although the clause after it is valid for the declared
    // variables.
    EXPECT_EQ(huge.error.line, 1u);
    EXPECT_NE(huge.error.message.find("more than this machine can hold"), std::string::npos) << huge.error.render();
    // The bound is printed in MiB: 64 GiB is 64 times 1024, or 65536.
    EXPECT_NE(huge.error.message.find("more than the 65536 MiB of memory of this machine"), std::string::npos)
        << huge.error.render();
    // By default the bound is this machine's memory, which no header past 16 EiB fits.
    DimacsResult endless = read_dimacs("p cnf 1 18446744073709551615\n");
    ASSERT_FALSE(endless.ok());
    // The declared clause count is the largest 64-bit value, so at more than one byte per clause
    // the need no longer fits in 64 bits. The sum must be caught as too large and not wrap round
    // to a small number that would pass.
    EXPECT_NE(endless.error.message.find("need more than 16 EiB"), std::string::npos) << endless.error.render();

    // A bound of 1 MiB is shared by the cases below. The first, with 1000 clauses of three
    // literals, must fit; it shows that the estimate does not refuse ordinary instances.
    const std::uint64_t memory = 1 << 20;
    std::string fits = "p cnf 100 1000\n";
    for (int i = 0; i < 1000; ++i) fits += "1 -2 3 0\n";
    EXPECT_TRUE(read_dimacs(fits, memory).ok()) << read_dimacs(fits, memory).error.render();
    std::string outgrows = "p cnf 100 1\n";
    // The header declares one clause and so passes, but the clause grows to 300000 literals. At
    // four bytes each they would take 1200000 bytes, more than the 1048576 allowed.
    for (int i = 0; i < 100000; ++i) outgrows += "1 -2 3 ";
    DimacsResult grown = read_dimacs(outgrows + "0\n", memory);
    ASSERT_FALSE(grown.ok());
    EXPECT_EQ(grown.error.line, 2u);
    EXPECT_NE(grown.error.message.find("more than the memory of this machine can hold"), std::string::npos)
        << grown.error.render();
    // A million clauses in 1 MiB would leave barely one byte for each, so the text needs no clause
    // at all to be refused.
    EXPECT_FALSE(read_dimacs("p cnf 100 1000000\n", memory).ok()) << "the header alone is too large";
}

TEST(DimacsReader, ReportsUnreadableFiles) {
    DimacsResult missing = read_dimacs_file("/nonexistent/formula.cnf");
    ASSERT_FALSE(missing.ok());
    // The system's own error text follows the prefix, and no line is named.
    EXPECT_EQ(missing.error.render(), "cannot read it: No such file or directory");
    // On Linux a directory can be opened for reading and fails only when it is read, so this
    // covers an error that comes after a successful open.
    DimacsResult directory = read_dimacs_file("/");
    ASSERT_FALSE(directory.ok());
    EXPECT_NE(directory.error.message.find("Is a directory"), std::string::npos);
}

TEST(DimacsReader, ReadsFilesAndReleasesEverything) {
    // The baseline is taken before the inner scope. The results live inside that scope and are
    // destroyed at its end, so anything they still held would show in the second count.
    std::int64_t before = allocator_stats().live_bytes;
    {
        std::string path = testing::TempDir() + "dimacs_reader_test.cnf";
        std::FILE *file = std::fopen(path.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs("p cnf 3 2\n1 2 3 0\n-1 -2 0\n", file);
        // Closing the file flushes it, so the reader sees the whole text.
        std::fclose(file);
        DimacsResult result = read_dimacs_file(path);
        std::remove(path.c_str());
        ASSERT_TRUE(result.ok()) << result.error.render();
        EXPECT_EQ(clauses_of(result.challenge), (std::vector<std::vector<int>>{{1, 2, 3}, {-1, -2}}));
        // The literal 7 exceeds the 3 declared variables after one clause is complete and another
        // begun, so the failing path has partly built data to release.
        DimacsResult failed = read_dimacs("p cnf 3 2\n1 2 3 0\n-1 -2 7 0\n");
        EXPECT_FALSE(failed.ok());
    }
    EXPECT_EQ(allocator_stats().live_bytes, before);
}

}  // namespace
}  // namespace vorn::host
