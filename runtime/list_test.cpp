/*
 * Pins down the list's memory layout, its growth steps and what it asks of the host allocator. The
 * layout is checked at compile time. Several tests read the allocator's counters before and after
 * the lists live, so that storage kept too long, on a normal or a panicking path, shows as a
 * difference. Where live bytes are compared at the end, the lists sit in an inner scope or are
 * released by hand first.
 */
#include "runtime/list.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/allocator.hpp"

namespace vorn::rt {
namespace {

using host::live_bytes;

TEST(List, HeaderIsCapacityPointerLength) {
    static_assert(sizeof(List<int>) == 24);
    static_assert(offsetof(List<int>, capacity) == 0);
    static_assert(offsetof(List<int>, ptr) == 8);
    static_assert(offsetof(List<int>, length) == 16);
    static_assert(std::is_standard_layout_v<List<List<int>>>);
}

TEST(List, EmptyListHoldsNoStorageAndAnAlignedPointer) {
    auto before = host::allocator_stats();
    List<std::uint64_t> words;
    List<char> bytes;
    EXPECT_EQ(words.capacity, 0u);
    EXPECT_NE(words.ptr, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(words.ptr) % alignof(std::uint64_t), 0u);
    EXPECT_NE(bytes.ptr, nullptr);
    auto zero = List<int>::zeroed(0);
    auto none = List<int>::with_capacity(0);
    // Neither default construction nor a size of zero may reach the allocator, so the request
    // count has not moved.
    EXPECT_EQ(host::allocator_stats().requests, before.requests);
}

TEST(List, GrowthStartsAtFourOrEightAndDoubles) {
    List<std::uint32_t> wide;
    std::vector<std::uint64_t> seen;
    for (std::uint32_t i = 0; i < 20; ++i) {
        wide.push_back(i);
        // Notes a capacity only when it changes: 4 at the first push, 8 at the fifth, 16 at the
        // ninth, 32 at the seventeenth.
        if (seen.empty() || seen.back() != wide.capacity) seen.push_back(wide.capacity);
    }
    EXPECT_EQ(seen, (std::vector<std::uint64_t>{4, 8, 16, 32}));

    List<std::uint8_t> narrow;
    seen.clear();
    for (int i = 0; i < 20; ++i) {
        narrow.push_back(static_cast<std::uint8_t>(i));
        if (seen.empty() || seen.back() != narrow.capacity) seen.push_back(narrow.capacity);
    }
    EXPECT_EQ(seen, (std::vector<std::uint64_t>{8, 16, 32}));
    for (std::uint32_t i = 0; i < 20; ++i) EXPECT_EQ(wide[i], i);
}

TEST(List, NestedListsReleaseEverything) {
    auto start = live_bytes();
    {
        List<List<int>> outer;
        for (int i = 0; i < 10; ++i) {
            List<int> inner;
            for (int j = 0; j <= i; ++j) inner.push_back(j);
            outer.push_back(std::move(inner));
        }
        List<List<int>> moved = std::move(outer);
        // The source must be left empty, or both destructors would release the same inner lists.
        EXPECT_EQ(outer.size(), 0u);
        EXPECT_EQ(moved[9].size(), 10u);
        EXPECT_GT(live_bytes(), start);
    }
    EXPECT_EQ(live_bytes(), start);
}

TEST(List, ZeroedTakesOneZeroFilledRequest) {
    auto start = live_bytes();
    {
        auto flags = List<bool>::zeroed(1000);
        EXPECT_EQ(flags.size(), 1000u);
        EXPECT_EQ(flags.capacity, 1000u);
        for (bool flag : flags) EXPECT_FALSE(flag);
        EXPECT_EQ(live_bytes(), start + 1000);
    }
    EXPECT_EQ(live_bytes(), start);
}

TEST(List, CheckedAccessPanicsWithIndexAndLength) {
    auto start = live_bytes();
    try {
        // Declared inside the try, so unwinding destroys the list before the handler runs.
        List<int> values;
        values.push_back(7);
        (void)values.at(3);
        FAIL() << "no panic";
    } catch (const Panic &panic) {
        EXPECT_STREQ(panic.message(), "index out of bounds: the len is 1 but the index is 3");
    }
    EXPECT_EQ(live_bytes(), start);
}

TEST(List, OversizedRequestIsACapacityPanic) {
    auto start = live_bytes();
    // 2^61 elements of 8 bytes are 2^64 bytes, which wraps to 0 in 64 bits.
    EXPECT_THROW((void)List<std::uint64_t>::with_capacity(std::size_t{1} << 61), Panic);
    EXPECT_THROW((void)List<std::uint8_t>::zeroed(std::size_t{1} << 63), Panic);
    List<int> values;
    values.push_back(1);
    // Length 1 plus the largest size also wraps to 0; the refused call must leave the list
    // unchanged.
    EXPECT_THROW(values.reserve(~std::size_t{0}), Panic);
    EXPECT_EQ(values.size(), 1u);
    values.release();
    EXPECT_EQ(live_bytes(), start);
}

}  // namespace
}  // namespace vorn::rt
