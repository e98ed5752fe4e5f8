// Xoshiro256++ and SplitMix64, as their authors define them.
#include "satisfiability/xoshiro.hpp"

#include <cstddef>

namespace vorn::satisfiability {

namespace {

// Generates 64-bit words from a small state that each call advances, so the results depend on the
// order of calls. from_seed loads 32 bytes as four words, using SplitMix64 only when all are zero.
// This helper needs `bits` from 1 to 63, as 0 would shift by 64.
constexpr std::uint64_t rotl(std::uint64_t value, int bits) {
    return (value << bits) | (value >> (64 - bits));
}

std::uint64_t load_le64(const std::uint8_t *bytes) {
    std::uint64_t word = 0;
    for (int i = 7; i >= 0; --i) word = word << 8 | bytes[i];
    return word;
}

}  // namespace

std::uint64_t SplitMix64::next_u64() {
    state_ += 0x9E3779B97F4A7C15;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
    return z ^ (z >> 31);
}

Xoshiro256pp Xoshiro256pp::from_seed(const std::array<std::uint8_t, 32> &bytes) {
    State state;
    for (std::size_t i = 0; i < 4; ++i) state[i] = load_le64(bytes.data() + 8 * i);
    // Shifts, rotations and XOR turn an all-zero state into itself, so the generator would return
    // 0 forever.
    if ((state[0] | state[1] | state[2] | state[3]) == 0) {
        SplitMix64 mix(0);
        for (auto &word : state) word = mix.next_u64();
    }
    return Xoshiro256pp(state);
}

std::uint64_t Xoshiro256pp::next_u64() {
    std::uint64_t result = rotl(s_[0] + s_[3], 23) + s_[0];
    // Saved now because s_[1] changes before `t` is used.
    std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
}

}  // namespace vorn::satisfiability
