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

// The rounds as statements on four locals v0..v3: metered code flushes at
// every function's return, so code that hashes on a hot path (the hash map's
// probes) computes the hash in place with VORN_SIPHASH13_U32 instead of
// calling siphash13_u32, which is built from the same statements.
#define VORN_SIP_ROUND                                                                                \
    do {                                                                                              \
        v0 += v1; v1 = __builtin_rotateleft64(v1, 13); v1 ^= v0; v0 = __builtin_rotateleft64(v0, 32); \
        v2 += v3; v3 = __builtin_rotateleft64(v3, 16); v3 ^= v2;                                      \
        v0 += v3; v3 = __builtin_rotateleft64(v3, 21); v3 ^= v0;                                      \
        v2 += v1; v1 = __builtin_rotateleft64(v1, 17); v1 ^= v2; v2 = __builtin_rotateleft64(v2, 32); \
    } while (false)

#define VORN_SIP_INIT(key)                               \
    std::uint64_t v0 = (key).k0 ^ 0x736f6d6570736575ULL; \
    std::uint64_t v1 = (key).k1 ^ 0x646f72616e646f6dULL; \
    std::uint64_t v2 = (key).k0 ^ 0x6c7967656e657261ULL; \
    std::uint64_t v3 = (key).k1 ^ 0x7465646279746573ULL

// Sets the std::uint64_t `result` to siphash13_u32(key, value).
#define VORN_SIPHASH13_U32(result, key, value)                                                        \
    do {                                                                                              \
        VORN_SIP_INIT(key);                                                                           \
        const std::uint64_t vorn_sip_word = static_cast<std::uint64_t>(value) | (std::uint64_t{4} << 56); \
        v3 ^= vorn_sip_word;                                                                          \
        VORN_SIP_ROUND;                                                                               \
        v0 ^= vorn_sip_word;                                                                          \
        v2 ^= 0xff;                                                                                   \
        VORN_SIP_ROUND;                                                                               \
        VORN_SIP_ROUND;                                                                               \
        VORN_SIP_ROUND;                                                                               \
        (result) = v0 ^ v1 ^ v2 ^ v3;                                                                 \
    } while (false)
