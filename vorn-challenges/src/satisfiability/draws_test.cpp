// Bounded variables by widening multiplication with rejection, and signs from 64-bit draws.
#include "satisfiability/draws.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "host/allocator.hpp"

namespace vorn::satisfiability {
namespace {

// Hands out a fixed script of 32-bit draws and counts how many were taken.
struct ScriptedSource {
    std::vector<std::uint32_t> draws;
    std::size_t taken = 0;
    // at() throws once the script runs out, so a sampler that takes too many draws fails the test
    // instead of reading past the end.
    std::uint32_t next_u32() { return draws.at(taken++); }
};

TEST(UniformInt32, ZoneLeavesOutTheBiasedRemainder) {
    struct Case { std::int32_t high; std::uint32_t zone; };
    const Case cases[] = {
        {2, UINT32_MAX},              // 1 value: nothing rejected
        {4, UINT32_MAX - 1},          // 3 values: 2^32 mod 3 = 1
        {11, UINT32_MAX - 6},         // 10 values: 2^32 mod 10 = 6
        {INT32_MAX, UINT32_MAX - 4},  // 2^31 - 2 values: 2^32 mod (2^31 - 2) = 4
    };
    // The range starts at 1, so it holds high - 1 values, and the zone is UINT32_MAX less 2^32
    // modulo that size.
    for (const auto &c : cases) EXPECT_EQ(UniformInt32::half_open(1, c.high).zone(), c.zone) << c.high;
}

TEST(UniformInt32, RejectedDrawIsSpentAndTheNextOneUsed) {
    auto range = UniformInt32::half_open(1, 4);  // variables 1..3
    // 0x55555555 * 3 = 2^32 - 1: low half above the zone, rejected.
    ScriptedSource source{{0x55555555u, 0xFFFFFFFFu}};
    // The second draw gives 0xFFFFFFFF * 3 = 0x2FFFFFFFD. Its low half 0xFFFFFFFD is within the
    // zone 0xFFFFFFFE, and its high half 2 maps to 1 + 2 = 3.
    EXPECT_EQ(range.sample(source), 3);
    EXPECT_EQ(source.taken, 2u);
}

TEST(UniformInt32, AcceptedDrawsMapThroughTheHighHalf) {
    auto range = UniformInt32::half_open(1, 4);
    // Draws on both sides of each step between values. Times 3, 0x55555554 gives 0xFFFFFFFC with
    // high half 0, 0x55555556 gives 0x100000002 with high half 1, and 0xAAAAAAAB gives 0x200000001
    // with high half 2.
    ScriptedSource source{{0u, 0x55555554u, 0x55555556u, 0xAAAAAAABu, 0xFFFFFFFFu}};
    for (std::int32_t expected : {1, 1, 2, 3, 3}) EXPECT_EQ(range.sample(source), expected);
    EXPECT_EQ(source.taken, 5u);
}

// With size 1 the product is the draw itself: its high half is 0 and its low half cannot exceed
// the zone UINT32_MAX. Even 0x55555555, rejected for three values, is accepted.
TEST(UniformInt32, SingleValueRangeNeverRejects) {
    auto range = UniformInt32::half_open(1, 2);
    ScriptedSource source{{0u, 0x55555555u, 0xFFFFFFFFu}};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(range.sample(source), 1);
    EXPECT_EQ(source.taken, 3u);
}

TEST(UniformInt32, EmptyRangePanicsAndReleasesItsReport) {
    auto start = host::allocator_stats().live_bytes;
    // Covers high equal to low, just below it, and at the far end of the signed range.
    for (std::int32_t high : {1, 0, INT32_MIN}) {
        try {
            UniformInt32::half_open(1, high);
            ADD_FAILURE() << "no panic for high " << high;
        } catch (const rt::Panic &panic) {
            EXPECT_NE(std::string(panic.message()).find("is not below high"), std::string::npos);
        }
    }
    // Each Panic is destroyed when its handler ends, so memory it held from the host allocator
    // must have been returned by now.
    EXPECT_EQ(host::allocator_stats().live_bytes, start);
}

TEST(SignFromDraw, MostSignificantBitDecides) {
    EXPECT_EQ(sign_from_draw(0x8000000000000000u), 1);
    // All the lower bits are set and the sign is still -1, so they have no say.
    EXPECT_EQ(sign_from_draw(0x7FFFFFFFFFFFFFFFu), -1);
    EXPECT_EQ(sign_from_draw(0), -1);
    EXPECT_EQ(sign_from_draw(UINT64_MAX), 1);
}

}  // namespace
}  // namespace vorn::satisfiability
