// Hasher keys from a seed.
#include "seeded_hasher.hpp"

#include <cstddef>

namespace vorn::algorithms {

namespace {

std::uint64_t load_be64(const std::uint8_t *bytes) {
    std::uint64_t word = 0;
    // The first byte ends up highest on any host: final bytes 1 and 2 after zeros give 258.
    for (std::size_t i = 0; i < 8; ++i) word = word << 8 | bytes[i];
    return word;
}

}  // namespace

HasherKeys seeded_hasher(const std::array<std::uint8_t, 32> &seed) {
    HasherKeys keys;
    // Key i takes seed bytes 8i to 8i + 7.
    for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = load_be64(seed.data() + 8 * i) ^ seeded_hasher_mask[i];
    return keys;
}

}  // namespace vorn::algorithms
