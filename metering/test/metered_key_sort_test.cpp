// The reader's close-time key sort built metered at -O0 and at -O2: every family of
// keys comes out in order, and each sort draws the same fuel, folds the same
// signature and returns all its memory at both levels.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "metered_library.hpp"

namespace {

using vorn::metering::test::MeteredLibrary;

std::string library_path(const std::string &name) { return std::string(VORN_BINARY_DIR) + "/tests/metered/" + name; }

struct Sorted {
    bool in_order;
    std::int64_t fuel;
    std::uint64_t signature;
    std::int64_t memory_left;
};

Sorted sort_keys(const MeteredLibrary &library, int family, std::uint64_t count) {
    constexpr std::int64_t budget = std::int64_t{1} << 60;
    library.clear_memory_counters();
    library.fuel() = budget;
    library.symbol<void(int, std::uint64_t)>("key_sort_prepare")(family, count);
    const std::uint64_t signature_before = library.signature();
    library.fuel() = budget;
    library.symbol<void()>("key_sort_run")();
    Sorted sorted{};
    sorted.fuel = budget - library.fuel();
    sorted.signature = library.signature() ^ signature_before;
    library.fuel() = budget;
    sorted.in_order = library.symbol<int()>("key_sort_check")() != 0;
    library.symbol<void()>("key_sort_release")();
    sorted.memory_left = library.current_memory();
    return sorted;
}

// Families (see metered/key_sort.cpp): numbered keys, keys held outside, windows
// that tie and are sorted again as groups, keys that are prefixes of each other,
// numbered keys with one longer than the others (read again); few enough for
// insertion, and many.
TEST(MeteredKeySort, O0AndO2SortEveryFamilyAndDrawTheSame) {
    MeteredLibrary o0(library_path("key_sort_o0.so"));
    MeteredLibrary o2(library_path("key_sort_o2.so"));
    for (int family = 0; family < 5; ++family) {
        for (std::uint64_t count : {10, 300, 5000}) {
            SCOPED_TRACE("family " + std::to_string(family) + ", " + std::to_string(count) + " keys");
            const Sorted a = sort_keys(o0, family, count);
            const Sorted b = sort_keys(o2, family, count);
            EXPECT_TRUE(a.in_order);
            EXPECT_TRUE(b.in_order);
            EXPECT_GT(a.fuel, 0);
            EXPECT_EQ(a.fuel, b.fuel);
            EXPECT_EQ(a.signature, b.signature);
            EXPECT_EQ(a.memory_left, 0);
            EXPECT_EQ(b.memory_left, 0);
        }
    }
}

}  // namespace
