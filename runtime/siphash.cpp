// SipHash as published by Aumasson and Bernstein, with the number of
// compression and finalisation rounds as template parameters.
//
// The state lives in four locals and every round is written out as statements
// by the header's macros: metered code flushes at every function's return.
#include "runtime/siphash.hpp"

#include <cstddef>

namespace vorn::rt {

namespace {

template <int C, int D>
std::uint64_t siphash(SipKey key, std::span<const std::uint8_t> message) {
    VORN_SIP_INIT(key);
    const std::uint8_t *bytes = message.data();
    const std::size_t size = message.size();
    const std::size_t whole = size / 8 * 8;
    // Words are read little-endian, a byte at a time.
    for (std::size_t at = 0; at < whole; at += 8) {
        std::uint64_t word = 0;
        for (std::size_t i = 0; i < 8; ++i) word |= static_cast<std::uint64_t>(bytes[at + i]) << (8 * i);
        v3 ^= word;
        for (int round = 0; round < C; ++round) VORN_SIP_ROUND;
        v0 ^= word;
    }
    // The last word carries the leftover bytes and the message length's low byte on top.
    std::uint64_t last = static_cast<std::uint64_t>(size & 0xff) << 56;
    for (std::size_t i = 0; whole + i < size; ++i) last |= static_cast<std::uint64_t>(bytes[whole + i]) << (8 * i);
    v3 ^= last;
    for (int round = 0; round < C; ++round) VORN_SIP_ROUND;
    v0 ^= last;
    v2 ^= 0xff;
    for (int round = 0; round < D; ++round) VORN_SIP_ROUND;
    return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace

std::uint64_t siphash13(SipKey key, std::span<const std::uint8_t> message) { return siphash<1, 3>(key, message); }

std::uint64_t siphash24(SipKey key, std::span<const std::uint8_t> message) { return siphash<2, 4>(key, message); }

std::uint64_t siphash13_u32(SipKey key, std::uint32_t value) {
    std::uint64_t hash;
    VORN_SIPHASH13_U32(hash, key, value);
    return hash;
}

}  // namespace vorn::rt
