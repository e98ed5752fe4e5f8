// DIMACS input as it comes: compressed or not whatever the file's name,
// from standard input, cut short, corrupt, or without end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "compressed.hpp"
#include "host/dimacs_reader.hpp"
#include "host/input_stream.hpp"

namespace vorn::host {
namespace {

using vorn::testing::gzip;
using vorn::testing::xz;
using vorn::testing::xz_with_dictionary;

const std::string formula = "c three clauses\np cnf 3 3\n1 -2 0\n2 3 0\n-1 -3 0\n";

// The process id keeps test runs that share a temporary directory apart. The stream is a
// temporary, so the file is flushed and closed before the path is returned.
std::string write_file(const std::string &name, const std::string &contents) {
    std::string path = ::testing::TempDir() + "dimacs_input_" + std::to_string(::getpid()) + "_" + name;
    std::ofstream(path, std::ios::binary) << contents;
    return path;
}

// Copies the clauses into plain vectors, which gtest can compare with literals and print when they
// differ.
std::vector<std::vector<int>> clauses_of(const satisfiability::Challenge &challenge) {
    std::vector<std::vector<int>> clauses;
    for (const auto &clause : challenge.clauses) clauses.emplace_back(clause.begin(), clause.end());
    return clauses;
}

TEST(DimacsInput, CompressionIsFoundByTheFirstBytesNotTheName) {
    // Large enough that the decoders run through several chunks of input and output.
    std::string big = "p cnf 3 60000\n";
    // Each round adds three clauses, so 20000 rounds give the 60000 that the header declares.
    for (int i = 0; i < 20000; ++i) big += "1 -2 0\n2 3 0\n-1 -3 0\n";
    struct Case { const char *name; std::string contents; const char *compression; std::uint64_t clauses; };
    // Several names contradict their contents, such as plain text called .gz and gzip called .cnf.
    // In the two-member and two-stream cases the header and first clause sit in one part and the
    // other clauses in the next, so a reader that stops at the end of the first part finds one
    // clause instead of three.
    const Case cases[] = {
        {"plain.cnf.gz", formula, "", 3},
        {"gzip.cnf", gzip(formula), "gzip", 3},
        {"xz.txt", xz(formula), "xz", 3},
        {"big.gz", gzip(big), "gzip", 60000},
        {"big.xz", xz(big), "xz", 60000},
        {"two-members.gz", gzip("p cnf 3 3\n1 -2 0\n") + gzip("2 3 0\n-1 -3 0\n"), "gzip", 3},
        {"two-streams.xz", xz("p cnf 3 3\n1 -2 0\n") + xz("2 3 0\n-1 -3 0\n"), "xz", 3},
        {"percent-end.gz", gzip(formula + "%\n0\n"), "gzip", 3},
        {"dictionary of the strongest preset.xz", xz_with_dictionary(formula, 64u << 20), "xz", 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = write_file(c.name, c.contents);
        DimacsResult result = read_dimacs_file(path);
        // Removed before the assertions, because a failed ASSERT returns from the test at once and
        // would leave the file behind.
        std::remove(path.c_str());
        ASSERT_TRUE(result.ok()) << result.error.render();
        EXPECT_STREQ(result.compression, c.compression);
        EXPECT_EQ(result.challenge.clauses.size(), c.clauses);
        // The third clause is -1 -3 in every case, the big ones included, so one check covers the
        // content as well as the count.
        EXPECT_EQ(clauses_of(result.challenge)[2], (std::vector<int>{-1, -3}));
    }
}

TEST(DimacsInput, BrokenCompressedDataIsAReadError) {
    std::string gz = gzip(formula), x = xz(formula);
    std::string corrupt_gz = gz, corrupt_xz = x;
    // The gzip header written here is 10 bytes long, so byte 12 lies in the deflate data: the
    // format is still recognised and the fault shows up only while decoding.
    corrupt_gz[12] ^= 0x55;
    corrupt_xz[x.size() / 2] ^= 0x55;
    struct Case { const char *name; std::string contents; const char *message; };
    // The gzip trailer is 8 bytes and the xz footer 12, so cutting 6 bytes leaves the compressed
    // text whole and damages only the ending. That must still count as truncation, although every
    // clause could already be decoded.
    const Case cases[] = {
        {"truncated.gz", gz.substr(0, gz.size() - 6), "the gzip data ends early (the file is truncated)"},
        {"truncated.xz", x.substr(0, x.size() - 6), "the xz data ends early (the file is truncated)"},
        {"magic only.gz", gz.substr(0, 2), "the gzip data ends early"},
        {"corrupt.gz", corrupt_gz, "the gzip data is corrupt"},
        {"corrupt.xz", corrupt_xz, "the xz data is corrupt"},
        {"garbage after a member.gz", gz + "not gzip", "the gzip data is corrupt"},
        {"bzip2.cnf", "BZh91AY&SY\x8f\x13\xa0\x7f", "it is compressed with bzip2, which is not read"},
        {"zstd.cnf", "\x28\xb5\x2f\xfd\x04\x58\x45\x00", "it is compressed with zstd, which is not read"},
        {"zip.cnf", "PK\x03\x04\x14\x00\x00\x00", "it is a zip archive, which is not read"},
        {"dictionary of 1.5 GiB.xz", xz_with_dictionary(formula, 1536u << 20),
         "the xz data needs 1537 MiB of memory to decode, more than the 256 MiB allowed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = write_file(c.name, c.contents);
        DimacsResult result = read_dimacs_file(path);
        std::remove(path.c_str());
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error.line, 0u) << result.error.render();
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(result.error.message.rfind("cannot read it: ", 0), 0u) << result.error.render();
        EXPECT_NE(result.error.message.find(c.message), std::string::npos) << result.error.render();
    }
}

// Standard input, plain or compressed, stands in for a file named "-".
TEST(DimacsInput, DashIsStandardInput) {
    for (const std::string &contents : {formula, gzip(formula), xz(formula)}) {
        std::string path = write_file("stdin.cnf", contents);
        // A copy of the real standard input is kept so that it can be put back after each round.
        int saved = ::dup(STDIN_FILENO);
        int file = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(file, 0);
        ::dup2(file, STDIN_FILENO);
        ::close(file);
        // Standard input is restored right after this call and before the result is asserted, so a
        // failed read cannot leave later tests reading from this file.
        DimacsResult result = read_dimacs_file("-");
        ::dup2(saved, STDIN_FILENO);
        ::close(saved);
        std::remove(path.c_str());
        ASSERT_TRUE(result.ok()) << result.error.render();
        EXPECT_EQ(result.challenge.clauses.size(), 3u);
    }
}

// An input that never ends, with no line break in it, still ends the reading
// at its first malformed word, after a few bytes rather than all of memory.
class EndlessBytes final : public InputStream {
  public:
    // `start` once, then `pattern` over and over.
    EndlessBytes(std::string start, std::string pattern) : start_(std::move(start)), pattern_(std::move(pattern)) {}
    // Fills the whole buffer on each call and never reports an end, so only the reader's own
    // decision stops the loop. The position carries over between calls: with a start of 10 bytes,
    // byte 10 is the first taken from the pattern, whatever the chunk size.
    std::size_t read(char *buffer, std::size_t capacity) override {
        for (std::size_t i = 0; i < capacity; ++i, ++served_) {
            buffer[i] = served_ < start_.size() ? start_[served_] : pattern_[(served_ - start_.size()) % pattern_.size()];
        }
        return capacity;
    }
    // The total handed out so far, which shows how far the reader went before it gave up.
    std::size_t served() const { return served_; }

  private:
    std::string start_;
    std::string pattern_;
    std::size_t served_ = 0;
};

TEST(DimacsInput, EndlessInputStopsAtTheFirstMalformedWord) {
    struct Case { std::string start; std::string pattern; std::string message; };
    // Columns count bytes from 1. After "1 1 1 1 ", which is 8 bytes, the x stands in column 9;
    // after the 10 bytes of "c comment " the NUL stands in column 11. An endless word, even one
    // made of digits, is refused and quoted by its first 40 bytes.
    const Case cases[] = {
        {"", std::string(1, '\0'), "line 1, column 1: a control byte '\\x00', which a DIMACS text never holds"},
        {"", "x", "line 1, column 1: expected a literal or 0, found 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx'..."},
        {"", "7", "line 1, column 1: expected a literal or 0, found '7777777777777777777777777777777777777777'..."},
        {"c comment ", std::string(1, '\0'), "line 1, column 11: a control byte '\\x00', which a DIMACS text never holds"},
        {"p cnf 3 1\n1 1 1 1 ", "x ", "line 2, column 9: expected a literal or 0, found 'x'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        EndlessBytes endless(c.start, c.pattern);
        DimacsResult result = read_dimacs_stream(endless);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error.render(), c.message);
        // The limit is 65536 bytes.
        EXPECT_LE(endless.served(), std::size_t{1} << 16) << "one chunk, not the whole stream";
    }
}

// A stream of valid clauses longer than the memory allows stops at the bound.
TEST(DimacsInput, EndlessClausesStopAtTheMemoryBound) {
    // The pattern holds no 0, so after the header comes a single clause that never ends. The bound
    // must therefore be checked while literals are added, not only when a clause is complete.
    EndlessBytes endless("p cnf 3 3\n", "1 -2 3 ");
    DimacsResult result = read_dimacs_stream(endless, 4 << 20);
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error.message.find("more than the memory of this machine can hold"), std::string::npos)
        << result.error.render();
    // The reader may take at most 8 MiB of text, twice the 4 MiB memory bound it was given.
    EXPECT_LE(endless.served(), std::size_t{8} << 20);
}

}  // namespace
}  // namespace vorn::host
