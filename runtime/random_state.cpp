// The per-thread map key's storage and its first drawing.
#include "runtime/random_state.hpp"

#include <array>
#include <cstdint>

#include "runtime/os_random.hpp"

namespace vorn::rt {

constinit thread_local ThreadMapKey thread_map_key [[gnu::tls_model("initial-exec")]]{false, {0, 0}};

SipKey draw_map_key() {
    std::array<std::uint8_t, 16> bytes{};
    fill_os_random(bytes);
    SipKey key{0, 0};
    // Both halves are read least significant byte first: bytes 0 to 7 form k0 and 8 to 15 form k1,
    // so bytes[1] fills bits 8 to 15 of k0.
    for (int i = 0; i < 8; ++i) {
        key.k0 |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
        key.k1 |= static_cast<std::uint64_t>(bytes[8 + i]) << (8 * i);
    }
    return key;
}

}  // namespace vorn::rt
