// Cross-check against a real solver: minisat decides every generated instance,
// and each model the solver delivers is checked by the independent checker.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "host/allocator.hpp"
#include "satisfiability/challenge.hpp"
#include "satisfiability/dpll_backtracking/dpll_backtracking.hpp"
#include "satisfiability/dpll_backtracking/test_support.hpp"

namespace vorn::algorithms::satisfiability::dpll_backtracking {
namespace {

using vorn::satisfiability::Challenge;
using vorn::satisfiability::Seed;
using vorn::satisfiability::Track;

// The shell command is built from the same path that SetUp tests for execute permission.
constexpr const char *minisat_path = "/usr/bin/minisat";

class MinisatAgreement : public ::testing::Test {
  protected:
    void SetUp() override {
        // The skip comes before the directory is made, so directory_ stays empty and TearDown has
        // nothing to remove.
        if (access(minisat_path, X_OK) != 0) GTEST_SKIP() << "minisat is not installed";
        // mkdtemp overwrites the six X characters in place, so the pattern must be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/vorn-dpll-minisat-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
    }
    void TearDown() override {
        // TearDown also runs after a skipped or failed SetUp; without this return the paths below
        // would point at the file system's root.
        if (directory_.empty()) return;
        std::remove((directory_ + "/instance.cnf").c_str());
        std::remove((directory_ + "/result.txt").c_str());
        // rmdir removes only an empty directory, so both files go first; a file that was never
        // written makes its remove fail harmlessly.
        rmdir(directory_.c_str());
    }

    // minisat's verdict: exit status 10 for satisfiable, 20 for unsatisfiable.
    bool minisat_says_satisfiable(const Challenge &challenge) {
        std::string cnf = directory_ + "/instance.cnf";
        std::string result = directory_ + "/result.txt";
        write_dimacs(challenge, cnf);
        std::string command = std::string(minisat_path) + " -verb=0 " + cnf + " " + result + " >/dev/null 2>&1";
        int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status));
        // The exit status means something only when the process exited normally, hence the check
        // before it. Any code but 10 or 20 fails the test and reads as unsatisfiable.
        int code = WEXITSTATUS(status);
        EXPECT_TRUE(code == 10 || code == 20) << "minisat exit status " << code;
        std::ifstream answer(result);
        // Only the first word of the result file is read; it must agree with the exit status.
        std::string verdict;
        answer >> verdict;
        EXPECT_EQ(verdict, code == 10 ? "SAT" : "UNSAT");
        return code == 10;
    }

  private:
    // Literals are written as they are, since DIMACS also uses signed variable numbers from 1,
    // with 0 ending each clause. The stream closes on return, so the file is complete before
    // minisat starts.
    static void write_dimacs(const Challenge &challenge, const std::string &path) {
        std::ofstream out(path);
        out << "p cnf " << challenge.num_variables << ' ' << challenge.clauses.size() << '\n';
        for (const auto &clause : challenge.clauses) {
            for (std::int32_t literal : clause) out << literal << ' ';
            out << "0\n";
        }
    }

    std::string directory_;
};

Seed seed_for(std::uint32_t index) {
    Seed seed{};
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(0x5A ^ (i * 29));
    // The index replaces the first four pattern bytes, lowest byte first, so different indices
    // give different seeds: 258 gives 2, 1, 0, 0.
    for (int i = 0; i < 4; ++i) seed[i] = static_cast<std::uint8_t>(index >> (8 * i));
    return seed;
}

TEST_F(MinisatAgreement, GeneratedInstancesAroundTheThreshold) {
    const std::uint64_t sizes[] = {5, 10, 20, 30, 40, 50, 60};
    const std::uint32_t ratios[] = {4000, 4267, 4500};
    const std::uint32_t seeds_per_shape = 15;
    int satisfiable = 0, unsatisfiable = 0;
    std::uint32_t index = 0;
    for (std::uint64_t n : sizes) {
        for (std::uint32_t ratio : ratios) {
            // The index runs on across all shapes, so none of the 7 * 3 * 15 = 315 instances
            // shares a seed.
            for (std::uint32_t s = 0; s < seeds_per_shape; ++s, ++index) {
                std::int64_t start = host::allocator_stats().live_bytes;
                {
                    Challenge challenge = Challenge::generate_instance(seed_for(index), Track{n, ratio});
                    testing::RecordingCallback recorder;
                    solve_challenge(challenge, recorder.callback(), nullptr);
                    bool expected = minisat_says_satisfiable(challenge);
                    // An assertion rather than an expectation, because the next line reads the
                    // first delivery.
                    ASSERT_GE(recorder.deliveries.size(), 1u);
                    EXPECT_EQ(recorder.deliveries[0], std::vector<bool>(n, false));
                    // The fallback always arrives first, so a second delivery is the solver's only
                    // sign of a model.
                    bool found = recorder.deliveries.size() == 2;
                    EXPECT_EQ(found, expected) << "n " << n << " ratio " << ratio << " seed " << index;
                    if (found) {
                        EXPECT_TRUE(testing::satisfies(testing::table_of(challenge), recorder.deliveries[1]))
                            << "n " << n << " ratio " << ratio << " seed " << index;
                    }
                    (found ? satisfiable : unsatisfiable) += 1;
                }
                // Read after the inner scope has destroyed the challenge and the recorder, so a
                // difference is storage that was not given back.
                EXPECT_EQ(host::allocator_stats().live_bytes, start);
            }
        }
    }
    // Near the threshold both answers must have been exercised many times.
    EXPECT_GT(satisfiable, 50);
    EXPECT_GT(unsatisfiable, 50);
}

}  // namespace
}  // namespace vorn::algorithms::satisfiability::dpll_backtracking
