/*
 * Compares both SipHash variants with fixed expected hashes, so that a slip in the rounds, the key
 * order or the last word shows as a mismatch. The 32-bit entry point is then held to the same byte
 * order, and the last test checks how one thread's map keys follow each other.
 */
#include "runtime/siphash.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runtime/random_state.hpp"

namespace vorn::rt {
namespace {

// Values would wrap to 0 after 255; the lengths used here stop at 15.
std::vector<std::uint8_t> counting_bytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
}

// The reference vectors of the SipHash paper (appendix A and the reference
// implementation's vectors.h): key 00..0f, message 00..len-1.
TEST(SipHash, TwoFourMatchesThePublishedVectors) {
    SipKey key{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
    // Length 0 hashes the closing word alone; 15 is one whole word plus seven leftover bytes, the
    // most the closing word can hold.
    struct Case {
        std::size_t length;
        std::uint64_t expected;
    } cases[] = {
        {0, 0x726fdb47dd0e0e31ULL}, {1, 0x74f839c593dc67fdULL}, {2, 0x0d6c8009d9a94f5aULL},
        {3, 0x85676696d7fb7e2dULL}, {15, 0xa129ca6149be45e5ULL},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(siphash24(key, counting_bytes(c.length)), c.expected) << "length " << c.length;
    }
}

// SipHash-1-3 values from CPython 3.11's bytes hash, which is SipHash-1-3:
// PYTHONHASHSEED=0 gives the zero key, PYTHONHASHSEED=1 the key below
// (CPython's LCG expansion of the seed).
TEST(SipHash, OneThreeMatchesAnIndependentImplementation) {
    struct Case {
        SipKey key;
        std::vector<std::uint8_t> message;
        std::uint64_t expected;
    };
    SipKey zero{0, 0};
    SipKey seeded{0xaed66ce184be2329ULL, 0xebe9bbf1f1499052ULL};
    // Lengths 7 and 8 sit on either side of a word boundary: 8 bytes leave the closing word with
    // nothing but the length.
    std::vector<Case> cases = {
        {zero, {0x00}, 0x68a914128e01e473ULL},
        {zero, counting_bytes(4), 0x7cc43f98813e4dbdULL},
        {zero, counting_bytes(7), 0x2f098ab0c751325aULL},
        {zero, counting_bytes(8), 0xead411e67ebe2eeaULL},
        {zero, counting_bytes(15), 0xf30eb725bb91c9eaULL},
        {seeded, {0x00}, 0xecd3e5afcecda4b9ULL},
        {seeded, counting_bytes(4), 0x968a3280faeeb716ULL},
        {seeded, counting_bytes(8), 0xc0b5739e7e28dd01ULL},
        {seeded, counting_bytes(15), 0xfa87985f39e97a53ULL},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(siphash13(c.key, c.message), c.expected) << "length " << c.message.size();
    }
}

TEST(SipHash, ThirtyTwoBitKeysHashAsFourLittleEndianBytes) {
    SipKey seeded{0xaed66ce184be2329ULL, 0xebe9bbf1f1499052ULL};
    // Least significant first, this value is the bytes 00 01 02 03, so it must give the hash
    // listed above for counting_bytes(4) under the zero key.
    EXPECT_EQ(siphash13_u32({0, 0}, 0x03020100u), 0x7cc43f98813e4dbdULL);
    EXPECT_EQ(siphash13_u32({0, 0}, 42u), 0xd58c7ca4a2fbd834ULL);
    EXPECT_EQ(siphash13_u32({0, 0}, 0xffffffffu), 0x52c40c8874cad6e2ULL);
    EXPECT_EQ(siphash13_u32(seeded, 42u), 0xb02e5c0926ebbed3ULL);
    EXPECT_EQ(siphash13_u32(seeded, 0xffffffffu), 0x243762a19e362868ULL);
}

// The first key is random, so only the steps between keys can be checked; the unsigned sums hold
// even if k0 wraps to 0.
TEST(RandomState, EachMapKeyAdvancesTheFirstHalfByOne) {
    SipKey first = next_map_key();
    SipKey second = next_map_key();
    SipKey third = next_map_key();
    EXPECT_EQ(second.k0, first.k0 + 1);
    EXPECT_EQ(third.k0, first.k0 + 2);
    EXPECT_EQ(second.k1, first.k1);
    EXPECT_EQ(third.k1, first.k1);
}

}  // namespace
}  // namespace vorn::rt
