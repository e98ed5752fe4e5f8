// The challenge generator built metered at -O0 and at -O2: the same instance
// draws the same fuel, folds the same signature and returns all its memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "deterministic_paths.hpp"
#include "metered_library.hpp"

namespace {

using vorn::metering::test::MeteredLibrary;
using vorn::metering::test::Generation;
using vorn::metering::test::generate;
using vorn::metering::test::generator_tracks;

std::string library_path(const std::string &name) { return std::string(VORN_BINARY_DIR) + "/tests/metered/" + name; }

TEST(MeteredGenerator, O0AndO2DrawTheSameAndReturnAllMemory) {
    MeteredLibrary o0(library_path("generator_o0.so"));
    MeteredLibrary o2(library_path("generator_o2.so"));
    for (auto track : generator_tracks) {
        Generation a = generate(o0, track);
        Generation b = generate(o2, track);
        SCOPED_TRACE(track.num_variables);
        EXPECT_GT(a.clauses, 0);
        EXPECT_EQ(a.clauses, b.clauses);
        EXPECT_GT(a.fuel, 0);
        EXPECT_EQ(a.fuel, b.fuel);
        EXPECT_EQ(a.signature_fold, b.signature_fold);
        EXPECT_GT(a.total_memory, 0);
        EXPECT_EQ(a.total_memory, b.total_memory);
        EXPECT_EQ(a.memory_left, 0);
        EXPECT_EQ(b.memory_left, 0);
    }
}

}  // namespace
