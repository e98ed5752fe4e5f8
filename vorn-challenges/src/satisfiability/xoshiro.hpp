// The clause stream's generators: Xoshiro256++ and SplitMix64 (which seeds
// Xoshiro256++ when its 32 seed bytes are all zero).
#pragma once

#include <array>
#include <cstdint>

namespace vorn::satisfiability {

class SplitMix64 {
  public:
    explicit SplitMix64(std::uint64_t state) : state_(state) {}
    std::uint64_t next_u64();

  private:
    std::uint64_t state_;
};

class Xoshiro256pp {
  public:
    using State = std::array<std::uint64_t, 4>;

    explicit Xoshiro256pp(const State &state) : s_(state) {}
    // s0..s3 are the bytes as four little-endian words; all-zero bytes (a
    // state Xoshiro never leaves) take four SplitMix64 outputs from 0 instead.
    static Xoshiro256pp from_seed(const std::array<std::uint8_t, 32> &bytes);

    std::uint64_t next_u64();
    // The upper half of one output; the lower half is discarded.
    std::uint32_t next_u32() { return static_cast<std::uint32_t>(next_u64() >> 32); }

    const State &state() const { return s_; }

  private:
    State s_;
};

}  // namespace vorn::satisfiability
