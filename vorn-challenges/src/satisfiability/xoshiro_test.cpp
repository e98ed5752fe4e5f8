// Xoshiro256++ and SplitMix64 against known answers, and the clause-stream seeding rule.
#include "satisfiability/xoshiro.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace vorn::satisfiability {
namespace {

// Outputs of the authors' reference xoshiro256plusplus.c (Blackman and Vigna)
// from the state {1, 2, 3, 4}, as published with the rand_xoshiro test suite;
// the first two also follow by hand from the definition.
TEST(Xoshiro256pp, ReferenceOutputsFromState1234) {
    const std::uint64_t expected[] = {41943041,
                                      58720359,
                                      3588806011781223,
                                      3591011842654386,
                                      9228616714210784205u,
                                      9973669472204895162u,
                                      14011001112246962877u,
                                      12406186145184390807u,
                                      15849039046786891736u,
                                      10450023813501588000u};
    Xoshiro256pp stream({1, 2, 3, 4});
    for (std::uint64_t value : expected) EXPECT_EQ(stream.next_u64(), value);
}

TEST(Xoshiro256pp, ThirtyTwoBitDrawIsTheUpperHalf) {
    Xoshiro256pp wide({1, 2, 3, 4});
    Xoshiro256pp narrow({1, 2, 3, 4});
    for (int i = 0; i < 8; ++i) EXPECT_EQ(narrow.next_u32(), wide.next_u64() >> 32);
}

// Vigna's splitmix64.c started from state 0: its well-known first outputs.
TEST(SplitMix64, ReferenceOutputsFromZero) {
    const std::uint64_t expected[] = {0xe220a8397b1dcdaf, 0x6e789e6aa1b965f4, 0x06c45d188009454f,
                                      0xf88bb8a8724c81ec};
    SplitMix64 mix(0);
    for (std::uint64_t value : expected) EXPECT_EQ(mix.next_u64(), value);
}

TEST(Xoshiro256pp, SeedBytesAreFourLittleEndianWords) {
    std::array<std::uint8_t, 32> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    auto state = Xoshiro256pp::from_seed(bytes).state();
    EXPECT_EQ(state[0], 0x0706050403020100u);
    EXPECT_EQ(state[1], 0x0f0e0d0c0b0a0908u);
    EXPECT_EQ(state[2], 0x1716151413121110u);
    EXPECT_EQ(state[3], 0x1f1e1d1c1b1a1918u);
}

TEST(Xoshiro256pp, AllZeroSeedTakesFourSplitMixOutputs) {
    auto state = Xoshiro256pp::from_seed({}).state();
    SplitMix64 mix(0);
    for (std::uint64_t word : state) EXPECT_EQ(word, mix.next_u64());
}

TEST(Xoshiro256pp, OneNonZeroByteKeepsTheBytes) {
    std::array<std::uint8_t, 32> bytes{};
    bytes[31] = 0x80;
    auto state = Xoshiro256pp::from_seed(bytes).state();
    EXPECT_EQ(state, (Xoshiro256pp::State{0, 0, 0, 0x8000000000000000u}));
}

}  // namespace
}  // namespace vorn::satisfiability
