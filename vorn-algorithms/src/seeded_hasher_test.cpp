// seeded_hasher: the mask checked against pi itself, and the key derivation.
#include "seeded_hasher.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "host/allocator.hpp"

namespace vorn::algorithms {
namespace {

using Seed = std::array<std::uint8_t, 32>;

// 16^e mod m by square and multiply.
double power16_mod(std::uint64_t e, std::uint64_t m) {
    std::uint64_t result = 1 % m, base = 16 % m;
    for (; e != 0; e >>= 1, base = base * base % m) {
        if (e & 1) result = result * base % m;
    }
    return static_cast<double>(result);
}

// frac(sum over k of 16^(n-k) / (8k + j)), the series of the
// Bailey-Borwein-Plouffe formula.
double bbp_series(int j, std::uint64_t n) {
    double sum = 0;
    for (std::uint64_t k = 0; k <= n; ++k) {
        double m = static_cast<double>(8 * k + j);
        sum = std::fmod(sum + power16_mod(n - k, 8 * k + j) / m, 1.0);
    }
    for (std::uint64_t k = n + 1; k <= n + 20; ++k) sum += std::pow(16.0, static_cast<double>(n) - k) / (8 * k + j);
    return sum;
}

// Four hex digits of pi's fractional part, starting after the first n
// (digit extraction with the BBP formula: an independent check of the
// constants, which are also Blowfish's published subkeys P[8] to P[15]).
std::uint64_t pi_hex_digits(std::uint64_t n) {
    double x = 4 * bbp_series(1, n) - 2 * bbp_series(4, n) - bbp_series(5, n) - bbp_series(6, n);
    x -= std::floor(x);
    return static_cast<std::uint64_t>(x * 65536.0);
}

TEST(SeededHasherMask, IsHexDigits65To128OfPi) {
    // Digits 1 to 16 are 243F6A8885A308D3: the extraction itself is sound.
    EXPECT_EQ(pi_hex_digits(0), 0x243Fu);
    EXPECT_EQ(pi_hex_digits(12), 0x08D3u);
    for (std::size_t word = 0; word < 4; ++word) {
        std::uint64_t expected = 0;
        for (std::uint64_t group = 0; group < 4; ++group) {
            expected = expected << 16 | pi_hex_digits(64 + 16 * word + 4 * group);
        }
        EXPECT_EQ(seeded_hasher_mask[word], expected) << "word " << word;
    }
}

TEST(SeededHasher, ZeroSeedGivesTheMask) { EXPECT_EQ(seeded_hasher(Seed{}), seeded_hasher_mask); }

TEST(SeededHasher, MaskImageGivesZeroKeys) {
    Seed image{};
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<std::uint8_t>(seeded_hasher_mask[i / 8] >> (56 - 8 * (i % 8)));
    }
    EXPECT_EQ(image[0], 0x45);
    EXPECT_EQ(image[31], 0x17);
    EXPECT_EQ(seeded_hasher(image), (HasherKeys{0, 0, 0, 0}));
}

TEST(SeededHasher, EachByteReachesItsOwnKeyByteBigEndian) {
    for (std::size_t byte = 0; byte < 32; ++byte) {
        Seed seed{};
        seed[byte] = 0xFF;
        HasherKeys keys = seeded_hasher(seed);
        for (std::size_t i = 0; i < 4; ++i) {
            std::uint64_t flipped = i == byte / 8 ? std::uint64_t{0xFF} << (56 - 8 * (byte % 8)) : 0;
            EXPECT_EQ(keys[i] ^ seeded_hasher_mask[i], flipped) << "byte " << byte << " key " << i;
        }
    }
}

TEST(SeededHasher, KnownSeedAndNoAllocation) {
    Seed seed{};
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i);
    auto before = host::allocator_stats().requests;
    HasherKeys keys = seeded_hasher(seed);
    EXPECT_EQ(host::allocator_stats().requests, before);
    EXPECT_EQ(keys[0], 0x0001020304050607u ^ 0x452821E638D01377u);
    EXPECT_EQ(keys[3], 0x18191A1B1C1D1E1Fu ^ 0x3F84D5B5B5470917u);
    EXPECT_EQ(seeded_hasher(seed), keys);
}

}  // namespace
}  // namespace vorn::algorithms
