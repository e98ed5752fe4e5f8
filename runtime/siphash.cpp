// SipHash as published by Aumasson and Bernstein, with the number of
// compression and finalisation rounds as template parameters.
#include "runtime/siphash.hpp"

namespace vorn::rt {

namespace {

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    explicit SipState(SipKey key)
        : v0(key.k0 ^ 0x736f6d6570736575ULL),
          v1(key.k1 ^ 0x646f72616e646f6dULL),
          v2(key.k0 ^ 0x6c7967656e657261ULL),
          v3(key.k1 ^ 0x7465646279746573ULL) {}

    // Rotations by the builtin, not a helper: metered code flushes at every
    // helper's return, and the solver's hash map hashes on every insertion.
    void round() {
        v0 += v1; v1 = __builtin_rotateleft64(v1, 13); v1 ^= v0; v0 = __builtin_rotateleft64(v0, 32);
        v2 += v3; v3 = __builtin_rotateleft64(v3, 16); v3 ^= v2;
        v0 += v3; v3 = __builtin_rotateleft64(v3, 21); v3 ^= v0;
        v2 += v1; v1 = __builtin_rotateleft64(v1, 17); v1 ^= v2; v2 = __builtin_rotateleft64(v2, 32);
    }

    template <int CompressionRounds>
    void compress(std::uint64_t word) {
        v3 ^= word;
        for (int i = 0; i < CompressionRounds; ++i) round();
        v0 ^= word;
    }

    template <int FinalRounds>
    std::uint64_t finish() {
        v2 ^= 0xff;
        for (int i = 0; i < FinalRounds; ++i) round();
        return v0 ^ v1 ^ v2 ^ v3;
    }
};

std::uint64_t read_le(const std::uint8_t *bytes, std::size_t count) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < count; ++i) word |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    return word;
}

template <int C, int D>
std::uint64_t siphash(SipKey key, std::span<const std::uint8_t> message) {
    SipState state(key);
    std::size_t whole = message.size() / 8 * 8;
    for (std::size_t at = 0; at < whole; at += 8) state.compress<C>(read_le(message.data() + at, 8));
    // The last word carries the leftover bytes and the message length's low byte on top.
    std::uint64_t last = read_le(message.data() + whole, message.size() - whole);
    last |= static_cast<std::uint64_t>(message.size() & 0xff) << 56;
    state.compress<C>(last);
    return state.finish<D>();
}

}  // namespace

std::uint64_t siphash13(SipKey key, std::span<const std::uint8_t> message) { return siphash<1, 3>(key, message); }

std::uint64_t siphash24(SipKey key, std::span<const std::uint8_t> message) { return siphash<2, 4>(key, message); }

std::uint64_t siphash13_u32(SipKey key, std::uint32_t value) {
    SipState state(key);
    state.compress<1>(static_cast<std::uint64_t>(value) | (std::uint64_t{4} << 56));
    return state.finish<3>();
}

}  // namespace vorn::rt
