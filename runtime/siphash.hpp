// SipHash with a 128-bit key: SipHash-1-3 for the module's hash maps, and
// SipHash-2-4 (the published reference variant) from the same rounds.
#pragma once

#include <cstdint>
#include <span>

namespace vorn::rt {

struct SipKey {
    std::uint64_t k0;
    std::uint64_t k1;
};

std::uint64_t siphash13(SipKey key, std::span<const std::uint8_t> message);
std::uint64_t siphash24(SipKey key, std::span<const std::uint8_t> message);

// SipHash-1-3 of the four bytes of `value`, least significant first.
std::uint64_t siphash13_u32(SipKey key, std::uint32_t value);

}  // namespace vorn::rt
