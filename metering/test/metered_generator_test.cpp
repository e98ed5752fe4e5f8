// The challenge generator built metered at -O0 and at -O2: the same instance
// draws the same fuel, folds the same signature and returns all its memory.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "metered_library.hpp"

namespace {

using vorn::metering::test::MeteredLibrary;
using GenerateFn = std::int64_t(const std::uint8_t *, std::uint64_t, std::uint32_t);

std::string library_path(const std::string &name) { return std::string(VORN_BINARY_DIR) + "/tests/metered/" + name; }

struct Generation {
    std::int64_t clauses;
    std::int64_t fuel;
    std::uint64_t signature_fold;
    std::int64_t memory_left;
    std::int64_t total_memory;
};

Generation generate(const MeteredLibrary &library, std::uint64_t num_variables, std::uint32_t ratio) {
    std::array<std::uint8_t, 32> seed{};
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 7 + 1);
    constexpr std::int64_t budget = std::int64_t{1} << 40;
    library.fuel() = budget;
    library.clear_memory_counters();
    std::uint64_t before = library.signature();
    std::int64_t clauses = library.symbol<GenerateFn>("metered_generate")(seed.data(), num_variables, ratio);
    return {clauses, budget - library.fuel(), before ^ library.signature(), library.current_memory(),
            library.total_memory()};
}

TEST(MeteredGenerator, O0AndO2DrawTheSameAndReturnAllMemory) {
    MeteredLibrary o0(library_path("generator_o0.so"));
    MeteredLibrary o2(library_path("generator_o2.so"));
    struct Track {
        std::uint64_t num_variables;
        std::uint32_t ratio;
    };
    for (Track track : {Track{50, 4267}, Track{300, 4150}}) {
        Generation a = generate(o0, track.num_variables, track.ratio);
        Generation b = generate(o2, track.num_variables, track.ratio);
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
