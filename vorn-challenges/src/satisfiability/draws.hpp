// How the generator turns raw generator outputs into variables and signs.
#pragma once

#include <cstdint>

#include "runtime/panic.hpp"

namespace vorn::satisfiability {

// Integers drawn uniformly from [low, high) by widening multiplication with
// rejection: a 32-bit draw x maps to low + (x * size >> 32) unless the low
// half of the product falls in the biased zone above `zone_`.
class UniformInt32 {
  public:
    // An empty range (low not below high) is a panic.
    static UniformInt32 half_open(std::int32_t low, std::int32_t high) {
        if (low >= high) VORN_PANIC("empty uniform range: low %d is not below high %d", low, high);
        return UniformInt32(low, static_cast<std::uint32_t>(high) - static_cast<std::uint32_t>(low));
    }

    // `source.next_u32()` is called once per attempt; a rejected draw is spent.
    template <typename Source>
    std::int32_t sample(Source &source) const {
        for (;;) {
            std::uint64_t product = std::uint64_t{source.next_u32()} * size_;
            if (static_cast<std::uint32_t>(product) <= zone_) {
                return static_cast<std::int32_t>(static_cast<std::uint32_t>(low_) +
                                                 static_cast<std::uint32_t>(product >> 32));
            }
        }
    }

    std::uint32_t size() const { return size_; }
    std::uint32_t zone() const { return zone_; }

  private:
    UniformInt32(std::int32_t low, std::uint32_t size)
        : low_(low), size_(size), zone_(UINT32_MAX - (0u - size) % size) {}

    std::int32_t low_;
    std::uint32_t size_;
    std::uint32_t zone_;
};

// A sign from a whole 64-bit output: its most significant bit set means +1.
constexpr std::int32_t sign_from_draw(std::uint64_t draw) { return (draw >> 63) != 0 ? 1 : -1; }

}  // namespace vorn::satisfiability
