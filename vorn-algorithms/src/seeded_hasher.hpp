// seeded_hasher: the four 64-bit keys of a hasher builder, fixed by a 32-byte
// seed, so that hash maps built from them hash alike in every process.
//
//     HasherKeys keys = seeded_hasher(challenge.seed);  // k0, k1, k2, k3
#pragma once

#include <array>
#include <cstdint>

namespace vorn::algorithms {

using HasherKeys = std::array<std::uint64_t, 4>;

// The mask: hex digits 65 to 128 of the fractional part of pi, sixteen per
// word, the first digit of each group the most significant. Checked against
// pi by BBP digit extraction in seeded_hasher_test.cpp; the same words are
// Blowfish's published initial subkeys P[8] to P[15] (counting from 0).
inline constexpr HasherKeys seeded_hasher_mask = {
    0x452821E638D01377,
    0xBE5466CF34E90C6C,
    0xC0AC29B7C97C50DD,
    0x3F84D5B5B5470917,
};

// k_i = seed bytes 8i..8i+7 read big-endian, XOR mask word i. Pure: no state,
// no allocation, the same keys on every platform.
HasherKeys seeded_hasher(const std::array<std::uint8_t, 32> &seed);

}  // namespace vorn::algorithms
