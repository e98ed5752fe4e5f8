// Build-time constants derived from the build seed: one per metered block and
// the load value of __runtime_signature. Shared by the pass and the runtime so
// that both sides of one build agree.
#pragma once

#include <cstdint>
#include <string_view>

namespace vorn::metering {

// SplitMix64's finaliser: a bijection that spreads every input bit over the word.
constexpr std::uint64_t mix(std::uint64_t value) {
    value += 0x9e3779b97f4a7c15ULL;
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
    value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
    return value ^ (value >> 31);
}

// FNV-1a over the bytes of a symbol name; stable across hosts and compilers.
constexpr std::uint64_t name_hash(std::string_view name) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (char c : name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// The constant of the block numbered `index` in `function` (the pass decides which blocks count).
constexpr std::uint64_t block_constant(std::uint64_t seed, std::string_view function, std::uint64_t index) {
    return mix(mix(seed ^ name_hash(function)) + index);
}

// Never 0, so that a fresh module always shows a signature.
constexpr std::uint64_t initial_signature(std::uint64_t seed) {
    std::uint64_t value = mix(seed ^ name_hash("__runtime_signature"));
    return value == 0 ? 1 : value;
}

}  // namespace vorn::metering
